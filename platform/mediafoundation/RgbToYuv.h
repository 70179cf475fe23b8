#pragma once

#include <cstddef>
#include <cstdint>

namespace auralumen::mf
{

/**
    Converts 32-bit pixels in memory order blue, green, red, (ignored) to planar 4:2:0 YUV in
    limited range with BT.709 coefficients, as the H.264 stream is tagged: Y in 16..235 for every
    pixel, U and V in 16..240 for each 2 x 2 block from the block's mean colour. An odd last
    column or row pairs with itself. The source rows are sourceStride bytes apart (negative for
    bottom-up rows, with source at the top row).
*/
void convertBgrxToYuv420 (const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                          std::uint8_t* y, std::ptrdiff_t yStride,
                          std::uint8_t* u, std::ptrdiff_t uStride,
                          std::uint8_t* v, std::ptrdiff_t vStride) noexcept;

} // namespace auralumen::mf
