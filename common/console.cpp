// The default console (standard output) and the formatted print of the solvers.
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace tvprox {

namespace {

void writeToStdout(void*, const char* text)
{
    std::fputs(text, stdout);
}

Console& defaultSlot()
{
    static Console console{writeToStdout, nullptr, nullptr};
    return console;
}

} // namespace

const Console& defaultConsole()
{
    return defaultSlot();
}

void setDefaultConsole(const Console& console)
{
    defaultSlot() = console;
}

void printLine(const Console& console, const char* format, ...)
{
    if (console.write == nullptr) {
        return;
    }
    // The solvers' lines are short; a longer one is cut, never overrun.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    console.write(console.context, text);
}

} // namespace tvprox
