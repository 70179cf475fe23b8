#include "media/ExportFrameRenderer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    constexpr double framesPerSecond = 30.0;

    /** Frame n of the run visits the 480 frames of the 16-second plan in a scattered order,
        so a short run still sees every scene, shot layer and resolved style. */
    int planFrame (int n) { return (n * 17) % 480; }

    /** A 32-beat plan (16 s of export) cycling through every shot layer, as the director would lay it out. */
    auralumen::VisualSession benchSession (const char* style)
    {
        auralumen::VisualSession session;
        session.seed = 0x5EEDC0FFEEull;
        session.style = style;
        session.durationBeats = 32.0;

        for (int i = 0; i < 8; ++i)
        {
            auralumen::Scene scene;
            scene.identity = 0x1000ull + (std::uint64_t) i * 0x9E3779B97F4A7C15ull;
            scene.startBeat = 4.0 * i;
            scene.durationBeats = 4.0;
            scene.scene = (std::uint8_t) (i % 6);
            scene.palette = (i * 5) % 12;
            session.scenes.push_back (scene);
        }

        return session;
    }

    /** Music that moves from frame to frame: levels, hits and sections. */
    auralumen::AnalysisSnapshot analysisAt (int frame)
    {
        const auto t = (float) (frame / framesPerSecond);
        auto wave = [t] (float rate, float offset) { return 0.5f + 0.5f * std::sin (t * rate + offset); };

        auralumen::AnalysisSnapshot a;
        a.rms = 0.3f + 0.4f * wave (1.1f, 0.0f);
        a.peak = 0.5f + 0.4f * wave (1.3f, 0.2f);
        a.bass = wave (3.1f, 0.5f);
        a.mid = wave (2.3f, 1.0f);
        a.treble = wave (5.7f, 1.5f);
        a.spectralMotion = wave (1.7f, 2.5f);
        a.onset = wave (7.9f, 2.0f);
        a.stereoWidth = wave (0.7f, 3.0f);
        a.kickHit = std::pow (wave (12.566f, 0.0f), 8.0f);
        a.snareHit = std::pow (wave (12.566f, 3.1416f), 8.0f);
        a.hatHit = wave (25.13f, 0.3f);
        a.vocal = wave (0.9f, 1.2f);
        a.energy = wave (0.4f, 0.0f);
        a.dynamicRange = wave (0.3f, 1.0f);
        a.silence = 0.0f;
        a.drop = wave (0.2f, 2.0f) > 0.9f ? 1.0f : 0.0f;
        a.section = (auralumen::SongSection) ((frame / 90) % 8);
        return a;
    }

    /** An opaque 1920 x 1080 frame with detail everywhere, like a decoded video. */
    juce::Image videoFrame()
    {
        juce::Image frame (juce::Image::ARGB, 1920, 1080, false, juce::SoftwareImageType());
        juce::Graphics g (frame);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2040a0), 0.0f, 0.0f,
                                                 juce::Colour (0xffe0a030), 1920.0f, 1080.0f, false));
        g.fillAll();
        g.setColour (juce::Colour (0x80ffffff));

        for (int i = 0; i < 40; ++i)
            g.drawEllipse (juce::Rectangle<float> (48.0f * (float) i, 27.0f * (float) i, 300.0f, 200.0f), 6.0f);

        return frame;
    }

    auralumen::ExportPreset presetOfSize (int width, int height)
    {
        auralumen::ExportPreset preset;
        preset.kind = width < height ? 0 : (width == height ? 1 : 2);
        preset.width = width;
        preset.height = height;
        return preset;
    }

    /** Renders export frames from firstFrame on with one export's renderer (args: width, height, with a background
        video 0/1, effects control in percent) and reports frames per second. */
    void renderExportFrames (benchmark::State& state, int firstFrame,
                             auralumen::ExportFrameRenderer::Shortcuts shortcuts = auralumen::ExportFrameRenderer::Shortcuts::all)
    {
        const auto preset = presetOfSize ((int) state.range (0), (int) state.range (1));
        const bool withVideo = state.range (2) != 0;
        auto session = benchSession ("AUTO");
        session.controls.effects = (float) state.range (3) / 100.0f;
        const auto video = videoFrame();
        const auralumen::ExportFrameRenderer renderer (session, preset, shortcuts);
        int frame = firstFrame;

        for (auto _ : state)
        {
            const int f = planFrame (frame);
            auto picture = renderer.render (f / framesPerSecond, analysisAt (f), withVideo ? &video : nullptr);
            benchmark::DoNotOptimize (picture);
            ++frame;
        }

        state.counters["fps"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
    }
}

// One export frame at the given size. Reports milliseconds per frame.
static void BM_ExportFrame (benchmark::State& state)
{
    renderExportFrames (state, 0);
}

BENCHMARK (BM_ExportFrame)
    ->ArgNames ({ "w", "h", "video", "fx%" })
    ->Args ({ 1080, 1920, 0, 48 })
    ->Args ({ 1080, 1920, 1, 48 })
    ->Args ({ 1080, 1080, 0, 48 })
    ->Args ({ 1080, 1080, 1, 48 })
    ->Args ({ 1920, 1080, 0, 48 })
    ->Args ({ 1920, 1080, 1, 48 })
    // Effects off: with a video only the reframed frame; without, no tunnel and no glitch pass.
    ->Args ({ 1080, 1920, 0, 0 })
    ->Args ({ 1080, 1920, 1, 0 })
    // Full effects: the heaviest glitch pass and tunnel.
    ->Args ({ 1080, 1920, 1, 100 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0);

// The same frames with every layer drawn by the framework, as the shortcuts must reproduce them:
// what a frame cost before them.
static void BM_ExportFrameEveryLayerInFull (benchmark::State& state)
{
    renderExportFrames (state, 0, auralumen::ExportFrameRenderer::Shortcuts::none);
}

BENCHMARK (BM_ExportFrameEveryLayerInFull)
    ->ArgNames ({ "w", "h", "video", "fx%" })
    ->Args ({ 1080, 1920, 0, 48 })
    ->Args ({ 1080, 1920, 1, 48 })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0);

// Eight workers rendering frames at once, as an exporter spreading frames over the cores would;
// fps is the combined throughput (args as above).
static void BM_ExportFrameEightThreads (benchmark::State& state)
{
    renderExportFrames (state, state.thread_index() * 60);
}

BENCHMARK (BM_ExportFrameEightThreads)
    ->ArgNames ({ "w", "h", "video", "fx%" })
    ->Args ({ 1080, 1920, 0, 48 })
    ->Args ({ 1080, 1920, 1, 48 })
    ->Args ({ 1920, 1080, 1, 48 })
    ->Threads (8)
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0);
