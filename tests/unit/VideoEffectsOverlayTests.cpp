#include "render/SoftwareRenderer.h"
#include "render/VideoEffectsOverlay.h"
#include "tests/unit/MessageLoop.h"
#include "tests/unit/RecordingGraphicsContext.h"
#include "tests/unit/WindowOnDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;
using auralumen::testing::makeCanvas;
using auralumen::testing::RecordingGraphicsContext;
using Kind = RecordingGraphicsContext::Kind;

namespace
{
    // Everything loud at once: every element of the overlay has something to react to.
    VisualFrameState loudState (std::uint32_t style)
    {
        VisualFrameState s;
        s.time = 7.3f;
        s.rms = 0.7f;
        s.peak = 0.9f;
        s.bass = 0.8f;
        s.mid = 0.6f;
        s.treble = 0.5f;
        s.onset = 0.7f;
        s.spectralMotion = 0.4f;
        s.stereoWidth = 0.3f;
        s.kickHit = 0.9f;
        s.snareHit = 0.8f;
        s.hatHit = 0.6f;
        s.vocal = 0.5f;
        s.energy = 0.8f;
        s.dynamicRange = 0.5f;
        s.silence = 0.0f;
        s.drop = 0.7f;
        s.beatPhase = 0.25f;
        s.barPhase = 0.4f;
        s.effects = 0.8f;
        s.styleIndex = style;
        s.sceneId = 0xC0FFEE1234ull;
        s.fractalVariant = (std::uint32_t) (s.sceneId & 3);
        return s;
    }

    /** The effects amount whose shaped value sin(effects * pi / 2) is fx. */
    float effectsFor (float fx) { return std::asin (fx) / 1.5707964f; }

    struct Shot
    {
        juce::Image image;
        std::vector<RecordingGraphicsContext::Call> calls;

        int count (Kind kind) const
        {
            int n = 0;
            for (const auto& c : calls)
                n += c.kind == kind ? 1 : 0;
            return n;
        }
    };

    Shot paintOverlay (const VisualFrameState& state, int width = 240, int height = 160)
    {
        VideoEffectsOverlay overlay (state);
        overlay.setSize (width, height);

        Shot shot { makeCanvas (std::max (width, 1), std::max (height, 1)), {} };
        RecordingGraphicsContext context (shot.image);
        {
            juce::Graphics g (context);
            overlay.paint (g);
        }
        shot.calls = context.calls;
        return shot;
    }

    /** The light-ray block ends with the one linear (non-radial) gradient fill. */
    bool drewRays (const Shot& shot)
    {
        for (const auto& c : shot.calls)
            if (c.kind == Kind::floatRect && c.fill.isGradient() && ! c.fill.gradient->isRadial)
                return true;
        return false;
    }

    bool drewWhiteFlash (const Shot& shot, float w, float h)
    {
        for (const auto& c : shot.calls)
            if (c.kind == Kind::floatRect && c.fill.isColour() && c.fill.colour.withAlpha ((juce::uint8) 255) == juce::Colours::white
                && c.bounds == juce::Rectangle<float> (0, 0, w, h))
                return true;
        return false;
    }
}

TEST (VideoEffectsOverlay, NoEffectsDrawsNothingWhateverTheMusic)
{
    for (const std::uint32_t style : { 0u, 1u, 4u, 9u, 14u, 30u })
    {
        SCOPED_TRACE (style);
        auto state = loudState (style);
        state.effects = 0.0f;
        state.drop = 1.0f;
        state.snareHit = 1.0f;

        const auto shot = paintOverlay (state);
        EXPECT_TRUE (shot.calls.empty());
        EXPECT_EQ (countDifferentPixels (shot.image, makeCanvas (240, 160)), 0);
    }
}

TEST (VideoEffectsOverlay, ZeroSizedComponentDrawsNothing)
{
    for (const auto& size : { juce::Point<int> (0, 0), juce::Point<int> (0, 80), juce::Point<int> (80, 0) })
    {
        SCOPED_TRACE (size.toString());
        EXPECT_TRUE (paintOverlay (loudState (9), size.x, size.y).calls.empty());
    }
}

