/*
 * Unit tests that pin down the pixels produced by renderExportFrame and ExportFrameRenderer:
 * picture size and format, the scene clock, how the scene kind and the AUTO style choose the shot
 * layer, how a background video is reframed, the palette gradient, the silence fade,
 * repeatability, concurrent use, and that work reused across frames changes nothing. Helpers in
 * the anonymous namespace build scenes, sessions, analysis snapshots, presets and synthetic video
 * frames. Most tests render two setups and compare them with countDifferentPixels, expecting zero
 * where the pictures must match and more than zero where they must differ. Each render takes a
 * session, a preset, a time in seconds, an analysis snapshot and an optional video image pointer.
 */
#include "media/ExportFrameRenderer.h"
#include "tests/unit/RecordingGraphicsContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;

namespace
{
    // Builds a Scene from its start beat, length in beats, kind, palette and identity; locked
    // defaults to false, so only the locking tests pass it.
    Scene makeScene (double start, double length, std::uint8_t kind, int palette, std::uint64_t identity,
                     bool locked = false)
    {
        Scene s;
        s.identity = identity;
        s.startBeat = start;
        s.durationBeats = length;
        s.scene = kind;
        s.palette = palette;
        s.locked = locked;
        return s;
    }

    // Every session gets the same seed and session id, so two sessions built here differ only in
    // style, scenes and length, which the picture comparisons rely on.
    VisualSession makeSession (const char* style, std::vector<Scene> scenes, double lengthBeats)
    {
        VisualSession session;
        session.seed = 0x5EED5EED1234ull;
        session.sessionId = 77;
        session.style = style;
        session.scenes = std::move (scenes);
        session.durationBeats = lengthBeats;
        return session;
    }

    /** One scene over the whole plan. */
    VisualSession singleSceneSession (const char* style, std::uint8_t kind, bool locked = false)
    {
        // The scene spans beats 0 to 64 and the plan is 64 beats long, so no time falls outside a
        // scene; palette 5 and the identity are the same for every session built here.
        return makeSession (style, { makeScene (0.0, 64.0, kind, 5, 0xABCDEF0123ull, locked) }, 64.0);
    }

    /** Music that moves every layer but triggers no flash by itself. */
    AnalysisSnapshot musicalAnalysis (SongSection section = SongSection::verse)
    {
        // Silence is 0, so none of the tests that use this snapshot as it stands draw the silence
        // fade; tests that need a fade or a section change overwrite single fields of the returned
        // copy.
        AnalysisSnapshot a;
        a.rms = 0.5f;
        a.peak = 0.7f;
        a.bass = 0.6f;
        a.mid = 0.45f;
        a.treble = 0.35f;
        a.spectralMotion = 0.3f;
        a.onset = 0.4f;
        a.stereoWidth = 0.25f;
        a.kickHit = 0.7f;
        a.snareHit = 0.3f;
        a.hatHit = 0.5f;
        a.vocal = 0.4f;
        a.energy = 0.55f;
        a.dynamicRange = 0.4f;
        a.silence = 0.0f;
        a.drop = 0.2f;
        a.section = section;
        a.updateCount = 1000;
        return a;
    }

    ExportPreset presetOfSize (std::uint8_t kind, int width, int height)
    {
        // Starts from the kind's preset with option 0 and changes only the size, so its crop and
        // focus settings stay as that preset has them.
        auto preset = makeExportPreset (kind, 0);
        preset.width = width;
        preset.height = height;
        return preset;
    }

    /** An opaque video frame split into four coloured parts at (splitX, splitY), as fractions. */
    juce::Image quadrantFrame (int width, int height, float splitX = 0.5f, float splitY = 0.5f)
    {
        // The frame is left uncleared, but the four fills tile it completely: each right or lower
        // block spans width - sx or height - sy, so every pixel is set opaque.
        juce::Image frame (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        // The split is rounded to a whole pixel, e.g. splitX 0.4 of 1920 gives sx = 768, the
        // column the crop-edge test traces.
        const int sx = juce::roundToInt (splitX * (float) width);
        const int sy = juce::roundToInt (splitY * (float) height);
        juce::Graphics g (frame);
        g.setColour (juce::Colours::red);    g.fillRect (0, 0, sx, sy);
        g.setColour (juce::Colours::lime);   g.fillRect (sx, 0, width - sx, sy);
        g.setColour (juce::Colours::blue);   g.fillRect (0, sy, sx, height - sy);
        g.setColour (juce::Colours::yellow); g.fillRect (sx, sy, width - sx, height - sy);
        return frame;
    }

    juce::Colour pixel (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y);
    }

    /** Mean colour of a square block, as (r, g, b). */
    std::array<double, 3> meanColour (const juce::Image& image, int cx, int cy, int half)
    {
        // Averages a (2 * half + 1)-pixel square centred on (cx, cy), e.g. half 40 averages 81 x
        // 81 = 6561 pixels; there is no bounds check, so callers must keep the block inside the
        // image.
        std::array<double, 3> sum {};
        int n = 0;

        for (int y = cy - half; y <= cy + half; ++y)
            for (int x = cx - half; x <= cx + half; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                sum[0] += c.getRed();
                sum[1] += c.getGreen();
                sum[2] += c.getBlue();
                ++n;
            }

        for (auto& v : sum)
            v /= n;

        return sum;
    }

