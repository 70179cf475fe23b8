#include "BenchMusic.h"
#include "BenchVideoSource.h"
#include "engine/AuralumenAudioProcessor.h"
#include "media/SocialExporter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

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

/** The track, or null (and the benchmark skipped) when it could not be written. */
const SyntheticTrack* readyTrack (benchmark::State& state)
{
    static SyntheticTrack track;

    if (! track.ready)
        state.SkipWithError ("could not write the synthetic track");

    return track.ready ? &track : nullptr;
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

/** The whole track in the vertical shape, into a fresh file in the track's folder. */
ExportJob verticalJob (const SyntheticTrack& source)
{
    const auto output = source.folder.getChildFile ("export.mp4");
    output.deleteFile();

    ExportJob job;
    job.audioFile = source.file.getFullPathName();
    job.outputFile = output.getFullPathName();
    job.preset = makeExportPreset (0, 0);
    job.preset.fps = exportFps;
    job.videoBitRate = exportBitRate;
    return job;
}

/** The background video's path, or empty (and the benchmark skipped) when it cannot be made. */
juce::String backgroundVideo (benchmark::State& state)
{
    auto& video = bench::Video1080p30Source::get();

    if (! video.ready)
        state.SkipWithError ("could not make the background video");

    return video.ready ? video.file.getFullPathName() : juce::String();
}
} // namespace

// The full 60 s track exported in the vertical shape (1080 x 1920, 30 fps, 12 Mb/s). Arguments: the
// threads drawing frames beside the worker and the encoder's worker threads (-1: the exporter's
// default share of the machine), and whether a 1080p H.264 video (10 s, looping) lies behind the
// frames. Counters: frames per second, speed relative to real time, how long it takes relative to
// the ffmpeg command making a file of the same shape, CPU time per frame and cores kept busy.
static void BM_SocialExportVertical60s (benchmark::State& state)
{
    const auto* source = readyTrack (state);

    if (source == nullptr)
        return;

    const bool withVideo = state.range (2) != 0;
    const auto videoPath = withVideo ? backgroundVideo (state) : juce::String();

    if (withVideo && videoPath.isEmpty())
        return;

    const double referenceSeconds = ffmpegReferenceSeconds (source->folder);
    double exportSeconds = 0.0, cpuSeconds = 0.0;
    int runs = 0;

    for (auto _ : state)
    {
        const auto job = verticalJob (*source);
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

//==============================================================================
namespace
{
constexpr double audioSampleRate = 48000.0;
constexpr int audioBlockSize = 512;

/** How long each processBlock call took and how late each began, in microseconds. */
struct BlockTimes
{
    std::vector<double> durations, lateness;
    bool realtimeGranted = false;
};

/**
    Calls processBlock at 48 kHz / 512 on a thread of its own, one block per block period, as an
    audio device does, until keepGoing says stop or maxBlocks are done. The thread runs at normal
    priority, as a standalone's audio thread on Linux does, or with realtime scheduling, as most
    hosts' audio threads do.
*/
BlockTimes runAudioBlocks (AuralumenAudioProcessor& processor, bool realtime, int maxBlocks,
                           const std::function<bool()>& keepGoing)
{
    constexpr int sourceBlocks = 256;
    juce::AudioBuffer<float> source (2, audioBlockSize * sourceBlocks);
    juce::Random random (1234);
    bench::fillMusic (source, audioSampleRate, 0, random);

    juce::AudioBuffer<float> block (2, audioBlockSize);
    juce::MidiBuffer midi;
    BlockTimes times;
    times.durations.reserve ((size_t) maxBlocks);
    times.lateness.reserve ((size_t) maxBlocks);

    std::thread audio ([&]
    {
        if (realtime)
        {
            sched_param parameters {};
            parameters.sched_priority = 80;
            times.realtimeGranted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
        }

        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (audioBlockSize / audioSampleRate));
        auto due = Clock::now() + period;

        for (int n = 0; n < maxBlocks && keepGoing(); ++n, due += period)
        {
            std::this_thread::sleep_until (due);
            const auto began = Clock::now();

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, (n % sourceBlocks) * audioBlockSize, audioBlockSize);

            processor.processBlock (block, midi);
            const auto ended = Clock::now();

            times.durations.push_back (std::chrono::duration<double, std::micro> (ended - began).count());
            times.lateness.push_back (std::chrono::duration<double, std::micro> (began - due).count());
        }
    });

    audio.join();
    return times;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto rank = (size_t) std::ceil (fraction * (double) values.size());
    return values[std::clamp<size_t> (rank, 1, values.size()) - 1];
}
} // namespace

// processBlock at 48 kHz / 512 while an export runs in the same process, as when the plug-in
// exports inside a host. Arguments: the export (0 none, 1 the vertical 60 s track, 2 the same
// with the 1080p background video) and whether the audio thread runs with realtime scheduling.
// Counters: percentiles of processBlock's duration in microseconds, the 99.9th as a percentage
// of the block period, and how late the blocks began (wake-up latency).
static void BM_ProcessBlockWhileExporting (benchmark::State& state)
{
    const auto* source = readyTrack (state);

    if (source == nullptr)
        return;

    const int exportKind = (int) state.range (0);
    const bool realtime = state.range (1) != 0;
    const auto videoPath = exportKind == 2 ? backgroundVideo (state) : juce::String();

    if (exportKind == 2 && videoPath.isEmpty())
        return;

    BlockTimes times;

    for (auto _ : state)
    {
        AuralumenAudioProcessor processor;
        processor.prepareToPlay (audioSampleRate, audioBlockSize);
        const auto started = std::chrono::steady_clock::now();

        if (exportKind == 0)
        {
            times = runAudioBlocks (processor, realtime, 3000, [] { return true; });
        }
        else
        {
            SocialExporter exporter;

            if (exporter.start ({ verticalJob (*source) }, benchSession(), videoPath).isNotEmpty())
            {
                state.SkipWithError ("the export was refused");
                return;
            }

            times = runAudioBlocks (processor, realtime, 1 << 20, [&exporter] { return exporter.isRunning(); });

            if (exporter.getStatus().state != 3)
            {
                state.SkipWithError (exporter.getStatus().message.toRawUTF8());
                return;
            }
        }

        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }

    const double periodUs = audioBlockSize / audioSampleRate * 1.0e6;
    state.counters["blocks"] = (double) times.durations.size();
    state.counters["p50_us"] = percentile (times.durations, 0.5);
    state.counters["p99_us"] = percentile (times.durations, 0.99);
    state.counters["p999_us"] = percentile (times.durations, 0.999);
    state.counters["max_us"] = percentile (times.durations, 1.0);
    state.counters["p999_pct_of_period"] = percentile (times.durations, 0.999) / periodUs * 100.0;
    state.counters["late_p999_us"] = percentile (times.lateness, 0.999);
    state.counters["realtime"] = times.realtimeGranted ? 1.0 : 0.0;
}
BENCHMARK (BM_ProcessBlockWhileExporting)->ArgNames ({ "export", "rt" })
    ->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 2, 1 })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
