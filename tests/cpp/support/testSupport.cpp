// The captured default console of the C++ tests.
#include "testSupport.h"

namespace tvtest {

namespace {

void appendToCapture(void* text, const char* line)
{
    *static_cast<std::string*>(text) += line;
}

} // namespace

std::string& captureDefaultConsole()
{
    static std::string text;
    static const bool installed = [] {
        tvprox::setDefaultConsole(tvprox::Console{appendToCapture, nullptr, &text});
        return true;
    }();
    (void)installed;
    return text;
}

} // namespace tvtest
