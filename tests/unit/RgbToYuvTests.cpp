/*
 * Checks the project's BGRX-to-YUV 4:2:0 converter in two ways: against libswscale's full-range
 * RGB to limited-range BT.709 conversion on noise, gradient and checkerboard images of three
 * sizes, and on solid primaries whose codes are known. The helpers ours and swscale each return
 * the three planes packed row after row with no padding, so largestDifference and meanDifference
 * can compare them index by index.
 */
#include "platform/mediafoundation/RgbToYuv.h"

#include <gtest/gtest.h>

extern "C"
{
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using namespace auralumen;

namespace
{

struct Planes
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
};

Planes ours (const std::vector<std::uint8_t>& bgrx, int width, int height)
{
    // Chroma planes are half size rounded up, so 318 x 202 gives 159 x 101 samples; the pitches
    // passed are bytes per row, four per source pixel and one per plane sample.
    Planes p { width, height, std::vector<std::uint8_t> ((size_t) (width * height)),
               std::vector<std::uint8_t> ((size_t) ((width + 1) / 2 * ((height + 1) / 2))),
               std::vector<std::uint8_t> ((size_t) ((width + 1) / 2 * ((height + 1) / 2))) };
    mf::convertBgrxToYuv420 (bgrx.data(), width * 4, width, height, p.y.data(), width,
                             p.u.data(), (width + 1) / 2, p.v.data(), (width + 1) / 2);
    return p;
}

/** libswscale's conversion, as the sink writer made it before: BGRA to limited-range BT.709 4:2:0. */
Planes swscale (const std::vector<std::uint8_t>& bgrx, int width, int height)
{
    auto* context = sws_getContext (width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Source range 1 means full-range RGB and destination range 0 means limited-range YUV; 1 << 16
    // is 1.0 in the 16.16 fixed point used for contrast and saturation.
    sws_setColorspaceDetails (context, sws_getCoefficients (SWS_CS_DEFAULT), 1,
                              sws_getCoefficients (SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    auto* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer (frame, 0);

    const std::uint8_t* source[4] = { bgrx.data(), nullptr, nullptr, nullptr };
    const int stride[4] = { width * 4, 0, 0, 0 };
    sws_scale (context, source, stride, 0, height, frame->data, frame->linesize);

    Planes p { width, height, {}, {}, {} };
    // av_frame_get_buffer may pad rows beyond the plane width, so only the first w bytes of each
    // row of linesize bytes are appended.
    const auto copyPlane = [&] (int plane, int w, int h, std::vector<std::uint8_t>& out)
    {
        for (int row = 0; row < h; ++row)
            out.insert (out.end(), frame->data[plane] + row * frame->linesize[plane], frame->data[plane] + row * frame->linesize[plane] + w);
    };

    copyPlane (0, width, height, p.y);
    copyPlane (1, (width + 1) / 2, (height + 1) / 2, p.u);
    copyPlane (2, (width + 1) / 2, (height + 1) / 2, p.v);
    av_frame_free (&frame);
    sws_freeContext (context);
    return p;
}

int largestDifference (const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int largest = 0;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs ((int) a[i] - (int) b[i]));

    return largest;
}

// Signed, so errors of opposite sign cancel: this measures bias, where largestDifference measures
// the worst single sample.
double meanDifference (const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double sum = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
        sum += (double) a[i] - (double) b[i];

    return sum / (double) a.size();
}

} // namespace

// The converter stands in for libswscale's conversion. Luma matches within libswscale's rounding
// and dithering everywhere. Chroma is the mean of each 2 x 2 block, where libswscale filters over
// four rows: they agree where the colour changes smoothly, and on noise and hard edges they
// differ block by block but not on average.
TEST (RgbToYuv, MatchesLibswscalesBt709LimitedRangeConversion)
{
    // A fixed seed keeps the noise pattern the same on every run.
    juce::Random random (11);

    for (const auto& [width, height] : { std::pair { 64, 48 }, std::pair { 1080, 32 }, std::pair { 318, 202 } })
    {
        for (int pattern = 0; pattern < 3; ++pattern)
        {
            SCOPED_TRACE (juce::String (width) + "x" + juce::String (height) + " pattern " + juce::String (pattern));
            std::vector<std::uint8_t> bgrx ((size_t) (width * height * 4));

            for (int row = 0; row < height; ++row)
                for (int x = 0; x < width; ++x)
                {
                    auto* p = bgrx.data() + (row * width + x) * 4;

                    // Pattern 1 is a gradient whose two terms are each at most 126, so it never
                    // overflows a byte. For example, at 64 x 48, channel 0 at x 63 and row 47
                    // gives 63*127/192 + 47*3*127/144 = 41 + 124 = 165. Pattern 2 is a grid of 7 x
                    // 5 cells of 0 or 255, in which each channel is the opposite of the next.
                    for (int c = 0; c < 3; ++c)
                        p[c] = pattern == 0 ? (std::uint8_t) random.nextInt (256)
                             : pattern == 1 ? (std::uint8_t) (x * (c + 1) * 127 / (3 * width) + row * (3 - c) * 127 / (3 * height))
                                            : (std::uint8_t) (((x / 7 + row / 5 + c) % 2) * 255);

                    p[3] = 255;
                }

            const auto mine = ours (bgrx, width, height);
            const auto theirs = swscale (bgrx, width, height);
            EXPECT_LE (largestDifference (mine.y, theirs.y), 1);
            EXPECT_LT (std::abs (meanDifference (mine.y, theirs.y)), 0.5);
            EXPECT_LT (std::abs (meanDifference (mine.u, theirs.u)), 0.5);
            EXPECT_LT (std::abs (meanDifference (mine.v, theirs.v)), 0.5);

            // Per-sample chroma bounds only hold where the colour changes smoothly, so they are
            // checked on the gradient alone.
            if (pattern == 1)
            {
                EXPECT_LE (largestDifference (mine.u, theirs.u), 2);
                EXPECT_LE (largestDifference (mine.v, theirs.v), 2);
            }
        }
    }
}

TEST (RgbToYuv, PrimaryColoursLandOnTheirBt709Values)
{
    struct Case
    {
        const char* name;
        std::uint8_t b, g, r;
        int y, u, v;
    };

    // Limited range puts black at 16 and white at 235. Red traces as Y = 16 + 219 * 0.2126 = 62.6,
    // rounded to 63, and V = 128 + 224 * 0.5 = 240.
    const Case cases[] = {
        { "black", 0, 0, 0,         16, 128, 128 },
        { "white", 255, 255, 255,   235, 128, 128 },
        { "red",   0, 0, 255,       63, 102, 240 },
        { "green", 0, 255, 0,       173, 42, 26 },
        { "blue",  255, 0, 0,       32, 240, 118 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::uint8_t> bgrx;

        for (int i = 0; i < 6 * 4; ++i)   // 6 x 4 pixels, the last column and row of blocks odd-free
            bgrx.insert (bgrx.end(), { c.b, c.g, c.r, 255 });

        const auto p = ours (bgrx, 6, 4);

        for (const auto value : p.y)
            EXPECT_EQ (value, c.y);

        // The image is one colour, so the first chroma sample of the 3 x 2 planes stands for all
        // of them.
        EXPECT_EQ (p.u[0], c.u);
        EXPECT_EQ (p.v[0], c.v);
    }
}
