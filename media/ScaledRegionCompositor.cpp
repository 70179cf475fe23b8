#include "media/ScaledRegionCompositor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace auralumen
{

namespace
{

using juce::PixelARGB;
using juce::uint32;
using juce::uint8;

// Everything below follows the framework's software renderer (drawImage → a transformed image
// fill over the edge table of the destination rectangle) step by step; the pixels must come
// out identical, so the integer arithmetic is kept exactly as the framework does it.

/** The framework's integer line stepper, which hands out the 1/256-pixel sample positions
    along one span. The positions depend on where the span starts and how long it is. */
struct SpanStepper
{
    SpanStepper (int n1, int n2, int steps, int offset) noexcept
        : n (n1 + offset), numSteps (steps), step ((n2 - n1) / steps), modulo ((n2 - n1) % steps), remainder (modulo)
    {
        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }

        modulo -= numSteps;
    }

    void stepToNext() noexcept
    {
        modulo += remainder;
        n += step;

        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }
    }

    int n;

private:
    int numSteps, step, modulo, remainder;
};

// Medium resampling samples at pixel centres: half a pixel in, then half a pixel back in 1/256 units.
constexpr float pixelCentre = 0.5f;
constexpr int sampleOffset = -128;

// Marks the plain PixelARGB::blend, without an amount (an amount of 0 is a real one: it blends nothing in).
constexpr uint32 plainBlend = 0xffffffffu;

/** One call of the edge-table filler: a run of pixels sampled as one span, blended by one amount. */
struct Span
{
    int x = 0, count = 0;
    uint32 amount = plainBlend;
};

struct Layer
{
    juce::AffineTransform inverse;
    const uint8* pixels = nullptr;   // the source region's top-left pixel
    int lineStride = 0;
    int maxX = 0, maxY = 0;          // the source region's last column and row
    int top = 0, bottom = 0;         // rows drawn
    int firstX = 0;                  // first column drawn
    std::vector<int> sampleX;        // per column from firstX: 1/256-pixel source position
    std::vector<uint32> amount;      // per column from firstX: blend amount
    bool opaque = false;             // full opacity over an opaque source: replaces what it covers

    int endX() const noexcept       { return firstX + (int) sampleX.size(); }

    /** True where the blend leaves nothing of what was there: the plain blend, or an amount of 256. */
    bool replacesAt (int x) const noexcept
    {
        return opaque && amount[(size_t) (x - firstX)] >= 256;
    }

    /** The vertical sample position of row y; the same for every span of a row, as the transform
        is a scale and a translation only. */
    int sampleYOfRow (int y) const noexcept
    {
        auto x1 = (float) firstX + pixelCentre, y1 = (float) y + pixelCentre;
        auto x2 = x1 + 1.0f, y2 = y1;
        inverse.transformPoints (x1, y1, x2, y2);
        return (int) (y1 * 256.0f) + sampleOffset;
    }
};

bool isOnlyTranslationAllowingError (const juce::AffineTransform& t, float tolerance) noexcept
{
    return std::abs (t.mat01) < tolerance
        && std::abs (t.mat10) < tolerance
        && std::abs (t.mat00 - 1.0f) < tolerance
        && std::abs (t.mat11 - 1.0f) < tolerance;
}

bool isOpaque (const juce::Image::BitmapData& pixels, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const uint8* p = pixels.getPixelPointer (area.getX(), y) + PixelARGB::indexA;

        for (int x = 0; x < area.getWidth(); ++x, p += 4)
            if (*p != 255)
                return false;
    }

    return true;
}

PixelARGB pixelFrom (const uint32 (&c)[4], int shift) noexcept
{
    PixelARGB result;
    result.setARGB ((uint8) (c[PixelARGB::indexA] >> shift), (uint8) (c[PixelARGB::indexR] >> shift),
                    (uint8) (c[PixelARGB::indexG] >> shift), (uint8) (c[PixelARGB::indexB] >> shift));
    return result;
}

PixelARGB average4 (const uint8* p, int lineStride, uint32 fx, uint32 fy) noexcept
{
    const uint8* q = p + lineStride;
    const uint32 w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w11 = fx * fy, w01 = (256 - fx) * fy;
    uint32 c[4];

    for (int i = 0; i < 4; ++i)
        c[i] = 256 * 128 + w00 * p[i] + w10 * p[4 + i] + w11 * q[4 + i] + w01 * q[i];

    return pixelFrom (c, 16);
}

PixelARGB average2 (const uint8* p, int step, uint32 f) noexcept
{
    uint32 c[4];

    for (int i = 0; i < 4; ++i)
        c[i] = 128 + (256 - f) * p[i] + f * p[step + i];

    return pixelFrom (c, 8);
}