    // Checks all four channels, alpha included, each within the same tolerance, reporting each
    // channel as a separate expectation failure.
    void expectNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance);
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance);
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance);
        EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance);
    }

    bool allOpaque (const juce::Image& image)
    {
        // Reads through a read-only BitmapData and stops at the first pixel whose alpha is below
        // 255.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (data.getPixelColour (x, y).getAlpha() != 255)
                    return false;

        return true;
    }
}

//==============================================================================
TEST (ExportFrameRenderer, PictureHasThePresetShapeAndIsFullyDrawn)
{
    // Every default preset is rendered both without and with a 640 x 360 video at t 1.3 s, so the
    // size checks cover each preset shape.
    const auto session = singleSceneSession ("NEON PULSE", 0);
    const auto video = quadrantFrame (640, 360);

    for (const auto& preset : makeDefaultExportPresets())
    {
        SCOPED_TRACE ((int) preset.kind);

        for (const bool withVideo : { false, true })
        {
            SCOPED_TRACE (withVideo);
            const auto picture = renderExportFrame (session, preset, 1.3, musicalAnalysis(),
                                                    withVideo ? &video : nullptr);
            ASSERT_TRUE (picture.isValid());
            EXPECT_EQ (picture.getFormat(), juce::Image::ARGB);
            EXPECT_EQ (picture.getWidth(), preset.width);
            EXPECT_EQ (picture.getHeight(), preset.height);

            // The gradient covers every pixel. Over a video the wave strips may leave the top and
            // bottom rows to the faint echoes, so only the gradient promises an opaque picture.
            if (! withVideo)
            {
                EXPECT_TRUE (allOpaque (picture));
            }
        }
    }
}

TEST (ExportFrameRenderer, PresetWithoutAPositiveSizeGivesAnEmptyImage)
{
    const auto session = singleSceneSession ("NEON PULSE", 0);

    // Covers a zero width, a zero height and a negative width; each must give an invalid (null)
    // image rather than a picture.
    for (const auto& size : { juce::Point<int> (0, 1080), juce::Point<int> (1920, 0), juce::Point<int> (-4, 100) })
    {
        SCOPED_TRACE (size.toString());
        EXPECT_FALSE (renderExportFrame (session, presetOfSize (2, size.x, size.y), 0.0, musicalAnalysis(), nullptr)
                          .isValid());
    }
}

TEST (ExportFrameRenderer, PictureStartsClearedToTransparentBlack)
{
    // A fully transparent video with effects off is the whole picture: nothing else is drawn.
    auto session = singleSceneSession ("NEON PULSE", 0);
    session.controls.effects = 0.0f;
    // Constructed with clearing on, so every pixel of this video is 0 in all channels, including
    // alpha.
    const juce::Image transparentVideo (juce::Image::ARGB, 320, 180, true, juce::SoftwareImageType());

    const auto picture = renderExportFrame (session, presetOfSize (1, 120, 120), 0.5, musicalAnalysis(),
                                            &transparentVideo);
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::readOnly);

    // Every pixel must be exactly 0 ARGB: the picture starts out transparent black, and with
    // effects off a fully transparent video adds nothing to it.
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            ASSERT_EQ (data.getPixelColour (x, y).getARGB(), 0u) << x << "," << y;
}

TEST (ExportFrameRenderer, EmptyVideoImageCountsAsNoVideo)
{
    const auto session = singleSceneSession ("CHROME DREAM", 1);
    const auto preset = presetOfSize (0, 90, 160);
    // A default-constructed juce::Image is null; rendering with a pointer to it must match
    // rendering with nullptr pixel for pixel.
    const juce::Image empty;

    EXPECT_EQ (countDifferentPixels (renderExportFrame (session, preset, 2.0, musicalAnalysis(), &empty),
                                     renderExportFrame (session, preset, 2.0, musicalAnalysis(), nullptr)), 0);
}

