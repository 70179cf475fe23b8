/*
 * Checks the export preset helpers against fixed tables: the default presets' shapes, which frame
 * rates, zooms and sizes pass validation, the crop chosen for a source aspect and focus setting,
 * the sanitised output file name, and the style index looked up from a name. Each test walks its
 * rows and tags failures with the row's inputs or name, so a new case is one more row.
 */
#include "media/ExportPresets.h"

#include <gtest/gtest.h>

#include <limits>

using namespace auralumen;

TEST (ExportPresets, DefaultShapes)
{
    const auto presets = makeDefaultExportPresets();
    // Kinds 0, 1 and 2 come back in that order as 9:16, 1:1 and 16:9 shapes with 1080 on the short
    // side, all at 30 fps, focus mode 1, a centred focus point and no zoom.
    const struct { int kind, width, height; } expected[] = { { 0, 1080, 1920 }, { 1, 1080, 1080 }, { 2, 1920, 1080 } };

    for (int i = 0; i < 3; ++i)
    {
        const auto& p = presets[(size_t) i];
        EXPECT_EQ (p.kind, expected[i].kind);
        EXPECT_EQ (p.width, expected[i].width);
        EXPECT_EQ (p.height, expected[i].height);
        EXPECT_EQ (p.fps, 30);
        EXPECT_EQ (p.focusMode, 1);
        EXPECT_EQ (p.focusX, 0.5f);
        EXPECT_EQ (p.focusY, 0.5f);
        EXPECT_EQ (p.zoom, 1.0f);
        EXPECT_TRUE (isExportPresetValid (p));
    }

    // A second argument of 1 doubles kind 0 to 2160x3840.
    const auto big = makeExportPreset (0, 1);
    EXPECT_EQ (big.width, 2160);
    EXPECT_EQ (big.height, 3840);

    // An unknown kind keeps its number but takes the 16:9 1920x1080 shape.
    const auto other = makeExportPreset (7, 1);
    EXPECT_EQ (other.kind, 7);
    EXPECT_EQ (other.width, 1920);
    EXPECT_EQ (other.height, 1080);
}

TEST (ExportPresets, Validity)
{
    // Among these rows only 24, 25, 30, 50 and 60 fps pass. Zoom must be at least 1: 0.99 and NaN
    // fail and 4 passes. Both sizes must be positive, and sizes as small as 10 are allowed.
    const struct { int fps; float zoom; int width, height; bool valid; } cases[] = {
        { 30, 1.0f, 1920, 1080, true },
        { 50, 4.0f, 1920, 1080, true },
        { 24, 1.0f, 10, 10, true },
        { 25, 1.0f, 10, 10, true },
        { 60, 1.0f, 10, 10, true },
        { 29, 1.0f, 1920, 1080, false },
        { 0, 1.0f, 1920, 1080, false },
        { 120, 1.0f, 1920, 1080, false },
        { 30, 0.99f, 1920, 1080, false },
        { 30, std::numeric_limits<float>::quiet_NaN(), 1920, 1080, false },
        { 30, 1.0f, 0, 1080, false },
        { 30, 1.0f, 1920, -1, false },
    };

    for (const auto& c : cases)
    {
        // Each row starts from the valid 16:9 preset, so only the four overwritten fields decide
        // the result.
        auto p = makeExportPreset (2, 0);
        p.fps = c.fps;
        p.zoom = c.zoom;
        p.width = c.width;
        p.height = c.height;
        EXPECT_EQ (isExportPresetValid (p), c.valid) << c.fps << " fps, zoom " << c.zoom << ", " << c.width << "x" << c.height;
    }
}

