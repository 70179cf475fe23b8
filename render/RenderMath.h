#pragma once

#include <algorithm>

namespace auralumen
{

/** Constants and helpers that the software-drawn layers share. */
namespace rendermath
{

inline constexpr float pi = 3.1415927f;
inline constexpr float twoPi = 2.0f * pi;

inline float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

} // namespace rendermath

} // namespace auralumen
