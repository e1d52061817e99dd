// What a run measured, by benchmark name.
#include "results.h"

#include <cstdio>

namespace bench {

// Keeps one measurement per benchmark name and converts it to time per element. Once an aggregate
// is stored, later single runs under that name are ignored; before that, the newest run wins.
double Measured::nsPer(double elements) const
{
    const auto samples = counters.find("samples");
    return ns / (samples != counters.end() ? samples->second : elements);
}

// The pointer refers to the map's own entry, so it must not outlive this object.
const Measured* Results::find(const std::string& name) const
{
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : &it->second;
}

void Results::keep(const std::string& name, const Measured& m, bool fromAggregate)
{
    if (!fromAggregate && aggregated.count(name)) {
        return;
    }
    byName[name] = m;
    if (fromAggregate) {
        aggregated[name] = true;
    }
}

std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

} // namespace bench