TEST (ExportPresets, Crop)
{
    const auto vertical = makeExportPreset (0, 0);
    const auto square = makeExportPreset (1, 0);
    const auto landscape = makeExportPreset (2, 0);
    const juce::Rectangle<float> anyBox { 0.1f, 0.1f, 0.5f, 0.5f };

    auto withFocus = [] (ExportPreset p, std::uint8_t mode, float fx = 0.5f, float fy = 0.5f, float zoom = 1.0f)
    {
        p.focusMode = mode;
        p.focusX = fx;
        p.focusY = fy;
        p.zoom = zoom;
        return p;
    };

    // A 29 fps preset fails validation, which makes the crop fall back to the whole frame.
    auto invalid = landscape;
    invalid.fps = 29;

    // Crops are fractions of the source. For 16:9 into 9:16 the width is (9/16)/(16/9) = 81/256,
    // centred at (1 - 81/256)/2 = 175/512. Zoom 2 halves both sides, and focus x 1 pushes the crop
    // to the right edge at 1 - 81/512 = 431/512. Square into 16:9 keeps height 9/16 at 7/32. A box
    // past the edge is clamped inside, and a non-positive aspect gives the full frame.
    const struct { const char* name; double aspect; ExportPreset preset; juce::Rectangle<float> box; juce::Rectangle<float> crop; } cases[] = {
        { "16:9 into vertical, centred", 1920.0 / 1080.0, withFocus (vertical, 0), anyBox, { 175.0f / 512, 0, 81.0f / 256, 1 } },
        { "16:9 into vertical, zoomed focus", 1920.0 / 1080.0, withFocus (vertical, 3, 1.0f, 0.5f, 2.0f), anyBox, { 431.0f / 512, 0.25f, 81.0f / 512, 0.5f } },
        { "square into landscape", 1.0, withFocus (landscape, 0), anyBox, { 0, 7.0f / 32, 1, 9.0f / 16 } },
        { "box over the right edge", 1920.0 / 1080.0, withFocus (square, 1), { 0.8f, 0.1f, 0.5f, 0.3f }, { 7.0f / 16, 0, 9.0f / 16, 1 } },
        { "unknown mode is centred", 1.0, withFocus (landscape, 9), anyBox, { 0, 7.0f / 32, 1, 9.0f / 16 } },
        { "aspect 0", 0.0, landscape, anyBox, { 0, 0, 1, 1 } },
        { "negative aspect", -2.0, landscape, anyBox, { 0, 0, 1, 1 } },
        { "invalid preset", 1.0, invalid, anyBox, { 0, 0, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        const auto crop = computeExportCrop (c.aspect, c.preset, c.box);
        EXPECT_FLOAT_EQ (crop.getX(), c.crop.getX()) << c.name;
        EXPECT_FLOAT_EQ (crop.getY(), c.crop.getY()) << c.name;
        EXPECT_FLOAT_EQ (crop.getWidth(), c.crop.getWidth()) << c.name;
        EXPECT_FLOAT_EQ (crop.getHeight(), c.crop.getHeight()) << c.name;
    }
}

TEST (ExportPresets, FileNames)
{
    // Spaces become underscores and brackets and punctuation drop out. Leading spaces are trimmed
    // but a trailing one stays. The kind adds a suffix, while kinds 3 and 255 add none. A name
    // left empty becomes Auralumen.
    const struct { const char* base; int kind; const char* name; } cases[] = {
        { "My Song (Final Mix)", 0, "My_Song_Final_Mix_VERTICAL_9x16.mp4" },
        { "  a - b", 1, "a_-_b_SQUARE_1x1.mp4" },
        { "a_ b", 2, "a_b_YOUTUBE_16x9.mp4" },
        { "Night Drive ", 1, "Night_Drive__SQUARE_1x1.mp4" },
        { "\xc3\xa9\xc3\xa8\xe2\x80\x94", 0, "Auralumen_VERTICAL_9x16.mp4" },
        { "(!?.,)", 2, "Auralumen_YOUTUBE_16x9.mp4" },
        { "", 3, "Auralumen.mp4" },
        { "Caf\xc3\xa9 del Mar", 2, "Caf_del_Mar_YOUTUBE_16x9.mp4" },
        { "../../etc/passwd", 255, "etcpasswd.mp4" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeExportFileName (c.base, (std::uint8_t) c.kind), c.name) << c.base;
}

TEST (ExportPresets, StyleIndexForName)
{
    // Names match only exactly, so a different case or a trailing space gives 0, the same as AUTO.
    const struct { const char* name; int index; } cases[] = {
        { "NEON PULSE", 1 }, { "MACHINE DREAM 3D", 30 }, { "AUTO", 0 },
        { "neon pulse", 0 }, { "machine dream 3d", 0 }, { "", 0 }, { "NEON PULSE ", 0 },
        { "DRUM & BASS", 20 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (styleIndexForName (c.name), c.index) << c.name;
}
