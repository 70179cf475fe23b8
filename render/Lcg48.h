#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace auralumen
{

/**
    The 48-bit linear congruential generator that every software-drawn layer uses
    for its seeded randomness (strokes, overlay particles and glitch bars, export
    frames), so the same seed gives the same picture everywhere.

    state = (state * 0x5DEECE66D + 0xB) mod 2^48; each step yields bits 16..47 of the
    new state. The seed is taken as it is (its low 48 bits), without scrambling.
    A plain value: each drawing call owns its own instance.
*/
class Lcg48
{
public:
    static constexpr std::uint64_t multiplier = 0x5DEECE66Dull;
    static constexpr std::uint64_t increment  = 0xBull;
    static constexpr std::uint64_t mask       = (1ull << 48) - 1;

    explicit constexpr Lcg48 (std::uint64_t seed) noexcept : state (seed & mask) {}

    /** Advances one step and returns its 32-bit output. */
    constexpr std::uint32_t nextBits() noexcept
    {
        state = advance (state);
        return outputOf (state);
    }

    /** Advances one step; its output as a value in 0 .. just below 1. */
    float nextUnit() noexcept             { return unitValue (nextBits()); }

    /** Advances one step; a whole number 0 .. bound - 1 (0 for a bound of 0). */
    constexpr std::uint32_t nextBelow (std::uint32_t bound) noexcept
    {
        return (std::uint32_t) (((std::uint64_t) bound * nextBits()) >> 32);
    }

    /** The unit value of the next step, without advancing. */
    float peekUnit() const noexcept       { return unitValue (outputOf (advance (state))); }

    constexpr std::uint64_t getState() const noexcept { return state; }

    /** v / 2^32, kept below 1: a float quotient of a large v would round up to 1. */
    static float unitValue (std::uint32_t v) noexcept
    {
        return std::min ((float) v * (1.0f / 4294967296.0f), largestBelowOne);
    }

    /** The float with bit pattern 0x3F7FFFFE, the largest unit value. */
    static constexpr float largestBelowOne = 0.99999988079071044921875f;

private:
    static constexpr std::uint64_t advance (std::uint64_t s) noexcept
    {
        return (s * multiplier + increment) & mask;
    }

    static constexpr std::uint32_t outputOf (std::uint64_t s) noexcept
    {
        return (std::uint32_t) (s >> 16);
    }

    std::uint64_t state;
};

/**
    floor(x) as an unsigned 64-bit seed component. Negative values wrap modulo 2^64
    as through a signed 64-bit integer; NaN and values beyond the 64-bit range give 0
    (a plain cast of those would be undefined).
*/
inline std::uint64_t floorToUnsigned64 (double x) noexcept
{
    const double f = std::floor (x);

    if (f >= 0.0 && f < 18446744073709551616.0)
        return (std::uint64_t) f;

    if (f < 0.0 && f >= -9223372036854775808.0)
        return (std::uint64_t) (std::int64_t) f;

    return 0;
}

} // namespace auralumen