/** The bilinear sample at a 1/256-pixel position, with the framework's handling of the edges. */
PixelARGB sample (const Layer& layer, int hx, int hy) noexcept
{
    auto lx = hx >> 8;
    auto ly = hy >> 8;
    const auto fx = (uint32) (hx & 255);
    const auto fy = (uint32) (hy & 255);
    const auto at = [&layer] (int x, int y) { return layer.pixels + (std::ptrdiff_t) y * layer.lineStride + x * 4; };

    if (juce::isPositiveAndBelow (lx, layer.maxX))
    {
        if (juce::isPositiveAndBelow (ly, layer.maxY))
            return average4 (at (lx, ly), layer.lineStride, fx, fy);

        return average2 (at (lx, ly < 0 ? 0 : layer.maxY), 4, fx);
    }

    if (juce::isPositiveAndBelow (ly, layer.maxY))
        return average2 (at (lx < 0 ? 0 : layer.maxX, ly), layer.lineStride, fy);

    lx = juce::jlimit (0, layer.maxX, lx);
    ly = juce::jlimit (0, layer.maxY, ly);
    PixelARGB result;
    result.set (*reinterpret_cast<const PixelARGB*> (at (lx, ly)));
    return result;
}

#if defined (__SSE2__)
/** average4 worked out four channels at a time. The framework's sum of four weighted taps is
    the same integer as a weighted sum of the two rows' weighted sums, so the pixel is too. */
uint32 average4Sse2 (const uint8* p, int lineStride, uint32 fx, uint32 fy) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto wx = _mm_set_epi16 ((short) fx, (short) fx, (short) fx, (short) fx,
                                   (short) (256 - fx), (short) (256 - fx), (short) (256 - fx), (short) (256 - fx));

    // Each row: (256 - fx) * left + fx * right per channel, at most 65280.
    auto top = _mm_mullo_epi16 (_mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)), zero), wx);
    auto bottom = _mm_mullo_epi16 (_mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + lineStride)), zero), wx);
    top = _mm_add_epi16 (top, _mm_srli_si128 (top, 8));
    bottom = _mm_add_epi16 (bottom, _mm_srli_si128 (bottom, 8));

    // Then (256 - fy) * top + fy * bottom: the row sums are moved into the signed range for the
    // multiply-add, and the 256 * 32768 that this takes off is given back with the rounding.
    const auto rows = _mm_sub_epi16 (_mm_unpacklo_epi16 (top, bottom), _mm_set1_epi16 ((short) 0x8000));
    const auto wy = _mm_set_epi16 ((short) fy, (short) (256 - fy), (short) fy, (short) (256 - fy),
                                   (short) fy, (short) (256 - fy), (short) fy, (short) (256 - fy));
    auto sum = _mm_add_epi32 (_mm_madd_epi16 (rows, wy), _mm_set1_epi32 (256 * 32768 + 256 * 128));
    sum = _mm_srli_epi32 (sum, 16);
    sum = _mm_packus_epi16 (_mm_packs_epi32 (sum, sum), zero);
    return (uint32) _mm_cvtsi128_si32 (sum);
}
#endif

/** The samples of columns [from, to) of a region's row, in the pixels' native layout. */
void sampleRun (const Layer& layer, int sy, int from, int to, PixelARGB* out) noexcept
{
    const int* sampleX = layer.sampleX.data() + (from - layer.firstX);
    const int count = to - from;
    const int ly = sy >> 8;

   #if defined (__SSE2__)
    if (juce::isPositiveAndBelow (ly, layer.maxY))
    {
        const auto fy = (uint32) (sy & 255);
        const uint8* row = layer.pixels + (std::ptrdiff_t) ly * layer.lineStride;

        for (int i = 0; i < count; ++i, ++out)
        {
            const int hx = sampleX[i];
            const int lx = hx >> 8;

            if (juce::isPositiveAndBelow (lx, layer.maxX))
            {
                const auto value = average4Sse2 (row + lx * 4, layer.lineStride, (uint32) (hx & 255), fy);
                std::memcpy (static_cast<void*> (out), &value, sizeof (value));   // the native layout
            }
            else
            {
                *out = sample (layer, hx, sy);
            }
        }

        return;
    }
   #endif

    for (int i = 0; i < count; ++i, ++out)
        *out = sample (layer, sampleX[i], sy);
}

void blendInto (PixelARGB& destination, const PixelARGB& source, uint32 amount) noexcept
{
    if (amount == plainBlend)
        destination.blend (source);
    else
        destination.blend (source, amount);
}

/** The spans in which the framework fills one row of a region whose left and right edges lie
    at the given 1/256-pixel positions, already held inside the picture as the edge table holds
    them: it puts an edge at or beyond the picture's right edge one step inside it, so a region
    reaching that edge covers the last column to 254/255 only. */
