#pragma once

#include <array>
#include <cstddef>

namespace auralumen
{

/**
    The rate of a periodic callback as the editor's header shows it: the ticks of the
    last second of real time, smoothed from tick to tick. A burst of late callbacks,
    which the framework delivers after the message thread was held, counts as the few
    ticks it is rather than as a rate of one per millisecond.
*/
class TickRateMeter
{
public:
    /** Records a tick at nowMs (a millisecond counter) and returns the smoothed rate in
        ticks per second; 0 until two ticks are known. */
    float tick (double nowMs) noexcept;

    float getRate() const noexcept   { return rate; }

    /** Forgets the ticks so far and keeps the rate: after a pause of the callback, which is no
        slow tick, the rate is measured from the ticks that follow. */
    void restart() noexcept          { count = 0; next = 0; }

private:
    static constexpr size_t capacity = 256;
    std::array<double, capacity> times {};
    size_t count = 0, next = 0;
    float rate = 0.0f;
};

} // namespace auralumen