//==============================================================================
TEST (ExportFrameRenderer, SceneClockRunsAtTwoBeatsPerSecondAndWrapsRoundThePlan)
{
    // Four scenes of 2 beats each: a plan of 8 beats, that is 4 seconds of export.
    const std::array<Scene, 4> scenes { makeScene (0.0, 2.0, 0, 0, 0x1111ull),
                                        makeScene (2.0, 2.0, 1, 3, 0x2222ull),
                                        makeScene (4.0, 2.0, 2, 6, 0x3333ull),
                                        makeScene (6.0, 2.0, 3, 9, 0x4444ull) };
    // The scenes occupy beats 0, 2, 4 and 6 with kinds 0 to 3 and palettes 0, 3, 6 and 9, so each
    // slot looks different.
    const auto plan = makeSession ("CINEMATIC", { scenes.begin(), scenes.end() }, 8.0);

    // The same plan with every slot holding one scene's content: rendering the plan at t
    // must give exactly that scene's picture.
    auto planOf = [&] (size_t index)
    {
        // Copies the plan and overwrites every slot with scenes[index], identity included, keeping
        // only the slot's own start beat, so whichever slot the clock lands on shows that one
        // scene.
        auto session = plan;
        for (auto& s : session.scenes)
        {
            const auto start = s.startBeat;
            s = scenes[index];
            s.startBeat = start;
        }
        return session;
    };

    struct Case { double t; size_t scene; };
    // Each time t in seconds maps to beat 2 * t taken modulo the 8-beat plan, e.g. t 5.25 gives
    // beat 10.5, wrapped to 2.5, which lies in scene 1.
    const Case cases[] = {
        { 0.0,   0 },   // beat 0
        { 0.999, 0 },   // beat 1.998
        { 1.0,   1 },   // beat 2: a boundary belongs to the later scene
        { 1.25,  1 },   // beat 2.5
        { 2.0,   2 },   // beat 4
        { 3.75,  3 },   // beat 7.5
        { 4.0,   0 },   // beat 8 wraps to 0
        { 5.25,  1 },   // beat 10.5 -> 2.5
        { 30.0,  2 },   // beat 60 -> 4: a long export keeps cycling through the plan
        { -1.0,  0 },   // before the range counts as beat 0
    };

    const auto preset = presetOfSize (0, 72, 128);
    const auto analysis = musicalAnalysis();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.t);
        const auto picture = renderExportFrame (plan, preset, c.t, analysis, nullptr);
        // A match with the expected scene's plan proves the clock picked that slot.
        EXPECT_EQ (countDifferentPixels (picture, renderExportFrame (planOf (c.scene), preset, c.t, analysis, nullptr)), 0);
        // The next scene's plan must differ, so the zero difference above cannot come from scenes
        // that render alike.
        EXPECT_GT (countDifferentPixels (picture, renderExportFrame (planOf ((c.scene + 1) % 4), preset, c.t, analysis,
                                                                     nullptr)), 0);
    }
}

TEST (ExportFrameRenderer, WithoutASceneUsesPaletteZeroKindZeroAndTheSessionSeed)
{
    // The scenes end at beat 4 of an 8-beat plan, so beat 6 (t = 3) finds none.
    auto gap = makeSession ("DARK", { makeScene (0.0, 4.0, 3, 7, 0x9999ull) }, 8.0);
    auto stand = makeSession ("DARK", { makeScene (0.0, 8.0, 0, 0, gap.seed) }, 8.0);
    const auto preset = presetOfSize (2, 160, 90);

    EXPECT_EQ (countDifferentPixels (renderExportFrame (gap, preset, 3.0, musicalAnalysis(), nullptr),
                                     renderExportFrame (stand, preset, 3.0, musicalAnalysis(), nullptr)), 0);
}

//==============================================================================
TEST (ExportFrameRenderer, SceneKindChoosesTheShotLayer)
{
    const auto preset = presetOfSize (1, 96, 96);
    // The drop section is used with the TECHNO style, and any section-driven choice must not
    // replace the scene's own kind here.
    const auto analysis = musicalAnalysis (SongSection::drop);
    std::vector<juce::Image> pictures;

    // Kinds 0 to 7 are each rendered once at t 0.7 s into pictures, indexed by kind.
    for (std::uint8_t kind = 0; kind < 8; ++kind)
        pictures.push_back (renderExportFrame (singleSceneSession ("TECHNO", kind), preset, 0.7, analysis, nullptr));

    // Rings, waveform, particles, polygons and the mirrored waveform all differ.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            EXPECT_GT (countDifferentPixels (pictures[(size_t) a], pictures[(size_t) b]), 0) << a << " vs " << b;

    // Kinds 0 and 5 must match, so any test needing two different shots must not pair them.
    EXPECT_EQ (countDifferentPixels (pictures[0], pictures[5]), 0);   // kind 5 draws the rings too
    EXPECT_EQ (countDifferentPixels (pictures[6], pictures[7]), 0);   // unknown kinds draw no shot
    // Kind 6 draws no shot yet must differ from the rings, showing the shot layer really
    // contributes pixels.
    EXPECT_GT (countDifferentPixels (pictures[0], pictures[6]), 0);
}