TEST (VideoEffectsOverlay, FaintEffectsSkipScanlinesBandAndFlash)
{
    // Style 3's look (pattern 9) adds no integer fills of its own, and a drop this
    // strong always asks for the flash.
    auto state = loudState (3);
    state.drop = 0.9f;

    state.effects = effectsFor (0.004f);   // above the clean pass, at most 0.005
    const auto faint = paintOverlay (state);
    EXPECT_FALSE (faint.calls.empty());
    EXPECT_EQ (faint.count (Kind::intRect), 0);
    EXPECT_FALSE (drewWhiteFlash (faint, 240, 160));

    state.effects = effectsFor (0.02f);
    const auto visible = paintOverlay (state);
    EXPECT_GT (visible.count (Kind::intRect), 2);   // scanlines and the two band rows
    EXPECT_TRUE (drewWhiteFlash (visible, 240, 160));
}

TEST (VideoEffectsOverlay, ParticlesNeedTrebleAboveThreshold)
{
    auto state = loudState (12);
    state.treble = 0.0f;
    const int none = paintOverlay (state).count (Kind::path);

    state.treble = 0.03f;
    EXPECT_EQ (paintOverlay (state).count (Kind::path), none);

    state.treble = 0.031f;
    const auto shot = paintOverlay (state);
    EXPECT_GE (shot.count (Kind::path), none + 4);
}

TEST (VideoEffectsOverlay, MachineMoodDrivesRaysOnlyWhereItApplies)
{
    struct Case { const char* name; std::uint32_t style; bool autoDirector; bool loud; float fx; bool rays; };
    const Case cases[] = {
        // AUTO under the auto-director: the loud music's mood lifts the rays over their threshold.
        { "auto, director on",   0,  true,  true,  0.1f,  true },
        { "auto, director off",  0,  false, true,  0.1f,  false },
        // MACHINE DREAM 3D always has the full mood, with or without the director.
        { "machine, director off", 30, false, false, 0.04f, true },
        { "machine, director on",  30, true,  false, 0.04f, true },
        // Any other style has none, however loud.
        { "neon, director on",   1,  true,  true,  0.05f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VisualFrameState state;
        state.styleIndex = c.style;
        state.autoDirector = c.autoDirector;
        state.effects = effectsFor (c.fx);
        state.time = 2.0f;

        if (c.loud)
            state.energy = state.drop = state.rms = state.dynamicRange = 1.0f;

        EXPECT_EQ (drewRays (paintOverlay (state)), c.rays);
    }
}

TEST (VideoEffectsOverlay, LetterboxBarsFollowTheLook)
{
    // Style 14 (pattern 1, c3 0.06) at full effects: bar = round(500 * (0.12 * 0.06 + 0.018)) = 13.
    auto state = loudState (14);
    state.effects = 1.0f;
    const auto shot = paintOverlay (state, 300, 500);

    const juce::Rectangle<float> top (0, 0, 300, 13), bottom (0, 487, 300, 13);
    int found = 0;

    for (const auto& c : shot.calls)
        if (c.kind == Kind::intRect && (c.bounds == top || c.bounds == bottom))
        {
            EXPECT_EQ (c.fill.colour, juce::Colours::black.withAlpha ((juce::uint8) 184));
            ++found;
        }

    EXPECT_EQ (found, 2);
}

TEST (VideoEffectsOverlay, GlitchBarsChangeFourTimesASecond)
{
    // Style 4 (pattern 8): five black bars, the last integer fills before the vignette.
    auto barsAt = [] (float time)
    {
        auto state = loudState (4);
        state.time = time;
        const auto shot = paintOverlay (state, 240, 180);

        std::vector<juce::Rectangle<float>> bars;
        for (size_t i = shot.calls.size() - 6; i + 1 < shot.calls.size(); ++i)
        {
            EXPECT_EQ (shot.calls[i].kind, Kind::intRect);
            bars.push_back (shot.calls[i].bounds);
        }

        EXPECT_TRUE (shot.calls.back().fill.isGradient() && shot.calls.back().fill.gradient->isRadial);
        return bars;
    };

    const auto a = barsAt (10.0f), sameSlot = barsAt (10.2f), nextSlot = barsAt (10.3f);
    EXPECT_EQ (a, sameSlot);
    EXPECT_NE (a, nextSlot);

    for (const auto& bar : a)
    {
        EXPECT_EQ (bar.getX(), 0.0f);
        EXPECT_EQ (bar.getWidth(), 240.0f);
        EXPECT_GE (bar.getY(), 0.0f);
        EXPECT_LT (bar.getY(), 180.0f);
        EXPECT_GE (bar.getHeight(), 2.0f);
        EXPECT_LE (bar.getHeight(), 180.0f / 18.0f + 1.0f);
    }
}

TEST (VideoEffectsOverlay, SameStateGivesIdenticalPixels)
{
    for (const std::uint32_t style : { 0u, 1u, 4u, 9u, 14u, 28u, 30u })
    {
        SCOPED_TRACE (style);
        const auto state = loudState (style);
        EXPECT_EQ (countDifferentPixels (paintOverlay (state).image, paintOverlay (state).image), 0);
    }

    // Tiny heights wrap the scan band within them.
    for (int height : { 1, 2, 3 })
        EXPECT_FALSE (paintOverlay (loudState (10), 50, height).calls.empty());
}

TEST (VideoEffectsOverlay, PaintsWhileAWorkerDrawsExportFrames)
{
    // The overlay on this (message) thread and procedural frames on a worker thread at
    // the same time must each draw exactly what they draw alone.
    ProceduralFrameInput exportInput;
    exportInput.styleIndex = 20;
    exportInput.seed = 99;
    exportInput.kickDrive = 0.8f;
    exportInput.onset = 0.6f;
    exportInput.energyMix = 0.7f;

    auto exportFrame = [&] (double seconds)
    {
        auto image = makeCanvas (320, 180);
        juce::Graphics g (image);
        paintProceduralFrame (g, image.getBounds().toFloat(), exportInput, seconds);
        return image;
    };

    constexpr int frames = 40;
    std::vector<juce::Image> exportReference;
    for (int i = 0; i < frames; ++i)
        exportReference.push_back (exportFrame (i / 30.0));

    const auto overlayState = loudState (0);
    const auto overlayReference = paintOverlay (overlayState).image;

    std::atomic<bool> go { false };
    std::vector<juce::Image> exported;
    std::thread worker ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        for (int i = 0; i < frames; ++i)
            exported.push_back (exportFrame (i / 30.0));
    });

    go = true;
    int overlayMismatches = 0;
    for (int i = 0; i < frames; ++i)
        overlayMismatches += countDifferentPixels (paintOverlay (overlayState).image, overlayReference) != 0 ? 1 : 0;

    worker.join();
    EXPECT_EQ (overlayMismatches, 0);
    ASSERT_EQ (exported.size(), (size_t) frames);
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ (countDifferentPixels (exported[(size_t) i], exportReference[(size_t) i]), 0) << "frame " << i;
}

