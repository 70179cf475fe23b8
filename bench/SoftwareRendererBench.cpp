/*
 * Times software painting into juce::Image targets: the procedural figure alone, the whole effects
 * overlay, each of them per style, and the reactive video preview over a decoded frame.
 * frameStateAt turns a frame counter into a changing, music-like VisualFrameState.
 * proceduralInputFor maps that state onto the procedural painter's input. Each benchmark paints
 * into one image that lives across all its iterations and advances the frame counter, so every
 * pass sees new levels. ClobberMemory after each paint keeps the drawing from being optimised
 * away.
 */
#include "render/ReactiveVideoPreview.h"
#include "render/SoftwareRenderer.h"
#include "render/VideoEffectsOverlay.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
    // Frames become seconds at this rate; for example, frame 60 is t = 2.0 s.
    constexpr double framesPerSecond = 30.0;

    // A moving, music-like frame: levels and hits that change from frame to frame.
    auralumen::VisualFrameState frameStateAt (int frame, std::uint32_t style)
    {
        const auto t = (float) (frame / framesPerSecond);
        // Gives a level between 0 and 1 that oscillates at rate radians per second, shifted by
        // offset.
        auto wave = [t] (float rate, float offset) { return 0.5f + 0.5f * std::sin (t * rate + offset); };

        auralumen::VisualFrameState s;
        s.time = t;
        s.rms = 0.3f + 0.4f * wave (1.1f, 0.0f);
        s.bass = wave (3.1f, 0.5f);
        s.mid = wave (2.3f, 1.0f);
        s.treble = wave (5.7f, 1.5f);
        s.onset = wave (7.9f, 2.0f);
        s.spectralMotion = wave (1.7f, 2.5f);
        s.stereoWidth = wave (0.7f, 3.0f);
        // At 12.566 rad/s the period is about 0.5 s. Raising to the eighth power narrows each peak
        // into a short hit. The snare's offset of π puts its hits halfway between the kicks.
        s.kickHit = std::pow (wave (12.566f, 0.0f), 8.0f);
        s.snareHit = std::pow (wave (12.566f, 3.1416f), 8.0f);
        // At 25.13 rad/s the hats repeat about every 0.25 s, with no sharpening.
        s.hatHit = wave (25.13f, 0.3f);
        s.vocal = wave (0.9f, 1.2f);
        s.energy = wave (0.4f, 0.0f);
        s.dynamicRange = wave (0.3f, 1.0f);
        // A cycle lasts about 31.4 s. The wave exceeds 0.9 only while the sine is above 0.8, about
        // a fifth of each cycle (roughly 6.4 s), so drop is 1 for that stretch and 0 otherwise.
        s.drop = wave (0.2f, 2.0f) > 0.9f ? 1.0f : 0.0f;
        s.silence = 0.0f;
        // The beat phase repeats every 0.5 s and the bar phase every 2 s. For example, t = 1.3
        // gives a beatPhase of 0.6 and a barPhase of 0.65.
        s.beatPhase = std::fmod (t * 2.0f, 1.0f);
        s.barPhase = std::fmod (t * 0.5f, 1.0f);
        s.styleIndex = style;
        // The scene changes every 60 frames, which is 2 s at 30 fps. The variant is the scene's
        // low two bits, so it steps 3, 0, 1, 2 and repeats.
        s.sceneId = 0x1234567ull + (std::uint64_t) (frame / 60);
        s.fractalVariant = (std::uint32_t) (s.sceneId & 3);
        return s;
    }

    // Copies the fields the painter reads. Intensity, motion, chaos, effects, colour, the react
    // amounts and reactivity are not set by frameStateAt, so they keep whatever VisualFrameState
    // holds by default.
    auralumen::ProceduralFrameInput proceduralInputFor (const auralumen::VisualFrameState& s)
    {
        auralumen::ProceduralFrameInput in;
        in.fractalVariant = s.fractalVariant;
        in.styleIndex = s.styleIndex;
        in.seed = s.sceneId;
        in.intensity = s.intensity;
        in.motion = s.motion;
        in.chaos = s.chaos;
        in.effects = s.effects;
        // Capped at 1. For example, energy 1, drop 1 and rms 0.7 give 0.78 + 0.42 + 0.196 = 1.396,
        // which is clamped to 1.0.
        in.energyMix = std::min (0.78f * s.energy + 0.42f * s.drop + 0.28f * s.rms, 1.0f);
        in.colour = s.colour;
        in.bass = s.bass;
        in.mid = s.mid;
        in.treble = s.treble;
        in.onset = s.onset;
        // Each drum's drive is its hit level scaled by its react amount. A react of zero silences
        // that drum.
        in.kickDrive = s.kickHit * s.kickReact;
        in.snareDrive = s.snareHit * s.snareReact;
        in.hatDrive = s.hatHit * s.hatReact;
        in.spectralMotion = s.spectralMotion;
        in.stereoWidth = s.stereoWidth;
        in.beatPhase = s.beatPhase;
        in.reactivity = s.reactivity;
        return in;
    }
}