TEST (ExportFrameRenderer, AutoStyleTakesTheShotFromTheSectionUnlessTheSceneIsLocked)
{
    const auto preset = presetOfSize (0, 72, 128);
    // Entry i is the kind whose picture an unlocked AUTO scene must match when the analysis
    // reports section i.
    const std::array<std::uint8_t, 8> shotOfSection { 4, 1, 5, 3, 0, 2, 4, 3 };

    for (std::uint8_t section = 0; section < 8; ++section)
    {
        SCOPED_TRACE ((int) section);
        const auto analysis = musicalAnalysis ((SongSection) section);
        const auto expected = shotOfSection[section];
        // A kind whose layer differs from the section's (0 and 5 draw the same rings).
        const std::uint8_t other = expected == 1 ? 2 : 1;

        const auto unlocked = renderExportFrame (singleSceneSession ("AUTO", other), preset, 1.1, analysis, nullptr);
        const auto lockedToSectionShot = renderExportFrame (singleSceneSession ("AUTO", expected, true), preset, 1.1,
                                                            analysis, nullptr);
        const auto lockedToOwnKind = renderExportFrame (singleSceneSession ("AUTO", other, true), preset, 1.1,
                                                        analysis, nullptr);

        // An unlocked scene of a different kind gives the same picture as a scene locked to the
        // section's shot, so the section replaced the kind.
        EXPECT_EQ (countDifferentPixels (unlocked, lockedToSectionShot), 0);
        // Locking the scene to its own kind must keep that kind, so the picture differs from the
        // section's shot.
        EXPECT_GT (countDifferentPixels (unlocked, lockedToOwnKind), 0);
    }
}

TEST (ExportFrameRenderer, SectionIsIgnoredOutsideExactlyAuto)
{
    const auto preset = presetOfSize (0, 72, 128);
    const auto drop = musicalAnalysis (SongSection::drop);
    const auto verse = musicalAnalysis (SongSection::verse);

    struct Case { const char* style; bool locked; SongSection section; };
    // Each case breaks one condition for following the section: the style is not exactly "AUTO",
    // the scene is locked, or the section value lies outside the eight known ones.
    const Case cases[] = {
        { "NEON PULSE", false, SongSection::drop },
        { "auto",       false, SongSection::drop },        // not "AUTO": case matters
        { "AUTO ",      false, SongSection::drop },
        { "AUTO",       true,  SongSection::drop },        // a locked scene keeps its kind
        { "AUTO",       false, (SongSection) 9 },          // no section to follow
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.style) + (c.locked ? " locked" : ""));
        auto a = drop;
        a.section = c.section;
        // Kinds 1 and 3 are rendered under identical inputs; if the section overrode the kind,
        // both would draw the same shot.
        const auto kindOne = renderExportFrame (singleSceneSession (c.style, 1, c.locked), preset, 1.1, a, nullptr);
        const auto kindThree = renderExportFrame (singleSceneSession (c.style, 3, c.locked), preset, 1.1, a, nullptr);
        EXPECT_GT (countDifferentPixels (kindOne, kindThree), 0);

        // For the unlocked drop cases, kind 1 under drop must equal kind 1 under verse, so the
        // section changes nothing else in the picture either.
        if (c.section == SongSection::drop && ! c.locked)
        {
            EXPECT_EQ (countDifferentPixels (kindOne, renderExportFrame (singleSceneSession (c.style, 1), preset, 1.1,
                                                                         verse, nullptr)), 0);
        }
    }
}

//==============================================================================
TEST (ExportFrameRenderer, BackgroundVideoIsReframedAsTheCropSays)
{
    // Effects off: the picture is the reframed video alone, drawn once, whatever the music says.
    struct Case
    {
        // name appears in the trace; kind picks the preset shape, and the video size and focus
        // fields set up the reframing.
        const char* name;
        std::uint8_t kind;
        int videoW, videoH;
        std::uint8_t focusMode;
        float focusX, focusY, zoom;
        // Expected colours at (w/4, h/4), (3w/4, h/4), (w/4, 3h/4) and (3w/4, 3h/4); one colour on
        // both sides of a row or column means that half shows a single quadrant.
        juce::Colour topLeft, topRight, bottomLeft, bottomRight;   // at the quarter points of the picture
    };

    const auto red = juce::Colours::red, lime = juce::Colours::lime, blue = juce::Colours::blue,
               yellow = juce::Colours::yellow;

    // Focusing on the right edge at zoom 2 shows only the lime and yellow halves; focusing on the
    // top-left corner at zoom 2 shows red at all four points; the others keep the centred four-way
    // split.
    const Case cases[] = {
        // The preset's own subject box is ignored: the renderer's fixed box is centred.
        { "vertical, subject box",   0, 1920, 1080, 1, 0.5f, 0.5f, 1.0f, red, lime, blue, yellow },
        { "vertical, centre",        0, 1920, 1080, 0, 0.5f, 0.5f, 1.0f, red, lime, blue, yellow },
        { "vertical, right zoom 2",  0, 1920, 1080, 3, 1.0f, 0.5f, 2.0f, lime, lime, yellow, yellow },
        { "vertical, corner zoom 2", 0, 1920, 1080, 3, 0.0f, 0.0f, 2.0f, red, red, red, red },
        { "landscape, tall video",   2, 1080, 1920, 1, 0.5f, 0.5f, 1.0f, red, lime, blue, yellow },
        { "square, wide video",      1, 1920, 1080, 1, 0.5f, 0.5f, 1.0f, red, lime, blue, yellow },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto session = singleSceneSession ("NEON PULSE", 2);
        session.controls.effects = 0.0f;
        auto analysis = musicalAnalysis();
        // With effects off and silence at 1, the expected colours are exact quadrant colours, so
        // any layer or fade over the video would fail these equalities.
        analysis.silence = 1.0f;   // no fade either: nothing follows the video

        auto preset = makeExportPreset (c.kind, 0);
        preset.focusMode = c.focusMode;
        preset.focusX = c.focusX;
        preset.focusY = c.focusY;
        preset.zoom = c.zoom;
        // The subject box is put in the top-left corner; a crop that followed it would move away
        // from the centred colours the cases expect.
        preset.subjectX = 0.0f;
        preset.subjectY = 0.0f;
        preset.subjectWidth = 0.2f;
        preset.subjectHeight = 0.2f;

        // Each case gets its own video of the stated size, so a tall video in the landscape shape
        // is cropped the other way round.
        const auto video = quadrantFrame (c.videoW, c.videoH);
        const auto picture = renderExportFrame (session, preset, 3.3, analysis, &video);
        const int w = preset.width, h = preset.height;

        // Pixels are compared exactly, not within a tolerance.
        EXPECT_EQ (pixel (picture, w / 4, h / 4), c.topLeft);
        EXPECT_EQ (pixel (picture, 3 * w / 4, h / 4), c.topRight);
        EXPECT_EQ (pixel (picture, w / 4, 3 * h / 4), c.bottomLeft);
        EXPECT_EQ (pixel (picture, 3 * w / 4, 3 * h / 4), c.bottomRight);
    }
}

