#include "BenchVideoSource.h"
#include "media/SocialExporter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace auralumen;

namespace
{
constexpr double trackSeconds = 60.0;
constexpr int exportFps = 30;
constexpr int exportBitRate = 12000000;

// A 60 s, 48 kHz stereo track with a kick every half second, a snare on the off-beats,
// a hi-hat on the eighths and a chord, so the analyser and every drive have work to do.
struct SyntheticTrack
{
    SyntheticTrack()
    {
        folder.createDirectory();
        const double rate = 48000.0;
        const int length = (int) (trackSeconds * rate);
        juce::AudioBuffer<float> buffer (2, length);
        juce::Random noise (7);

        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double beat = std::fmod (t, 0.5), eighth = std::fmod (t, 0.25);
            const double kick = std::exp (-beat * 25.0) * std::sin (juce::MathConstants<double>::twoPi * 55.0 * beat);
            const double snare = std::fmod (t + 0.25, 0.5) < 0.08 ? (noise.nextFloat() * 2.0 - 1.0) * std::exp (-std::fmod (t + 0.25, 0.5) * 40.0) : 0.0;
            const double hat = eighth < 0.02 ? (noise.nextFloat() * 2.0 - 1.0) * 0.2 : 0.0;
            const double swell = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * t / 16.0);

            for (int c = 0; c < 2; ++c)
            {
                const double chord = 0.08 * swell * (std::sin (juce::MathConstants<double>::twoPi * (220.0 + 55.0 * c) * t)
                                                     + std::sin (juce::MathConstants<double>::twoPi * 330.0 * t));
                buffer.setSample (c, i, (float) (0.5 * kick + 0.3 * snare + hat + chord));
            }
        }

        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 2, 16, {}, 0));

        if (writer != nullptr)
        {
            out.release();
            ready = writer->writeFromAudioSampleBuffer (buffer, 0, length);
        }
    }

    ~SyntheticTrack() { folder.deleteRecursively(); }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-export-bench", "") };
    juce::File file { folder.getChildFile ("track.wav") };
    bool ready = false;
};

/** CPU seconds used by this process so far, all threads. */
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

SyntheticTrack& track()
{
    static SyntheticTrack t;
    return t;
}

VisualSession benchSession()
{
    VisualSession session;
    session.seed = 0x1234abcd;
    session.durationBeats = 64.0;
    session.style = "AUTO";

    for (int i = 0; i < 16; ++i)
    {
        Scene scene;
        scene.identity = 500 + (std::uint64_t) i;
        scene.startBeat = 4.0 * i;
        scene.durationBeats = 4.0;
        scene.scene = (std::uint8_t) (i % 6);
        scene.palette = i % 12;
        scene.energy = 0.6f;
        session.scenes.push_back (scene);
    }

    session.controls.intensity = 0.7f;
    session.controls.effects = 0.6f;
    session.controls.chaos = 0.5f;
    session.controls.reactivity = 0.8f;
    return session;
}

// Seconds that the ffmpeg command takes to encode a 60 s synthetic 1080 x 1920 picture at 30 fps with
// libx264 at the same bit rate, cap and speed preset as the exporter's writer, with AAC audio. It runs
// at the export threads' nice value, so that other load on the machine slows both alike.
double ffmpegReferenceSeconds (const juce::File& folder)
{
    const auto started = std::chrono::steady_clock::now();
    juce::ChildProcess process;
    const juce::String rate (exportBitRate);

    if (! process.start (juce::StringArray { "nice", "-n", "5", "ffmpeg", "-nostdin", "-v", "error", "-y",
                                             "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=60",
                                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
                                             "-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p",
                                             "-b:v", rate, "-maxrate", rate, "-bufsize", rate,
                                             "-c:a", "aac", "-b:a", "256k", "-ac", "2", "-movflags", "+faststart",
                                             folder.getChildFile ("reference.mp4").getFullPathName() }))
        return 0.0;

    process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (600000) || process.getExitCode() != 0)
        return 0.0;

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}
} // namespace

// The full 60 s track exported in the vertical shape (1080 x 1920, 30 fps, 12 Mb/s). Arguments: the
// threads drawing frames beside the worker and the encoder's worker threads (-1: the exporter's
// default share of the machine), and whether a 1080p H.264 video (10 s, looping) lies behind the frames. Counters: frames per second, speed relative to
// real time, and how long it takes relative to the ffmpeg command making a file of the same shape.
static void BM_SocialExportVertical60s (benchmark::State& state)
{
    auto& source = track();

    if (! source.ready)
    {
        state.SkipWithError ("could not write the synthetic track");
        return;
    }

    const bool withVideo = state.range (2) != 0;
    juce::String videoPath;

    if (withVideo)
    {
        auto& video = bench::Video1080p30Source::get();

        if (! video.ready)
        {
            state.SkipWithError ("could not make the background video");
            return;
        }

        videoPath = video.file.getFullPathName();
    }

    const double referenceSeconds = ffmpegReferenceSeconds (source.folder);
    double exportSeconds = 0.0, cpuSeconds = 0.0;
    int runs = 0;

    for (auto _ : state)
    {
        const auto output = source.folder.getChildFile ("export.mp4");
        output.deleteFile();

        ExportJob job;
        job.audioFile = source.file.getFullPathName();
        job.outputFile = output.getFullPathName();
        job.preset = makeExportPreset (0, 0);
        job.preset.fps = exportFps;
        job.videoBitRate = exportBitRate;

        SocialExporter exporter;

        if (state.range (0) >= 0)
            exporter.setRenderThreadCount ((int) state.range (0));

        if (state.range (1) >= 0)
            exporter.setEncoderThreadCount ((int) state.range (1));

        const auto started = std::chrono::steady_clock::now();
        const auto cpuBefore = processCpuSeconds();

        if (exporter.start ({ job }, benchSession(), videoPath).isNotEmpty())
        {
            state.SkipWithError ("the export was refused");
            return;
        }

        while (exporter.isRunning())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime (seconds);

        if (exporter.getStatus().state != 3)
        {
            state.SkipWithError (exporter.getStatus().message.toRawUTF8());
            return;
        }

        exportSeconds += seconds;
        cpuSeconds += processCpuSeconds() - cpuBefore;
        ++runs;
    }

    const double perRun = exportSeconds / std::max (1, runs);
    const double frames = trackSeconds * exportFps;
    state.counters["export_fps"] = frames / perRun;
    state.counters["x_realtime"] = trackSeconds / perRun;
    state.counters["ffmpeg_fps"] = referenceSeconds > 0 ? frames / referenceSeconds : 0.0;
    state.counters["x_ffmpeg_speed"] = referenceSeconds > 0 ? referenceSeconds / perRun : 0.0;
    // What a frame costs whatever else runs on the machine, and how many cores the export kept busy.
    state.counters["cpu_ms_per_frame"] = cpuSeconds / std::max (1, runs) / frames * 1000.0;
    state.counters["cores_busy"] = cpuSeconds / std::max (1e-9, exportSeconds);
}
BENCHMARK (BM_SocialExportVertical60s)->ArgNames ({ "draw", "encode", "video" })
    ->Args ({ 0, -1, 0 })->Args ({ -1, -1, 0 })->Args ({ -1, -1, 1 })->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