std::vector<Span> spansOfRow (int left, int right, uint32 extraAlpha)
{
    constexpr int scale = 256;
    std::vector<Span> spans;

    if (right <= left)
        return spans;

    const auto partial = [extraAlpha] (int level) { return level >= 255 ? extraAlpha : ((uint32) level * extraAlpha) >> 8; };
    const int firstPixel = left / scale, lastPixel = right / scale;

    if (firstPixel == lastPixel)
    {
        const int level = (right - left) * 255 / scale;

        if (level > 0)
            spans.push_back ({ firstPixel, 1, partial (level) });

        return spans;
    }

    const int firstLevel = (scale - (left & 255)) * 255 / scale;

    if (firstLevel > 0)
        spans.push_back ({ firstPixel, 1, partial (firstLevel) });

    if (const int count = lastPixel - (firstPixel + 1); count > 0)
    {
        const auto lineAlpha = (255 * extraAlpha) >> 8;
        spans.push_back ({ firstPixel + 1, count, lineAlpha < 0xfe ? lineAlpha : plainBlend });
    }

    if (const int lastLevel = (right & 255) * 255 / scale; lastLevel > 0)
        spans.push_back ({ lastPixel, 1, partial (lastLevel) });

    return spans;
}

/** Works out everything about a region that is the same for all its rows; false when the
    framework would not draw it as a scaled image with whole rows. */
bool prepareLayer (Layer& layer, const ScaledRegion& region, const juce::Image::BitmapData& source,
                   juce::Rectangle<int> sourceBounds, int width, int height)
{
    const auto& d = region.destination;
    const auto& s = region.source;

    // The region is cut to the source image, but the scale stays the one asked for.
    const auto clipped = s.getIntersection (sourceBounds);
    const auto transform = juce::AffineTransform::scale ((float) d.getWidth() / (float) s.getWidth(),
                                                         (float) d.getHeight() / (float) s.getHeight())
                               .translated ((float) d.getX(), (float) d.getY());

    if (isOnlyTranslationAllowingError (transform, 0.002f) || transform.isSingularity())
        return false;

    layer.inverse = transform.inverted();

    // Scale and translation only: no source position may depend on the other axis.
    if (transform.mat01 != 0.0f || transform.mat10 != 0.0f || layer.inverse.mat01 != 0.0f || layer.inverse.mat10 != 0.0f)
        return false;

    // The edge table of the cut region's outline, in 1/256 pixels; rows must be whole.
    auto x1 = 0.0f, y1 = 0.0f, x2 = (float) clipped.getWidth(), y2 = (float) clipped.getHeight();
    transform.transformPoints (x1, y1, x2, y2);
    const int top = juce::roundToInt (y1 * 256.0f), bottom = juce::roundToInt (y2 * 256.0f);

    if ((top & 255) != 0 || (bottom & 255) != 0)
        return false;

    const auto edge = [width] (float x)
    {
        const auto position = juce::roundToInt (256.0f * x);
        return position < 0 ? 0 : (position >= width * 256 ? width * 256 - 1 : position);
    };

    layer.pixels = source.getPixelPointer (clipped.getX(), clipped.getY());
    layer.lineStride = source.lineStride;
    layer.maxX = clipped.getWidth() - 1;
    layer.maxY = clipped.getHeight() - 1;
    layer.top = std::max (top / 256, 0);
    layer.bottom = std::min (bottom / 256, height);
    const auto spans = spansOfRow (edge (x1), edge (x2), (uint32) region.alpha + 1);

    if (spans.empty() || layer.top >= layer.bottom)
        return true;

    layer.firstX = spans.front().x;
    const auto columns = (size_t) (spans.back().x + spans.back().count - layer.firstX);
    layer.sampleX.resize (columns);
    layer.amount.resize (columns);

    for (const auto& span : spans)
    {
        auto sx1 = (float) span.x + pixelCentre, sy1 = (float) layer.top + pixelCentre;
        auto sx2 = sx1 + (float) span.count, sy2 = sy1;
        layer.inverse.transformPoints (sx1, sy1, sx2, sy2);
        SpanStepper stepper ((int) (sx1 * 256.0f), (int) (sx2 * 256.0f), span.count, sampleOffset);

        for (int i = 0; i < span.count; ++i)
        {
            const auto column = (size_t) (span.x + i - layer.firstX);
            layer.sampleX[column] = stepper.n;
            layer.amount[column] = span.amount;
            stepper.stepToNext();
        }
    }

    return true;
}

/** A run of columns that, on every row of a band, either shows one region alone or needs
    the regions that cover it blended in order. */
struct Run
{
    int from = 0, to = 0;
    int owner = -1;              // the region that replaces the run last, or -1
    std::vector<int> blended;    // without an owner: the regions covering the run, in order
};