TEST (ExportFrameRenderer, CropEdgesLandWhereTheCropPutsThem)
{
    auto session = singleSceneSession ("NEON PULSE", 0);
    session.controls.effects = 0.0f;

    // A 16:9 video split at 40 % of its width. The vertical crop takes video x 656 .. 1264
    // (round(175/512 * 1920), round(81/256 * 1920)), so the split at x 768 lands at
    // (768 - 656) / 608 * 1080 = 198.9 in the picture.
    {
        const auto video = quadrantFrame (1920, 1080, 0.4f, 0.5f);
        const auto picture = renderExportFrame (session, makeExportPreset (0, 0), 0.0, musicalAnalysis(), &video);
        // Columns 197 and 201 straddle the computed split at 198.9, leaving a pixel's margin for
        // filtering on either side.
        EXPECT_EQ (pixel (picture, 197, 400), juce::Colours::red);
        EXPECT_EQ (pixel (picture, 201, 400), juce::Colours::lime);
        // The left and right edge columns show the crop reaches neither the video's blue-free left
        // edge nor beyond its lime part.
        EXPECT_EQ (pixel (picture, 0, 400), juce::Colours::red);
        EXPECT_EQ (pixel (picture, 1075, 400), juce::Colours::lime);
        // The height is not cropped: the horizontal split stays in the middle.
        EXPECT_EQ (pixel (picture, 600, 958), juce::Colours::lime);
        // Rows 958 and 961 straddle the middle row 960 of the picture, which is where the video's
        // horizontal split stays when its height is used in full.
        EXPECT_EQ (pixel (picture, 600, 961), juce::Colours::yellow);
    }

    // The same the other way round: a 9:16 video in the landscape shape, split at 40 % of its height.
    {
        const auto video = quadrantFrame (1080, 1920, 0.5f, 0.4f);
        const auto picture = renderExportFrame (session, makeExportPreset (2, 0), 0.0, musicalAnalysis(), &video);
        // Rows 197 and 201 bracket the same 198.9 as above, the crop now being taken along the
        // video's height.
        EXPECT_EQ (pixel (picture, 400, 197), juce::Colours::red);
        EXPECT_EQ (pixel (picture, 400, 201), juce::Colours::blue);
    }
}

TEST (ExportFrameRenderer, FaintEffectsOverVideoStillDrawTheLaterLayers)
{
    auto session = singleSceneSession ("NEON PULSE", 0);
    auto analysis = musicalAnalysis();
    const auto video = quadrantFrame (1920, 1080);
    const auto preset = makeExportPreset (1, 0);

    session.controls.effects = 0.0f;
    const auto clean = renderExportFrame (session, preset, 0.0, analysis, &video);
    // With effects at exactly 0 the top-left corner is the video's red unchanged.
    EXPECT_EQ (pixel (clean, 0, 0), juce::Colours::red);

    // Just above the clean pass: the video is drawn once, then the vignette darkens the corner.
    session.controls.effects = 0.001f;
    const auto faint = renderExportFrame (session, preset, 0.0, analysis, &video);
    // An effects value of 0.001 already brings in the vignette: red in the corner drops from 255
    // to below 120.
    EXPECT_LT (pixel (faint, 0, 0).getRed(), 120);
    // The corner stays opaque, so the darkening comes from a black overlay, not from lost
    // coverage.
    EXPECT_EQ (pixel (faint, 0, 0).getAlpha(), 255);
}

