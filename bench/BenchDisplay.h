#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace auralumen::bench
{

/** True when an X display is there for the benchmarks that open windows; otherwise the
    benchmark is skipped with a note. */
inline bool hasDisplay (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") != nullptr)
        return true;

    state.SkipWithError ("needs an X display (xvfb-run)");
    return false;
}

} // namespace auralumen::bench
