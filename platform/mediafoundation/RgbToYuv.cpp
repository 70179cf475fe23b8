#include "platform/mediafoundation/RgbToYuv.h"

#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace auralumen::mf
{

namespace
{

// BT.709 in limited range, 15 fractional bits: Y = 16 + 219/255 (0.2126 R + 0.7152 G + 0.0722 B),
// U = 128 + 224/255 (B - Y') / 1.8556, V = 128 + 224/255 (R - Y') / 1.5748.
constexpr int shift = 15;
constexpr int yR = 5983, yG = 20127, yB = 2032;
constexpr int uR = -3299, uG = -11094, uB = 14393;
constexpr int vR = 14393, vG = -13074, vB = -1319;
constexpr int yOffset = (16 << shift) + (1 << (shift - 1));
constexpr int uvOffset = (128 << shift) + (1 << (shift - 1));

inline std::uint8_t lumaOf (const std::uint8_t* p) noexcept
{
    return (std::uint8_t) ((yB * p[0] + yG * p[1] + yR * p[2] + yOffset) >> shift);
}

void convertLumaRow (const std::uint8_t* source, std::uint8_t* y, int width) noexcept
{
    int x = 0;

   #if defined (__SSE2__)
    // Four pixels at a time: blue and green weighted in one multiply-add, red in the other.
    const auto weightsBG = _mm_set_epi16 (0, yR, yG, yB, 0, yR, yG, yB);
    const auto offset = _mm_set1_epi32 (yOffset);
    const auto zero = _mm_setzero_si128();

    for (; x + 4 <= width; x += 4)
    {
        const auto pixels = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + x * 4));
        const auto low = _mm_madd_epi16 (_mm_unpacklo_epi8 (pixels, zero), weightsBG);    // b+g, r, b+g, r of pixels 0, 1
        const auto high = _mm_madd_epi16 (_mm_unpackhi_epi8 (pixels, zero), weightsBG);   // of pixels 2, 3

        // Pairwise sums: lanes 0, 2 of each hold blue and green, lanes 1, 3 red.
        const auto evens = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (low), _mm_castsi128_ps (high), _MM_SHUFFLE (2, 0, 2, 0)));
        const auto odds = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (low), _mm_castsi128_ps (high), _MM_SHUFFLE (3, 1, 3, 1)));
        auto luma = _mm_srai_epi32 (_mm_add_epi32 (_mm_add_epi32 (evens, odds), offset), shift);
        luma = _mm_packs_epi32 (luma, luma);
        luma = _mm_packus_epi16 (luma, luma);
        const auto four = _mm_cvtsi128_si32 (luma);
        std::memcpy (y + x, &four, 4);
    }
   #endif

    for (; x < width; ++x)
        y[x] = lumaOf (source + x * 4);
}

} // namespace

void convertBgrxToYuv420 (const std::uint8_t* source, std::ptrdiff_t sourceStride, int width, int height,
                          std::uint8_t* y, std::ptrdiff_t yStride,
                          std::uint8_t* u, std::ptrdiff_t uStride,
                          std::uint8_t* v, std::ptrdiff_t vStride) noexcept
{
    for (int row = 0; row < height; row += 2)
    {
        const std::uint8_t* top = source + row * sourceStride;
        const std::uint8_t* bottom = row + 1 < height ? top + sourceStride : top;

        convertLumaRow (top, y + row * yStride, width);

        if (row + 1 < height)
            convertLumaRow (bottom, y + (row + 1) * yStride, width);

        std::uint8_t* uRow = u + (row / 2) * uStride;
        std::uint8_t* vRow = v + (row / 2) * vStride;

        for (int x = 0; x < width; x += 2)
        {
            const int right = x + 1 < width ? 4 : 0;
            const std::uint8_t* a = top + x * 4;
            const std::uint8_t* b = bottom + x * 4;

            // Sums of four: the weights carry the division by four in two more fractional bits.
            const int sumB = a[0] + a[right] + b[0] + b[right];
            const int sumG = a[1] + a[right + 1] + b[1] + b[right + 1];
            const int sumR = a[2] + a[right + 2] + b[2] + b[right + 2];

            uRow[x / 2] = (std::uint8_t) ((uB * sumB + uG * sumG + uR * sumR + (uvOffset << 2)) >> (shift + 2));
            vRow[x / 2] = (std::uint8_t) ((vB * sumB + vG * sumG + vR * sumR + (uvOffset << 2)) >> (shift + 2));
        }
    }
}

} // namespace auralumen::mf