TEST (ExportFrameRenderer, EffectsOverVideoKeepTheReframedPictureUnderneath)
{
    // Focused into the right-hand side: green above the middle, yellow below, in every layer
    // of echoes and wave strips.
    auto session = singleSceneSession ("CHROME DREAM", 3);
    session.controls.effects = 0.6f;
    auto preset = makeExportPreset (0, 0);
    // Focus mode 3 at the right edge with zoom 2 is the case that showed lime above and yellow
    // below in the reframing test.
    preset.focusMode = 3;
    preset.focusX = 1.0f;
    preset.zoom = 2.0f;
    const auto video = quadrantFrame (1920, 1080);

    for (const double t : { 0.2, 1.7, 4.4 })
    {
        SCOPED_TRACE (t);
        const auto picture = renderExportFrame (session, preset, t, musicalAnalysis(), &video);
        // The blocks sit on the centre column at 30 % and 70 % of a 1920-row picture, well clear
        // of the middle row, and average 81 x 81 pixels to smooth out the effect layers.
        const auto top = meanColour (picture, 540, 576, 40);
        const auto bottom = meanColour (picture, 540, 1344, 40);

        // A 40-level margin on each channel lets the echoes and wave strips tint the colour
        // without hiding which quadrant lies underneath.
        EXPECT_GT (top[1], top[0] + 40.0);      // green over red
        EXPECT_GT (top[1], top[2] + 40.0);      // green over blue
        EXPECT_GT (bottom[0], bottom[2] + 40.0);   // yellow: red and green over blue
        EXPECT_GT (bottom[1], bottom[2] + 40.0);
    }
}

//==============================================================================
TEST (ExportFrameRenderer, WithoutVideoADiagonalGradientOfThePaletteFillsThePicture)
{
    // At t 0 with colour 0, no mid and no spectral motion, the hues are palette * 0.083 + c0
    // (+ 0.23 for the second colour), c0 of NEON PULSE being 0.48.
    auto session = makeSession ("NEON PULSE", { makeScene (0.0, 16.0, 3, 3, 42) }, 16.0);
    // Colour at 0, mid at 0, spectral motion at 0 and t at 0 remove every shift named in the
    // comment above, and effects at 0 leave only the gradient and vignette.
    session.controls.colour = 0.0f;
    session.controls.effects = 0.0f;
    auto analysis = musicalAnalysis();
    analysis.mid = 0.0f;
    analysis.spectralMotion = 0.0f;

    const auto preset = makeExportPreset (2, 0);
    const auto picture = renderExportFrame (session, preset, 0.0, analysis, nullptr);

    // With palette 3 the hue is fmod(0.249 + 0.48, 1) = 0.729; the second hue works out to
    // fmod(0.581 + 0.71, 1) = 0.291.
    const auto colourA = juce::Colour (std::fmod (3.0f * 0.083f + 0.48f, 1.0f), 0.72f, 0.92f, 1.0f).darker (0.88f);
    const auto colourB = juce::Colour (std::fmod (7.0f * 0.083f + 0.48f + 0.23f, 1.0f), 0.72f, 0.92f, 1.0f).darker (0.72f);

    // The corners lie on the vignette's rim, which lays black at alpha 158 over them.
    auto underVignette = [] (juce::Colour c) { return c.interpolatedWith (juce::Colours::black, 158.0f / 255.0f); };

    expectNear (pixel (picture, 0, 0), underVignette (colourA), 3);
    expectNear (pixel (picture, preset.width - 1, preset.height - 1), underVignette (colourB), 3);

    // The gradient runs along the diagonal: the other two corners project to 24 % and 76 % of it.
    const float w = (float) preset.width, h = (float) preset.height;
    // The fraction along the diagonal at which corner (w, 0) projects, w² / (w² + h²); with w =
    // 1920 and h = 1080 it is about 0.76, so the bottom-left corner sits at 0.24.
    const float along = w * w / (w * w + h * h);
    // These corners take a wider tolerance of 4, as their colour is an interpolated value rather
    // than an end colour.
    expectNear (pixel (picture, preset.width - 1, 0), underVignette (colourA.interpolatedWith (colourB, along)), 4);
    expectNear (pixel (picture, 0, preset.height - 1), underVignette (colourA.interpolatedWith (colourB, 1.0f - along)), 4);
    EXPECT_TRUE (allOpaque (picture));
}