/** Works out the runs of a band of rows over which the same regions are drawn. */
std::vector<Run> runsOfBand (const std::vector<int>& active, const std::vector<Layer>& layers, int width,
                             std::vector<int>& owner)
{
    constexpr int blendAll = -1;
    owner.assign ((size_t) width, blendAll);

    for (const int index : active)
    {
        const auto& layer = layers[(size_t) index];

        for (int x = layer.firstX; x < layer.endX(); ++x)
        {
            if (layer.replacesAt (x))
                owner[(size_t) x] = index;
            else
                owner[(size_t) x] = blendAll;   // drawn over what is there, whatever that is
        }
    }

    std::vector<Run> runs;

    for (int x = 0; x < width;)
    {
        Run run;
        run.from = x;
        run.owner = owner[(size_t) x];

        while (++x < width && owner[(size_t) x] == run.owner) {}

        run.to = x;

        if (run.owner == blendAll)
            for (const int index : active)
                if (layers[(size_t) index].firstX < run.to && layers[(size_t) index].endX() > run.from)
                    run.blended.push_back (index);

        if (run.owner != blendAll || ! run.blended.empty())
            runs.push_back (std::move (run));
    }

    return runs;
}

void drawRow (PixelARGB* row, int y, const std::vector<int>& active, const std::vector<Run>& runs,
              const std::vector<Layer>& layers, std::vector<int>& sampleY, std::vector<PixelARGB>& scratch)
{
    for (const int index : active)
        sampleY[(size_t) index] = layers[(size_t) index].sampleYOfRow (y);

    for (const auto& run : runs)
    {
        if (run.owner >= 0)
        {
            // Replaced outright: the samples are the pixels.
            sampleRun (layers[(size_t) run.owner], sampleY[(size_t) run.owner], run.from, run.to, row + run.from);
            continue;
        }

        for (const int index : run.blended)
        {
            const auto& layer = layers[(size_t) index];
            const int from = std::max (run.from, layer.firstX);
            const int to = std::min (run.to, layer.endX());

            if (from >= to)
                continue;

            scratch.resize ((size_t) (to - from));
            sampleRun (layer, sampleY[(size_t) index], from, to, scratch.data());
            const uint32* amount = layer.amount.data() + (from - layer.firstX);

            for (int i = 0; i < to - from; ++i)
                blendInto (row[from + i], scratch[(size_t) i], amount[i]);
        }
    }
}

} // namespace

bool drawScaledRegions (juce::Image& picture, const juce::Image& source, const std::vector<ScaledRegion>& regions)
{
    if (! picture.isValid() || ! source.isValid()
         || picture.getFormat() != juce::Image::ARGB || source.getFormat() != juce::Image::ARGB)
        return false;

    const int width = picture.getWidth();
    const int height = picture.getHeight();
    const juce::Image::BitmapData sourcePixels (source, juce::Image::BitmapData::readOnly);
    std::vector<Layer> layers;
    layers.reserve (regions.size());
    bool seenFullOpacity = false;

    for (const auto& region : regions)
    {
        // The framework draws nothing for an empty destination or one outside the picture, nor
        // for a source region outside the image.
        if (region.destination.isEmpty() || ! region.destination.intersects (picture.getBounds())
             || region.source.isEmpty() || ! region.source.intersects (source.getBounds()))
            continue;

        if (region.alpha == 255)
            seenFullOpacity = true;
        else if (seenFullOpacity)
            return false;

        Layer layer;

        if (! prepareLayer (layer, region, sourcePixels, source.getBounds(), width, height))
            return false;

        layer.opaque = region.alpha == 255 && isOpaque (sourcePixels, region.source.getIntersection (source.getBounds()));

        if (! layer.sampleX.empty())
            layers.push_back (std::move (layer));
    }

    // Bands of rows between the regions' top and bottom edges.
    std::vector<int> edges { 0, height };

    for (const auto& layer : layers)
    {
        edges.push_back (layer.top);
        edges.push_back (layer.bottom);
    }

    std::sort (edges.begin(), edges.end());
    edges.erase (std::unique (edges.begin(), edges.end()), edges.end());

    const juce::Image::BitmapData destination (picture, juce::Image::BitmapData::readWrite);
    std::vector<int> sampleY (layers.size()), active, owner;
    std::vector<PixelARGB> scratch;

    for (size_t e = 0; e + 1 < edges.size(); ++e)
    {
        const int top = edges[e];
        active.clear();

        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i].top <= top && top < layers[i].bottom)
                active.push_back ((int) i);

        if (active.empty())
            continue;

        const auto runs = runsOfBand (active, layers, width, owner);

        for (int y = top; y < edges[e + 1]; ++y)
            drawRow (reinterpret_cast<PixelARGB*> (destination.getLinePointer (y)), y, active, runs, layers, sampleY, scratch);
    }

    return true;
}

} // namespace auralumen
