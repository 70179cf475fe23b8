#include "editor/TickRateMeter.h"

#include <algorithm>

namespace auralumen
{

float TickRateMeter::tick (double nowMs) noexcept
{
    times[next] = nowMs;
    next = (next + 1) % capacity;
    count = std::min (count + 1, capacity);

    // The oldest tick of the last second, and how many ticks came since.
    double oldest = nowMs;
    int ticks = 1;

    for (size_t i = 1; i < count; ++i)
    {
        const auto time = times[(next + capacity - 1 - i) % capacity];

        if (nowMs - time > 1000.0)
            break;

        oldest = time;
        ++ticks;
    }

    if (ticks >= 2 && nowMs > oldest)
        rate += (static_cast<float> ((ticks - 1) * 1000.0 / (nowMs - oldest)) - rate) * 0.08f;

    return rate;
}

} // namespace auralumen