TEST (ExportFrameRenderer, SilenceFadesThePictureByReactivity)
{
    // fadeAlpha is the expected alpha of the black layer laid over the picture, or -1 when the
    // quiet picture must match the loud one exactly.
    struct Case { float silence; float reactivity; int fadeAlpha; };   // -1: no fade drawn
    // The fade strength grows as silence times reactivity with 0.72 per unit, e.g. 0.5 x 1 gives
    // 0.36 and 92; 1 x 2 would give 1.44 but is capped at 0.78, round(198.9) = 199.
    const Case cases[] = {
        { 1.0f,   1.0f, 184 },   // round(0.72 * 255)
        { 0.5f,   1.0f, 92 },    // round(0.36 * 255)
        { 1.0f,   2.0f, 199 },   // capped at 0.78
        { 1.0f,   0.0f, -1 },
        { 0.01f,  1.0f, -1 },    // at or below 0.01: no fade
    };

    const auto preset = presetOfSize (1, 96, 96);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.silence) + " x " + juce::String (c.reactivity));
        auto session = singleSceneSession ("HOUSE", 0);
        session.controls.reactivity = c.reactivity;
        auto analysis = musicalAnalysis();

        // The loud and quiet pictures differ only in silence, so any change between them is the
        // fade.
        analysis.silence = 0.0f;
        const auto loud = renderExportFrame (session, preset, 0.9, analysis, nullptr);
        analysis.silence = c.silence;
        const auto quiet = renderExportFrame (session, preset, 0.9, analysis, nullptr);

        if (c.fadeAlpha < 0)
        {
            EXPECT_EQ (countDifferentPixels (loud, quiet), 0);
            continue;
        }

        // Three points, near the corner, at the centre and off-centre, must all darken by the same
        // factor, so the fade is a uniform layer, not a vignette.
        for (const auto& p : { juce::Point<int> (3, 3), juce::Point<int> (48, 48), juce::Point<int> (70, 20) })
        {
            const auto before = pixel (loud, p.x, p.y);
            const auto after = pixel (quiet, p.x, p.y);
            // A black layer of alpha a keeps 1 - a/255 of each channel, e.g. 184 keeps about 0.28,
            // so 200 becomes about 56.
            const float keep = 1.0f - (float) c.fadeAlpha / 255.0f;
            EXPECT_NEAR (after.getRed(), before.getRed() * keep, 2.0);
            EXPECT_NEAR (after.getGreen(), before.getGreen() * keep, 2.0);
            EXPECT_NEAR (after.getBlue(), before.getBlue() * keep, 2.0);
        }
    }
}

//==============================================================================
TEST (ExportFrameRenderer, SameInputsGiveIdenticalPixels)
{
    // AUTO with the drop section and high effects and chaos brings in the seeded particle shot,
    // the likeliest place for run-to-run variation to show.
    auto session = makeSession ("AUTO", { makeScene (0.0, 4.0, 2, 4, 0xFEEDull), makeScene (4.0, 4.0, 3, 8, 0xBEEFull) },
                                8.0);
    session.controls.effects = 0.9f;
    session.controls.chaos = 0.8f;
    const auto video = quadrantFrame (640, 360);
    const auto preset = presetOfSize (0, 180, 320);
    auto analysis = musicalAnalysis (SongSection::drop);   // particles, seeded from the scene and the time

    for (const bool withVideo : { false, true })
    {
        SCOPED_TRACE (withVideo);
        const auto* frame = withVideo ? &video : nullptr;
        // Two renders with identical inputs must give identical pixels, once without and once with
        // the video.
        const auto first = renderExportFrame (session, preset, 2.37, analysis, frame);
        const auto again = renderExportFrame (session, preset, 2.37, analysis, frame);
        EXPECT_EQ (countDifferentPixels (first, again), 0);
        // ...and the picture does move with time.
        EXPECT_GT (countDifferentPixels (first, renderExportFrame (session, preset, 2.40, analysis, frame)), 0);
    }
}

TEST (ExportFrameRenderer, ConcurrentRenderingMatchesSerialRendering)
{
    auto session = makeSession ("GLITCH", { makeScene (0.0, 6.0, 2, 1, 0x77ull), makeScene (6.0, 6.0, 4, 10, 0x88ull) },
                                12.0);
    session.controls.effects = 0.85f;
    const auto preset = presetOfSize (0, 135, 240);
    // Only the session, preset and this video are shared; each thread writes into its own vector.
    const auto video = quadrantFrame (480, 270);   // shared, read by both threads at once

    constexpr int numFrames = 24;
    // Frames run from 0 to 23 * 7 / 30 = 5.37 s, crossing the scene boundary at 3 s; analysisFor
    // cycles all eight sections and five kick strengths.
    auto frameTime = [] (int i) { return i / 30.0 * 7.0; };
    auto analysisFor = [] (int i)
    {
        auto a = musicalAnalysis ((SongSection) (i % 8));
        a.kickHit = (float) (i % 5) / 4.0f;
        return a;
    };

    std::vector<juce::Image> serial;
    for (int i = 0; i < numFrames; ++i)
        serial.push_back (renderExportFrame (session, preset, frameTime (i), analysisFor (i), i % 2 == 0 ? &video : nullptr));

    std::array<std::vector<juce::Image>, 2> parallel;
    std::vector<std::thread> threads;

    for (size_t k = 0; k < parallel.size(); ++k)
        threads.emplace_back ([&, k]
        {
            for (int i = 0; i < numFrames; ++i)
                parallel[k].push_back (renderExportFrame (session, preset, frameTime (i), analysisFor (i),
                                                          i % 2 == 0 ? &video : nullptr));
        });

    // Both threads are joined before any result is read, so the vectors are complete when
    // compared.
    for (auto& t : threads)
        t.join();

    for (const auto& results : parallel)
    {
        // ASSERT stops this comparison if a thread produced a different number of frames, rather
        // than indexing past its end.
        ASSERT_EQ (results.size(), serial.size());
        for (size_t i = 0; i < serial.size(); ++i)
            EXPECT_EQ (countDifferentPixels (results[i], serial[i]), 0) << "frame " << i;
    }
}