// Procedural figure alone, cycling through all 30 styles frame by frame.
static void BM_ProceduralFrame (benchmark::State& state)
{
    const int width = (int) state.range (0), height = (int) state.range (1);
    // Allocated once and cleared. Later frames paint over the earlier ones without a fresh clear.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    int frame = 0;

    for (auto _ : state)
    {
        // frame % 30 + 1 cycles through styles 1 to 30, one per iteration.
        const auto s = frameStateAt (frame, (std::uint32_t) (frame % 30 + 1));
        auralumen::paintProceduralFrame (g, image.getBounds().toFloat(), proceduralInputFor (s), s.time);
        benchmark::ClobberMemory();
        ++frame;
    }

}
BENCHMARK (BM_ProceduralFrame)->Args ({ 1080, 1920 })->Args ({ 894, 503 })->Unit (benchmark::kMillisecond);

// The whole effects overlay, procedural figure included, cycling through the 30 styles and AUTO.
static void BM_VideoEffectsOverlay (benchmark::State& state)
{
    // Keeps JUCE's GUI support running while the overlay is created and painted.
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int width = (int) state.range (0), height = (int) state.range (1);
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    auralumen::VideoEffectsOverlay overlay;
    overlay.setSize (width, height);
    int frame = 0;

    for (auto _ : state)
    {
        // frame % 31 covers 0 to 30, which includes the AUTO look at 0.
        overlay.frameState = frameStateAt (frame, (std::uint32_t) (frame % 31));
        overlay.paint (g);
        benchmark::ClobberMemory();
        ++frame;
    }

}
BENCHMARK (BM_VideoEffectsOverlay)->Args ({ 1080, 1920 })->Args ({ 894, 503 })->Unit (benchmark::kMillisecond);

// The whole overlay per look (0 AUTO, 1..30) over the LIVE picture of the largest editor
// window, to find the heaviest looks.
static void BM_VideoEffectsOverlayPerStyle (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto style = (std::uint32_t) state.range (0);
    juce::Image image (juce::Image::ARGB, 1440, 810, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    auralumen::VideoEffectsOverlay overlay;
    overlay.setSize (image.getWidth(), image.getHeight());
    int frame = 0;

    for (auto _ : state)
    {
        overlay.frameState = frameStateAt (frame, style);
        // Forced to full strength, so each look is timed at its heaviest setting.
        overlay.frameState.effects = 1.0f;
        overlay.paint (g);
        benchmark::ClobberMemory();
        ++frame;
    }
}
// 31 runs, from 0 to 30 inclusive.
BENCHMARK (BM_VideoEffectsOverlayPerStyle)->DenseRange (0, 30)->Unit (benchmark::kMillisecond);

// Per style at the largest export size, to find the heaviest figures.
static void BM_ProceduralFramePerStyle (benchmark::State& state)
{
    const auto style = (std::uint32_t) state.range (0);
    juce::Image image (juce::Image::ARGB, 1080, 1920, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    int frame = 0;

    for (auto _ : state)
    {
        const auto s = frameStateAt (frame, style);
        auralumen::paintProceduralFrame (g, image.getBounds().toFloat(), proceduralInputFor (s), s.time);
        benchmark::ClobberMemory();
        ++frame;
    }

}
// Styles 1 to 30 only, since the figure alone takes no AUTO entry here.
BENCHMARK (BM_ProceduralFramePerStyle)->DenseRange (1, 30)->Unit (benchmark::kMillisecond);

// The reactive video preview's picture of one decoded frame with its effects, at the full
// strength of OVERDRIVE in a look with many glitch bars, over the LIVE picture of the
// smallest and the largest editor window. Arguments: the frame's height (720 or 1080), the
// picture's width and height.
static void BM_ReactiveVideoPicture (benchmark::State& state)
{
    const auto frameHeight = (int) state.range (0);
    // The width follows 16:9, giving 1280 × 720 or 1920 × 1080. The image is not cleared because
    // the gradient fills it below.
    juce::Image frame (juce::Image::ARGB, frameHeight * 16 / 9, frameHeight, false, juce::SoftwareImageType());

    {
        // Scoped, so this Graphics is destroyed before the frame is used as a source in the loop.
        juce::Graphics g (frame);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0.0f, 0.0f, juce::Colours::navy,
                                                 (float) frame.getWidth(), (float) frame.getHeight(), false));
        g.fillAll();
    }

    // The target size comes from the benchmark's arguments, which are the two editor picture
    // sizes.
    juce::Image picture (juce::Image::ARGB, (int) state.range (1), (int) state.range (2), true, juce::SoftwareImageType());
    juce::Graphics g (picture);
    int n = 0;

    for (auto _ : state)
    {
        // Fixed to look 28, the look the benchmark's own comment describes as having many glitch
        // bars.
        auto s = frameStateAt (n++, 28);
        s.effects = 1.0f;
        auralumen::ReactiveVideoPreview::paintFrame (g, frame, s, picture.getWidth(), picture.getHeight());
        benchmark::ClobberMemory();
    }
}
// 720-line frames into 862 × 540, and 1080-line frames into 1462 × 920.
BENCHMARK (BM_ReactiveVideoPicture)->Args ({ 720, 862, 540 })->Args ({ 1080, 1462, 920 })->Unit (benchmark::kMillisecond);
