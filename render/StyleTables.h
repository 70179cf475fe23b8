#pragma once

#include <array>
#include <cstdint>

namespace auralumen
{

/** How many named styles the tables hold (1..30). */
inline constexpr std::uint32_t numNamedStyles = 30;

/** A style's look for the software-drawn layers: a decoration pattern and the
    ten colour and effect coefficients c0..c9, each in 0..1. */
struct StyleLook
{
    std::uint8_t pattern = 0;                 // 0..12; the overlay decorates 1, 4, 8, 9 and 10
    std::array<float, 10> coefficients {};
};

/** Which procedural layer algorithm draws a style's figure, and how. */
struct StyleRecipe
{
    std::uint8_t algorithm = 0;               // 0..11; anything above draws nothing
    std::int32_t count = 0;                   // arms, rings, rays, lobes or shards
    std::int32_t depth = 0;                   // recursion or nesting depth
    std::array<float, 8> params {};           // p0..p7
    bool mirror = false;                      // draw a flipped, rotated second copy
};

/** The look of styles 1..30; every other index (0 "AUTO" included) gives the default row. */
StyleLook getStyleLook (std::uint32_t style) noexcept;

/** The recipe of styles 1..30; every other index gives the default row. */
StyleRecipe getStyleRecipe (std::uint32_t style) noexcept;

// Response curves: the input is clamped to 0..1 and raised to an exponent below 1,
// lifting low and middle control values while 0 and 1 stay in place. A NaN counts as
// the control's default.
float intensityCurve (float x) noexcept;
float motionCurve (float x) noexcept;
float chaosCurve (float x) noexcept;
float cutRateCurve (float x) noexcept;

} // namespace auralumen