TEST (VideoEffectsOverlay, OnScreenAPaintLaysTheLayerDrawnInTheBackground)
{
    const auto state = loudState (17);
    const juce::Image transparent (juce::Image::ARGB, 240, 160, true, juce::SoftwareImageType());
    const auto paintOnto = [] (VideoEffectsOverlay& overlay, const juce::Image& below)
    {
        auto image = below.createCopy();
        juce::Graphics g (image);
        overlay.paint (g);
        return image;
    };

    VideoEffectsOverlay overlay (state);
    overlay.setSize (240, 160);
    const auto drawnByPaint = paintOnto (overlay, transparent);

    auralumen::testing::WindowOnDesktop window (overlay);

    // The layer for the state handed over at the owner's ticks is drawn in the background
    // (from the first tick at which the new window can be seen); until then the overlay lays
    // nothing over the video.
    EXPECT_EQ (countDifferentPixels (paintOnto (overlay, transparent), transparent), 0);
    ASSERT_TRUE (auralumen::testing::pumpUntil ([&]
    {
        overlay.update (state);
        return countDifferentPixels (paintOnto (overlay, transparent), drawnByPaint) == 0;
    }));

    // Laid over a picture, the layer gives what drawing it there gives, but for the
    // rounding of blending translucent elements into an 8-bit layer first: a few levels,
    // and rarely more where many faint elements pile up.
    const auto video = makeCanvas (240, 160, juce::Colour (0xff5a80c8));
    const auto laid = paintOnto (overlay, video);
    window.hide();
    const auto drawnThere = paintOnto (overlay, video);
    int largest = 0, beyondThree = 0;

    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x)
        {
            const auto a = laid.getPixelAt (x, y), b = drawnThere.getPixelAt (x, y);
            const auto difference = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                                std::abs (a.getBlue() - b.getBlue()) });
            largest = std::max (largest, difference);
            beyondThree += difference > 3 ? 1 : 0;
        }

    EXPECT_LE (largest, 16);
    EXPECT_LE (beyondThree, 240 * 160 / 100);
}