//==============================================================================
// The renderer that an export keeps reuses its vignette and leaves out echo rows that the wave
// strips hide; neither may change a single pixel against drawing every layer in full.
TEST (ExportFrameRenderer, WorkSavedAcrossFramesChangesNoPixel)
{
    // Fine detail everywhere, so a sample taken a fraction of a pixel off shows.
    const auto detailedFrame = [] (int width, int height, juce::uint8 alpha)
    {
        // Every pixel gets random colour at the given alpha, from a Random seeded by the frame
        // size, so each case's video is the same on every run.
        juce::Image frame (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        juce::Random random (width * 31 + height);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                      (juce::uint8) random.nextInt (256), alpha));
        return frame;
    };

    struct Case
    {
        const char* name;
        const char* style;
        int width, height, videoW, videoH;
        juce::uint8 videoAlpha;
        float effects, chaos, motion;
    };

    // The cases vary shape, odd sizes, wide and tall videos, faint and strong effects, a
    // translucent video at alpha 200, and one full 1080 x 1920 frame.
    const Case cases[] = {
        { "vertical, wide video",        "AUTO",             216, 384, 640, 360, 255, 0.6f, 0.5f, 0.5f },
        { "vertical, strong wave",       "GLITCH",           180, 320, 480, 270, 255, 1.0f, 1.0f, 1.0f },
        { "square, odd sizes",           "MACHINE DREAM 3D", 241, 241, 333, 187, 255, 0.8f, 0.3f, 0.7f },
        { "landscape, tall video",       "NEON PULSE",       320, 180, 270, 480, 255, 0.7f, 0.9f, 0.2f },
        { "faint effects",               "AUTO",             216, 384, 640, 360, 255, 0.05f, 0.1f, 0.1f },
        { "translucent video",           "GLITCH",           180, 320, 480, 270, 200, 1.0f, 0.8f, 0.8f },
        { "full size",                   "AUTO",             1080, 1920, 1920, 1080, 255, 0.48f, 0.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto session = makeSession (c.style, { makeScene (0.0, 4.0, 0, 3, 0x11ull), makeScene (4.0, 4.0, 2, 7, 0x22ull),
                                               makeScene (8.0, 4.0, 4, 9, 0x33ull) }, 12.0);
        session.controls.effects = c.effects;
        session.controls.chaos = c.chaos;
        session.controls.motion = c.motion;
        session.controls.bassReact = 1.0f;
        // The preset kind follows the shape: 0 when taller than wide, 1 when square, 2 when wider
        // than tall.
        const auto preset = presetOfSize (c.width < c.height ? 0 : (c.width == c.height ? 1 : 2), c.width, c.height);
        const auto video = detailedFrame (c.videoW, c.videoH, c.videoAlpha);

        // The reference renderer takes no shortcuts; the second uses the default ones and lives
        // across all frames of the case, so any state it keeps between frames is exercised.
        const ExportFrameRenderer reference (session, preset, ExportFrameRenderer::Shortcuts::none);
        const ExportFrameRenderer reused (session, preset);
        // The full-size case renders 3 frames instead of 16, as 1080 x 1920 exceeds a million
        // pixels.
        const int frames = c.width * c.height > 1000000 ? 3 : 16;

        for (int i = 0; i < frames; ++i)
        {
            // Steps of 0.37 s cover the three 2-second scenes of the 12-beat plan and wrap round
            // it.
            const double t = i * 0.37;
            auto analysis = musicalAnalysis ((SongSection) (i % 8));
            analysis.bass = (float) (i % 4) / 3.0f;
            analysis.snareHit = (float) (i % 3) / 2.0f;
            // Every fifth frame is half silent and every fourth has no video, so kept work must
            // still hold across fades and frames without video.
            analysis.silence = i % 5 == 0 ? 0.5f : 0.0f;
            const auto* frame = i % 4 == 3 ? nullptr : &video;

            const auto expected = reference.render (t, analysis, frame);
            // Both the long-lived renderer and the one-call renderExportFrame must match the
            // reference pixel for pixel.
            EXPECT_EQ (countDifferentPixels (reused.render (t, analysis, frame), expected), 0) << "frame " << i;
            EXPECT_EQ (countDifferentPixels (renderExportFrame (session, preset, t, analysis, frame), expected), 0) << "frame " << i;
        }
    }
}
