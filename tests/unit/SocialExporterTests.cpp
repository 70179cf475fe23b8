/*
 * Exercises the social-video exporter end to end: helpers write synthetic WAV files, build a fixed
 * four-scene visual session and shrunken export presets, run a queue through a SocialExporter
 * until its worker stops, and then inspect the written MP4 files with ffmpeg and ffprobe through
 * the mftest helpers. The tests read the exporter's status as a small state machine: 0 idle, 1
 * queued, 2 rendering, 3 all done, 4 cancelled and 5 failed, with progress spread evenly over the
 * jobs of the queue. Later tests read /proc and getrusage to check the priority of the export's
 * threads and how much processor time stopping costs.
 */
#include "AudioTestFiles.h"
#include "MFTestMedia.h"

#include "media/ExportPipeline.h"
#include "media/SocialExporter.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

using namespace auralumen;
using mftest::probe;
using mftest::probedStream;
using mftest::runTool;

namespace
{

using Signal = std::function<float (int channel, double seconds)>;

// A kick-like thump twice a second over a quiet tone: something for the analyser to follow.
float beatSignal (int channel, double seconds)
{
    // Position inside the current half-second beat, so the thump restarts at 0, 0.5, 1.0 s and so
    // on.
    const double beat = std::fmod (seconds, 0.5);
    // A 60 Hz burst that decays with exp(-30 t): at 0.1 s into a beat it is down to about exp(-3),
    // roughly 0.05, so each beat is a short, sharp attack.
    const double thump = std::exp (-beat * 30.0) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * beat);
    // Channel 0 carries 440 Hz and every other channel 550 Hz, so a stereo file has channels that
    // differ and a mix-up of channels would show.
    const double tone = 0.15 * std::sin (juce::MathConstants<double>::twoPi * (channel == 0 ? 440.0 : 550.0) * seconds);
    return (float) (0.6 * thump + tone);
}

bool writeSignal (const juce::File& file, double seconds, double rate, int channels, const Signal& signal)
{
    // The length is rounded to whole frames; for example, 0.5 s at 48000 Hz gives 24000 frames.
    const int length = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, length);

    // Each sample is computed at time i / rate, so the signal is the same in seconds whatever the
    // sample rate.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, signal (c, i / rate));

    return testfiles::writeWav (file, buffer, rate);
}

// The same session is built for every test, so outputs depend only on the job and the exporter's
// settings.
VisualSession makeSession()
{
    VisualSession session;
    session.seed = 0x5eed1234;
    session.sessionId = 77;
    session.durationBeats = 8.0;
    session.style = "NEON PULSE";

    // Four scenes of 2 beats each, starting at beats 0, 2, 4 and 6, exactly cover the session's 8
    // beats; palettes come out as 0, 3, 6 and 9.
    for (int i = 0; i < 4; ++i)
    {
        Scene scene;
        scene.identity = 1000 + (std::uint64_t) i;
        scene.startBeat = 2.0 * i;
        scene.durationBeats = 2.0;
        scene.scene = (std::uint8_t) i;
        scene.palette = i * 3;
        session.scenes.push_back (scene);
    }

    session.controls.effects = 0.8f;
    session.controls.chaos = 0.6f;
    return session;
}

// The default preset of a shape at a tenth of its size, so tests stay quick.
ExportPreset smallPreset (std::uint8_t kind, int fps = 30)
{
    // Integer division shrinks both sides; odd results are possible and are passed to the exporter
    // as they are.
    auto preset = makeExportPreset (kind, 0);
    preset.width /= 10;
    preset.height /= 10;
    preset.fps = fps;
    return preset;
}

// Kind 2 at a tenth of its size is the default shape; the 2,000,000 bit rate keeps the small test
// files quick to encode.
ExportJob makeJob (const juce::File& audio, const juce::File& output, ExportPreset preset = smallPreset (2))
{
    ExportJob job;
    job.audioFile = audio.getFullPathName();
    job.outputFile = output.getFullPathName();
    job.preset = preset;
    job.videoBitRate = 2000000;
    return job;
}

// Polls every 2 ms; false means the worker was still running after the time-out, which the callers
// treat as a failed assertion.
bool waitUntilFinished (const SocialExporter& exporter, int timeoutMs = 120000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (exporter.isRunning())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

// ffprobe reports its numbers as JSON strings, so the value goes through text before it becomes a
// double.
double numberOf (const juce::var& object, const char* key)
{
    return object[key].toString().getDoubleValue();
}

// Decodes every stream into ffmpeg's null muxer with only errors logged; the file passes only if
// ffmpeg succeeds and prints no error text at all.
bool decodesCleanly (const juce::File& file)
{
    juce::String errors;
    return runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-f", "null", "-" }, &errors)
           && errors.trim().isEmpty();
}

/** The file's audio decoded to interleaved stereo floats at its own rate. */
std::vector<float> decodedAudio (const juce::File& file, const juce::File& raw)
{
    // Stays empty when ffmpeg fails, so callers' size assertions catch a failed decode.
    std::vector<float> samples;

    // The first audio stream is written as raw little-endian 32-bit floats and forced to two
    // channels, so index 2n is left and 2n + 1 is right.
    if (! mftest::runFfmpeg ({ "-i", file.getFullPathName(), "-map", "0:a:0", "-f", "f32le", "-ac", "2", raw.getFullPathName() }))
        return samples;

    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    // Any trailing bytes short of a whole float are dropped by the integer division.
    samples.resize (data.getSize() / sizeof (float));
    std::memcpy (samples.data(), data.getData(), samples.size() * sizeof (float));
    return samples;
}

// The stream is copied, not decoded, into the md5 muxer, so two digests match only when the coded
// packets are identical.
juce::String streamDigest (const juce::File& file, const char* stream)
{
    juce::String output;
    runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-map", juce::String ("0:") + stream,
               "-c", "copy", "-f", "md5", "-" }, &output);
    return output.trim();
}

class SocialExporterTest : public ::testing::Test
{
protected:
    // Writes the file and records a failed write as a test failure but still returns the file, so
    // the test goes on and reports what follows.
    juce::File audioFile (const juce::String& name, double seconds, double rate = 48000.0, int channels = 2,
                          const Signal& signal = beatSignal)
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (writeSignal (file, seconds, rate, channels, signal));
        return file;
    }

    /** Runs one queue to its end; the final status. */
    ExportStatus exportQueue (std::vector<ExportJob> jobs, const juce::String& video = {}, int renderThreads = -1)
    {
        // A fresh exporter per queue, so no state carries over between calls; its destructor runs
        // after the status is read.
        SocialExporter exporter;

        // A negative count leaves the exporter's own choice of drawing threads in place.
        if (renderThreads >= 0)
            exporter.setRenderThreadCount (renderThreads);

        // An empty string means the queue was accepted; any other text is the refusal and is
        // printed with the failure.
        const auto refusal = exporter.start (std::move (jobs), makeSession(), video);
        EXPECT_TRUE (refusal.isEmpty()) << refusal;
        EXPECT_TRUE (waitUntilFinished (exporter));
        return exporter.getStatus();
    }

    // Every file a test writes goes into this temporary folder.
    mftest::TempFolder folder { "auralumen-social-export" };
};

} // namespace

//==============================================================================
TEST_F (SocialExporterTest, StartsIdleAndRefusesQueuesItCannotMake)
{
    // Half a second of audio is enough here, because no refused queue may render anything.
    const auto audio = audioFile ("song.wav", 0.5);
    const auto out = [this] (const char* name) { return folder.file (name); };
    // A foreign file, a folder with an .mp4 name and a folder whose name contains a dot set up the
    // existing-target and extension cases below.
    folder.file ("taken.mp4").replaceWithText ("not mine");
    folder.file ("a folder.mp4").createDirectory();
    folder.file ("clips.final").createDirectory();

    // A frame rate of 29 is used as a preset that the exporter must reject as invalid.
    auto badPreset = smallPreset (0);
    badPreset.fps = 29;

    VisualSession invalidSession = makeSession();
    invalidSession.scenes.clear();

    struct Refusal
    {
        const char* what;
        std::vector<ExportJob> jobs;
        VisualSession session;
        juce::String expected;
    };

    // Several cases put this valid job first, to show that a fault in any job of the queue refuses
    // the whole queue.
    const auto good = makeJob (audio, out ("good.mp4"));
    // Each refusal gives the exact message start must return; the missing-audio messages end with
    // the offending path, which is empty for an empty path.
    const std::vector<Refusal> refusals {
        { "no jobs", {}, makeSession(), "Select at least one export target." },
        { "invalid session", { good }, invalidSession, "The visual session is invalid." },
        { "second audio missing", { good, makeJob (out ("gone.wav"), out ("b.mp4")) }, makeSession(),
          "The export audio source is missing: " + out ("gone.wav").getFullPathName() },
        { "audio is a folder", { makeJob (folder.folder, out ("b.mp4")) }, makeSession(),
          "The export audio source is missing: " + folder.folder.getFullPathName() },
        { "empty audio path", { makeJob (juce::File(), out ("b.mp4")) }, makeSession(), "The export audio source is missing: " },
        { "invalid preset", { makeJob (audio, out ("b.mp4"), badPreset) }, makeSession(), "An export profile is invalid." },
        { "mov", { makeJob (audio, out ("b.mov")) }, makeSession(), "Social export destinations must use the .mp4 extension." },
        { "dot only in the folder", { makeJob (audio, out ("clips.final").getChildFile ("video")) }, makeSession(),
          "Social export destinations must use the .mp4 extension." },
        { "existing file", { good, makeJob (audio, out ("taken.mp4")) }, makeSession(),
          "An export file already exists: " + out ("taken.mp4").getFullPathName() },
        { "existing folder", { makeJob (audio, out ("a folder.mp4")) }, makeSession(),
          "An export file already exists: " + out ("a folder.mp4").getFullPathName() },
    };

    // One exporter takes every attempt in turn, so each refusal must also leave it ready to accept
    // the next one.
    SocialExporter exporter;

    for (const auto& r : refusals)
    {
        EXPECT_EQ (exporter.start (r.jobs, r.session, {}), r.expected) << r.what;
        const auto status = exporter.getStatus();
        // A refused start must not touch the status: the state stays idle (0), with no jobs and no
        // message.
        EXPECT_EQ (status.state, 0) << r.what;
        EXPECT_EQ (status.jobCount, 0) << r.what;
        EXPECT_TRUE (status.message.isEmpty()) << r.what;
        EXPECT_FALSE (exporter.isRunning()) << r.what;
    }

    // Even with the valid job first, a refused queue neither overwrites the existing file nor
    // creates the good job's output.
    EXPECT_EQ (folder.file ("taken.mp4").loadFileAsString(), "not mine");
    EXPECT_FALSE (out ("good.mp4").exists());
}

TEST_F (SocialExporterTest, AcceptsUpperCaseMp4AndRefusesASecondStartWhileRunning)
{
    const auto audio = audioFile ("song.wav", 2.0);
    SocialExporter exporter;
    // Zero drawing threads is passed here to check that such a setting still renders both jobs.
    exporter.setRenderThreadCount (0);

    // Upper-case and mixed-case extensions are accepted, since the extension check ignores case.
    ASSERT_EQ (exporter.start ({ makeJob (audio, folder.file ("one.MP4")), makeJob (audio, folder.file ("two.Mp4")) },
                               makeSession(), {}), "");
    // While the worker is busy, a second start is refused with its own message and its output is
    // never created.
    EXPECT_EQ (exporter.start ({ makeJob (audio, folder.file ("three.mp4")) }, makeSession(), {}),
               "An Auralumen export is already running.");

    ASSERT_TRUE (waitUntilFinished (exporter));
    auto status = exporter.getStatus();
    // After completion, jobIndex equals jobCount (2), one past the last job, and progress is
    // exactly 1.
    EXPECT_EQ (status.state, 3);
    EXPECT_EQ (status.progress, 1.0f);
    EXPECT_EQ (status.jobIndex, 2);
    EXPECT_EQ (status.jobCount, 2);
    EXPECT_EQ (status.message, "All selected social exports completed.");
    EXPECT_TRUE (status.detail.isEmpty());
    EXPECT_TRUE (decodesCleanly (folder.file ("one.MP4")));
    EXPECT_TRUE (decodesCleanly (folder.file ("two.Mp4")));
    EXPECT_FALSE (folder.file ("three.mp4").exists());

    // A new queue after the end is accepted and shows as queued.
    ASSERT_EQ (exporter.start ({ makeJob (audio, folder.file ("three.mp4")) }, makeSession(), {}), "");
    status = exporter.getStatus();
    // The worker may already have moved past queued before this read, so a later state also
    // passes.
    EXPECT_TRUE ((status.state == 1 && status.message == "Export queued." && status.jobCount == 1 && status.progress == 0.0f)
                 || status.state >= 2);
    ASSERT_TRUE (waitUntilFinished (exporter));
    EXPECT_EQ (exporter.getStatus().state, 3);
}

//==============================================================================
struct ShapeCase
{
    // Which default preset shape to shrink, passed to makeExportPreset.
    std::uint8_t kind;
    int fps;
    // The WAV file's sample rate, which may be fractional.
    double sourceRate;
    // The AAC sample rate the output must have: 44100 and 48000 are kept, and other rates become
    // 48000 in these cases.
    int expectedRate;
};

class SocialExporterShapes : public SocialExporterTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P (SocialExporterShapes, WritesTheShapeRateAndRangeThatWereAskedFor)
{
    const auto c = GetParam();
    // 1.5 s of source, from which 0.9 s starting at 0.25 s is exported, so the range lies wholly
    // inside the file.
    const auto audio = audioFile ("song.wav", 1.5, c.sourceRate);
    const auto output = folder.file ("out.mp4");

    auto job = makeJob (audio, output, smallPreset (c.kind, c.fps));
    job.startSeconds = 0.25;
    job.lengthSeconds = 0.9;
    const auto status = exportQueue ({ job });
    ASSERT_EQ (status.state, 3) << status.message;

    const auto info = probe (output, true);
    const auto v = probedStream (info, "video");
    const auto a = probedStream (info, "audio");
    ASSERT_TRUE (v.isObject() && a.isObject());

    EXPECT_EQ (v["codec_name"].toString(), "h264");
    EXPECT_EQ ((int) v["width"], job.preset.width);
    EXPECT_EQ ((int) v["height"], job.preset.height);
    EXPECT_EQ (v["field_order"].toString(), "progressive");
    EXPECT_EQ (v["sample_aspect_ratio"].toString(), "1:1");
    EXPECT_EQ (v["r_frame_rate"].toString(), juce::String (c.fps) + "/1");
    // The frame count rounds up and is at least one: 0.9 s at 24 fps is 21.6, giving 22 frames; at
    // 30 fps 27, at 60 fps 54.
    EXPECT_EQ (v["nb_read_frames"].toString().getIntValue(), std::max (1, (int) std::ceil (c.fps * 0.9)));

    EXPECT_EQ (a["codec_name"].toString(), "aac");
    EXPECT_EQ (a["profile"].toString(), "LC");
    EXPECT_EQ ((int) a["channels"], 2);
    EXPECT_EQ (a["sample_rate"].toString().getIntValue(), c.expectedRate);
    // The 0.03 s tolerance allows for AAC frame padding at the ends.
    EXPECT_NEAR (numberOf (a, "duration"), 0.9, 0.03);

    EXPECT_TRUE (decodesCleanly (output));
}

// The cases cover all three shapes, frame rates from 24 to 60, and a 44100.4 Hz source, which is
// expected to come out at 44100.
INSTANTIATE_TEST_SUITE_P (Export, SocialExporterShapes,
                          ::testing::Values (ShapeCase { 0, 24, 44100.0, 44100 },
                                             ShapeCase { 1, 25, 48000.0, 48000 },
                                             ShapeCase { 2, 30, 96000.0, 48000 },
                                             ShapeCase { 0, 50, 22050.0, 48000 },
                                             ShapeCase { 1, 60, 44100.0, 44100 },
                                             ShapeCase { 2, 30, 44100.4, 44100 }),
                          [] (const auto& testInfo)
                          {
                              // Names are built from kind, fps and the rate in tenths of a hertz,
                              // so 44100 and 44100.4 give the distinct names ...441000deciHz and
                              // ...441004deciHz.
                              const auto& p = testInfo.param;
                              return "kind" + std::to_string (p.kind) + "at" + std::to_string (p.fps) + "fps"
                                   + std::to_string ((int) std::lround (p.sourceRate * 10)) + "deciHz";
                          });

//==============================================================================
TEST_F (SocialExporterTest, AMonoSourceGivesTwoEqualChannels)
{
    // One second of mono at 44100 Hz; since 44100 is kept, the decoded stereo output holds about
    // 88200 floats, well over the 40000 asserted.
    const auto audio = audioFile ("mono.wav", 1.0, 44100.0, 1);
    const auto output = folder.file ("mono.mp4");
    ASSERT_EQ (exportQueue ({ makeJob (audio, output) }).state, 3);

    const auto samples = decodedAudio (output, folder.file ("mono.raw"));
    ASSERT_GT (samples.size(), 40000u);

    double energy = 0, difference = 0;

    // Walks the interleaved frames in pairs: energy comes from the left sample only, difference
    // from left minus right.
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
    {
        energy += (double) samples[i] * samples[i];
        difference += (double) (samples[i] - samples[i + 1]) * (samples[i] - samples[i + 1]);
    }

    // Mean power per frame must be clearly above silence, so the comparison below cannot pass on
    // an empty signal.
    EXPECT_GT (energy / (double) (samples.size() / 2), 0.005);
    // AAC codes the two channels apart, so they differ by its coding noise only.
    EXPECT_LT (difference, energy * 0.05);
}

TEST_F (SocialExporterTest, ARangePastTheEndStopsAtTheEndAndOneBeyondItFails)
{
    const auto audio = audioFile ("short.wav", 1.0);

    // The file is 1.0 s long; starting at 0.6 s leaves 0.4 s, which at 30 fps is 12 frames and
    // about 0.4 s of audio, whatever length was asked for.
    auto past = makeJob (audio, folder.file ("past.mp4"), smallPreset (1, 30));
    past.startSeconds = 0.6;
    past.lengthSeconds = 5.0;
    ASSERT_EQ (exportQueue ({ past }).state, 3);

    const auto info = probe (folder.file ("past.mp4"), true);
    EXPECT_EQ (probedStream (info, "video")["nb_read_frames"].toString().getIntValue(), 12);
    EXPECT_NEAR (numberOf (probedStream (info, "audio"), "duration"), 0.4, 0.03);

    // 0.01 s still makes one frame.
    auto tiny = makeJob (audio, folder.file ("tiny.mp4"), smallPreset (1, 30));
    tiny.startSeconds = 0.5;
    tiny.lengthSeconds = 0.01;
    ASSERT_EQ (exportQueue ({ tiny }).state, 3);
    EXPECT_EQ (probedStream (probe (folder.file ("tiny.mp4"), true), "video")["nb_read_frames"].toString().getIntValue(), 1);

    // Starting at 1.5 s lies beyond the 1.0 s file, so nothing is left to export and the job fails
    // with state 5.
    auto beyond = makeJob (audio, folder.file ("beyond.mp4"));
    beyond.startSeconds = 1.5;
    const auto status = exportQueue ({ beyond });
    EXPECT_EQ (status.state, 5);
    EXPECT_EQ (status.message, "The selected audio range is empty.");
    // The failure names the output that was being made, and that file is not left behind.
    EXPECT_EQ (status.detail, folder.file ("beyond.mp4").getFullPathName());
    EXPECT_FALSE (folder.file ("beyond.mp4").exists());
}

//==============================================================================
namespace
{
// Quiet everywhere except a loud stretch from loudFrom for loudLength seconds.
Signal loudSection (double loudFrom, double loudLength)
{
    // The lambda captures both bounds by value, so the Signal outlives this call.
    return [=] (int, double s)
    {
        // Levels 0.8 and 0.02 differ by a factor of 40, so any loudness measure finds the loud
        // stretch.
        const double level = (s >= loudFrom && s < loudFrom + loudLength) ? 0.8 : 0.02;
        return (float) (level * std::sin (juce::MathConstants<double>::twoPi * 220.0 * s));
    };
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader is created over a released stream; passing true tells JUCE the reader deletes
    // that stream, so nothing else owns it.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
} // namespace

TEST_F (SocialExporterTest, TheHighlightStartsAtTheLoudSection)
{
    struct Case { double fileSeconds, loudFrom, loudLength, wanted, expected; };

    // The fields are file length, loud start, loud length, wanted length and expected start; the
    // third case would start at 17 s but is held to 20 - 5 = 15 s.
    for (const auto& c : { Case { 20.0, 12.0, 4.0, 4.0, 12.0 },
                           Case { 20.0, 3.5, 2.0, 2.0, 3.5 },
                           Case { 20.0, 17.0, 3.0, 5.0, 15.0 },     // never later than the end less the length
                           Case { 10.0, 4.0, 2.0, 0.0, 0.0 },       // no length: the start of the file
                           Case { 10.0, 4.0, 2.0, 10.0, 0.0 } })    // the whole file
    {
        // Mono at 22050 Hz keeps the twenty-second files small and the search quick.
        const auto file = audioFile ("loud.wav", c.fileSeconds, 22050.0, 1, loudSection (c.loudFrom, c.loudLength));
        auto reader = openReader (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_DOUBLE_EQ (findHighlightStart (*reader, c.wanted), c.expected) << c.loudFrom << " " << c.wanted;
    }

    // Equal scores give the earlier start: silence everywhere gives 0.
    const auto silent = audioFile ("silent.wav", 8.0, 22050.0, 1, [] (int, double) { return 0.0f; });
    // A silent file scores the same everywhere, and the earliest start, 0, wins.
    EXPECT_DOUBLE_EQ (findHighlightStart (*openReader (silent), 2.0), 0.0);

    // A stop request ends the search with the start of the file.
    int checks = 0;
    const auto loud = audioFile ("loud2.wav", 20.0, 22050.0, 1, loudSection (12.0, 4.0));
    // The stop callback returns false three times and true on the fourth call, after which the
    // search must stop at once and return 0.
    EXPECT_DOUBLE_EQ (findHighlightStart (*openReader (loud), 4.0, [&] { return ++checks > 3; }), 0.0);
    // Exactly four calls shows the search checks for a stop between steps and makes no further
    // call once told to stop.
    EXPECT_EQ (checks, 4);
}

TEST_F (SocialExporterTest, AHighlightExportBeginsWithTheLoudSection)
{
    // 12 s of stereo at 44100 Hz with the loud stretch from 7 s to 9 s, which is exactly the 2 s
    // highlight length asked for.
    const auto audio = audioFile ("loud.wav", 12.0, 44100.0, 2, loudSection (7.0, 2.0));
    const auto output = folder.file ("highlight.mp4");

    auto job = makeJob (audio, output, smallPreset (0, 24));
    job.autoHighlight = true;
    job.lengthSeconds = 2.0;
    ASSERT_EQ (exportQueue ({ job }).state, 3);

    const auto samples = decodedAudio (output, folder.file ("h.raw"));
    // Two seconds of stereo at 44100 Hz is 176400 floats, so 160000 leaves room for padding while
    // proving nearly the whole range was decoded.
    ASSERT_GT (samples.size(), (size_t) 2 * 80000);

    // Indices are doubled because samples are interleaved; both channels of each frame go into the
    // mean.
    auto rms = [&] (double from, double to)
    {
        double sum = 0;
        const auto a = (size_t) (from * 44100) * 2, b = (size_t) (to * 44100) * 2;
        for (size_t i = a; i < b; ++i)
            sum += (double) samples[i] * samples[i];
        return std::sqrt (sum / (double) (b - a));
    };

    // A 0.8-amplitude sine has an RMS of about 0.57, while the quiet part is about 0.014, so 0.4
    // holds only if the export begins at the loud stretch.
    EXPECT_GT (rms (0.1, 1.9), 0.4);
    EXPECT_NEAR (numberOf (probedStream (probe (output), "audio"), "duration"), 2.0, 0.03);
}

//==============================================================================
TEST_F (SocialExporterTest, ProgressRisesToOneOverTheWholeQueue)
{
    const auto audio = audioFile ("song.wav", 1.0);
    SocialExporter exporter;
    ASSERT_EQ (exporter.start ({ makeJob (audio, folder.file ("a.mp4")), makeJob (audio, folder.file ("b.mp4")) },
                               makeSession(), {}), "");

    // Statuses are sampled every 0.3 ms while the worker runs, and once more after it has ended.
    std::vector<ExportStatus> seen;

    while (exporter.isRunning())
    {
        seen.push_back (exporter.getStatus());
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    seen.push_back (exporter.getStatus());

    float last = 0.0f;
    bool sawSecondJob = false;

    for (const auto& s : seen)
    {
        // Progress may never fall from one sample to the next, across job boundaries as well.
        EXPECT_GE (s.progress, last);
        last = s.progress;

        if (s.state == 2)
        {
            const auto name = s.jobIndex == 0 ? "a.mp4" : "b.mp4";
            EXPECT_EQ (s.message, juce::String ("Rendering ") + name);
            EXPECT_EQ (s.detail, folder.file (name).getFullPathName());
            EXPECT_EQ (s.jobCount, 2);
            // With two jobs, each takes half the range: job 0 reports progress in (0, 0.5] and job
            // 1 in (0.5, 1.0].
            EXPECT_GT (s.progress, s.jobIndex * 0.5f);
            EXPECT_LE (s.progress, (s.jobIndex + 1) * 0.5f);
            sawSecondJob = sawSecondJob || s.jobIndex == 1;
        }
    }

    // The second job must have been seen rendering, so the queue ran beyond its first job.
    EXPECT_TRUE (sawSecondJob);
    EXPECT_EQ (seen.back().state, 3);
    EXPECT_EQ (seen.back().progress, 1.0f);
}

TEST_F (SocialExporterTest, AFailedJobStopsTheQueueAndLeavesEarlierFiles)
{
    const auto audio = audioFile ("song.wav", 0.5);
    const auto notAudio = folder.file ("notes.wav");
    // A text file with a .wav name exists, so start accepts it; the failure appears only when its
    // job runs.
    notAudio.replaceWithText ("these are not samples");

    const auto status = exportQueue ({ makeJob (audio, folder.file ("1.mp4")),
                                       makeJob (notAudio, folder.file ("2.mp4")),
                                       makeJob (audio, folder.file ("3.mp4")) });

    // The second job fails, progress is reset to 0, the first output stays complete, and the third
    // job never starts.
    EXPECT_EQ (status.state, 5);
    EXPECT_EQ (status.progress, 0.0f);
    EXPECT_EQ (status.jobIndex, 1);
    EXPECT_EQ (status.jobCount, 3);
    EXPECT_EQ (status.message, "The selected export audio format could not be decoded.");
    EXPECT_EQ (status.detail, folder.file ("2.mp4").getFullPathName());
    EXPECT_TRUE (decodesCleanly (folder.file ("1.mp4")));
    EXPECT_FALSE (folder.file ("2.mp4").exists());
    EXPECT_FALSE (folder.file ("3.mp4").exists());
}

TEST_F (SocialExporterTest, AFailedJobNeverDeletesAFileItDidNotMake)
{
    const auto audio = audioFile ("song.wav", 0.5);
    const auto shared = folder.file ("same name.mp4");

    // Both jobs are accepted (nothing exists yet); the second must not replace or delete the first's file.
    const auto status = exportQueue ({ makeJob (audio, shared), makeJob (audio, shared, smallPreset (1)) });

    EXPECT_EQ (status.state, 5);
    EXPECT_EQ (status.jobIndex, 1);
    EXPECT_EQ (status.message, "An export file already exists: " + shared.getFullPathName());
    ASSERT_TRUE (shared.existsAsFile());
    // The remaining file still has the first job's width (kind 2), so the second job, of kind 1,
    // neither replaced it nor removed it.
    EXPECT_EQ ((int) probedStream (probe (shared), "video")["width"], smallPreset (2).width);
    EXPECT_TRUE (decodesCleanly (shared));
}

TEST_F (SocialExporterTest, CancellingAtRandomFramesLeavesNoPartialFile)
{
    const auto audio = audioFile ("song.wav", 1.0);
    // A fixed seed makes the cancel points the same on every run.
    std::mt19937 random (20261213);

    for (int trial = 0; trial < 5; ++trial)
    {
        const auto trialFolder = folder.folder.getChildFile ("trial" + juce::String (trial));
        const std::vector<juce::File> outputs { trialFolder.getChildFile ("a.mp4"), trialFolder.getChildFile ("b.mp4"),
                                                trialFolder.getChildFile ("c.mp4") };
        // Progress at which to cancel, somewhere over the three jobs, so the cancel lands in
        // different jobs from trial to trial.
        const float stopAt = std::uniform_real_distribution<float> (0.02f, 0.95f) (random);

        SocialExporter exporter;
        // Cycles through 0, 1 and 2 drawing threads.
        exporter.setRenderThreadCount (trial % 3);
        ASSERT_EQ (exporter.start ({ makeJob (audio, outputs[0]), makeJob (audio, outputs[1]), makeJob (audio, outputs[2]) },
                                   makeSession(), {}), "");

        // Stops waiting early if the queue ends on its own before reaching the cancel point.
        while (exporter.isRunning() && exporter.getStatus().progress < stopAt)
            std::this_thread::sleep_for (std::chrono::microseconds (200));

        exporter.signalThreadShouldExit();
        ASSERT_TRUE (waitUntilFinished (exporter));

        const auto status = exporter.getStatus();

        if (status.state == 3)
            continue;   // finished before the request arrived

        EXPECT_EQ (status.state, 4) << status.message;
        EXPECT_EQ (status.message, "Export cancelled.");
        // A cancelled queue reports progress 0, like a failed one.
        EXPECT_EQ (status.progress, 0.0f);
        EXPECT_EQ (status.jobCount, 3);
        ASSERT_LT (status.jobIndex, 3);
        // The detail is either empty or names the output of the job that was cut off.
        EXPECT_TRUE (status.detail.isEmpty() || status.detail == outputs[(size_t) status.jobIndex].getFullPathName());

        for (int i = 0; i < 3; ++i)
        {
            // Jobs before the cut-off one must be complete, playable files; the cut-off job and
            // later ones must leave no file at all.
            if (i < status.jobIndex)
                EXPECT_TRUE (decodesCleanly (outputs[(size_t) i])) << trial << " " << i;
            else
                EXPECT_FALSE (outputs[(size_t) i].exists()) << trial << " " << i;
        }
    }
}

TEST_F (SocialExporterTest, ClosingDuringAJobStopsTheWorkerAndRemovesItsFile)
{
    // 30 s of source at 44100 Hz gives the second job room to choose a 20 s highlight.
    const auto audio = audioFile ("long.wav", 30.0, 44100.0);
    const auto first = folder.file ("first.mp4");
    const auto second = folder.file ("second.mp4");

    auto shortJob = makeJob (audio, first);
    shortJob.lengthSeconds = 0.3;
    // At 60 fps over 20 s the long job has 1200 frames to draw, so it is still running when the
    // exporter is destroyed.
    auto longJob = makeJob (audio, second, smallPreset (0, 60));
    longJob.autoHighlight = true;
    longJob.lengthSeconds = 20.0;

    auto exporter = std::make_unique<SocialExporter>();
    ASSERT_EQ (exporter->start ({ shortJob, longJob }, makeSession(), {}), "");

    // Progress above 0.55 in job 1 means the second job, whose share starts at 0.5, has begun
    // rendering, past its highlight search.
    while (exporter->isRunning() && ! (exporter->getStatus().jobIndex == 1 && exporter->getStatus().progress > 0.55f))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_TRUE (exporter->isRunning());
    const auto before = std::chrono::steady_clock::now();
    // Destroying the exporter has to stop its worker; the 10 s bound checks that it ends promptly
    // rather than finishing the job.
    exporter.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (10));

    // The completed first output survives, while the second job's partial file is removed.
    EXPECT_TRUE (decodesCleanly (first));
    EXPECT_FALSE (second.exists());
}

//==============================================================================
namespace
{

struct ThreadScheduling
{
    // The kernel's scheduling policy number, compared below with SCHED_IDLE.
    int policy = 0;
    int nice = 0;
    // Counted in clock ticks, as /proc reports them.
    long processorTicks = 0;   // user and system time so far
};

/** The process's threads and how each is scheduled, from /proc (threads that end meanwhile are left out). */
std::map<int, ThreadScheduling> threadsOfThisProcess()
{
    std::map<int, ThreadScheduling> threads;

    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // The command name in parentheses may itself contain spaces or ')', so the fields are
        // split only after the last ')'.
        const int close = stat.lastIndexOfChar (')');

        if (close < 0)
            continue;

        // Fields from the state on (field 3): user and system time are fields 14 and 15, nice
        // is field 19, the scheduling policy field 41.
        const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1).trim(), " ", {});

        // Token i after the ')' is field i + 3: fields 14 and 15 are tokens 11 and 12, field 19 is
        // token 16, and field 41 is token 38, so at least 39 tokens are needed.
        if (fields.size() > 38)
            threads[entry.getFileName().getIntValue()] = { fields[38].getIntValue(), fields[16].getIntValue(),
                                                           (long) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) };
    }

    return threads;
}

/** The processor time that this process's threads, ended ones included, have had so far. It
    measures what stopping an export costs whatever the machine's load stretches it to in time. */
double processorSecondsOfThisProcess()
{
    // RUSAGE_SELF sums all threads of the process, including ones that have already ended.
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/** Waits until the threads started since `before` have had this much processor time between
    them, which an export has only once it is at work on its job, past its start. False if the
    export ends first or after a minute. */
bool waitUntilTheExportHasWorked (const SocialExporter& exporter, const std::map<int, ThreadScheduling>& before, int milliseconds)
{
    // Converts milliseconds to clock ticks; with 100 ticks per second, 300 ms becomes 30 ticks.
    const auto ticks = (long) milliseconds * sysconf (_SC_CLK_TCK) / 1000;
    const auto until = juce::Time::getMillisecondCounter() + 60000;

    while (exporter.isRunning() && juce::Time::getMillisecondCounter() < until)
    {
        long worked = 0;

        // Only threads absent from the earlier snapshot count, so threads that existed before the
        // export add nothing.
        for (const auto& [tid, thread] : threadsOfThisProcess())
            if (before.count (tid) == 0)
                worked += thread.processorTicks;

        if (worked >= ticks)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return false;
}

} // namespace

// The exporter runs inside a host next to live audio: every thread that an export starts (the
// worker, the frame drawing, the encoder's and the decoder's threads) runs below normal priority.
TEST_F (SocialExporterTest, EveryExportThreadRunsBelowNormalPriority)
{
    // ThreadSanitizer starts a helper thread of its own with the process's first new thread;
    // start one here so that only the export's threads are new below.
    std::thread ([] {}).join();
    // The snapshot is taken before ffmpeg runs and before the exporter exists, so every thread
    // missing from it was started afterwards.
    const auto before = threadsOfThisProcess();
    const auto video = folder.file ("clip.mp4");
    // A 2 s test pattern, so the job also runs a decoder for the background video and that
    // decoder's threads are checked too.
    ASSERT_TRUE (mftest::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", video.getFullPathName() }));

    const auto audio = audioFile ("song.wav", 6.0);
    auto job = makeJob (audio, folder.file ("out.mp4"), smallPreset (0));
    // Four times the tenth-size preset, 0.4 of the default, gives the encoder enough work to start
    // its threads.
    job.preset.width *= 4;
    job.preset.height *= 4;

    SocialExporter exporter;
    // Two drawing threads and two encoder threads, counted in the threshold on started threads
    // below.
    exporter.setRenderThreadCount (2);
    exporter.setEncoderThreadCount (2);
    ASSERT_EQ (exporter.start ({ job }, makeSession(), video.getFullPathName()), "");

    const auto until = juce::Time::getMillisecondCounter() + 60000;

    // Waits until rendering has begun, when the drawing, encoding and decoding threads all exist.
    while (exporter.getStatus().state < 2 && exporter.isRunning() && juce::Time::getMillisecondCounter() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // The threads are read while the export runs, because threads that end before this read would
    // be missed.
    const auto during = threadsOfThisProcess();
    const auto statusDuring = exporter.getStatus();

    // The rest of the export is no concern here: it is stopped rather than waited for, which
    // under a sanitizer on a busy machine would take minutes.
    exporter.signalThreadShouldExit();
    ASSERT_TRUE (waitUntilFinished (exporter));
    // Asserted only after the worker has stopped, so an early return never leaves the export
    // running.
    ASSERT_EQ (statusDuring.state, 2) << statusDuring.message;

    int started = 0;

    for (const auto& [tid, scheduling] : during)
    {
        if (before.count (tid) != 0)
            continue;

        ++started;
        // A thread counts as below normal priority if its nice value is positive or its policy is
        // SCHED_IDLE.
        EXPECT_TRUE (scheduling.nice > 0 || scheduling.policy == SCHED_IDLE)
            << "thread " << tid << ": nice " << scheduling.nice << ", policy " << scheduling.policy;
    }

    // The worker, two drawing threads, the encoder's two and its converter and encoding threads at least.
    EXPECT_GE (started, 7);

    // The test's own thread keeps its priority.
    const auto self = threadsOfThisProcess()[(int) syscall (SYS_gettid)];
    // Lowering the export's priority must not have changed the calling thread's nice value or
    // policy.
    EXPECT_EQ (self.nice, before.at ((int) syscall (SYS_gettid)).nice);
    EXPECT_NE (self.policy, SCHED_IDLE);
}

//==============================================================================
// libx264 under a bit-rate cap on several threads does not repeat itself bit for bit, even from
// identical pictures; so the decoded frames are compared against the encoder's noise, which is far
// below the change from one frame to the next that a frame drawn out of turn would show.
TEST_F (SocialExporterTest, FramesDrawnOnSeveralThreadsMatchOneThread)
{
    const auto audio = audioFile ("song.wav", 1.5);
    // 1.5 s at 30 fps gives the 45 frames asserted below.
    auto job = makeJob (audio, folder.file ("one.mp4"), smallPreset (2, 30));
    // The higher bit rate keeps the encoder's noise small next to the change between neighbouring
    // frames.
    job.videoBitRate = 8000000;
    // The same job runs once with no extra drawing threads and once with five, into two different
    // files.
    ASSERT_EQ (exportQueue ({ job }, {}, 0).state, 3);

    job.outputFile = folder.file ("many.mp4").getFullPathName();
    ASSERT_EQ (exportQueue ({ job }, {}, 5).state, 3);

    const auto width = job.preset.width, height = job.preset.height;
    const auto one = mftest::referenceFrames (folder.file ("one.mp4"), folder.file ("one.raw"), width, height);
    const auto many = mftest::referenceFrames (folder.file ("many.mp4"), folder.file ("many.raw"), width, height);
    ASSERT_EQ (one.size(), 45u);
    ASSERT_EQ (many.size(), one.size());

    double worstSame = 0, smallestNeighbour = 1.0e9;

    for (size_t f = 0; f < one.size(); ++f)
    {
        // worstSame is the largest difference between matching frames; smallestNeighbour, the
        // smallest change between consecutive frames of the single-thread file.
        worstSame = std::max (worstSame, one[f].meanDifference (many[f]));

        if (f > 0)
            smallestNeighbour = std::min (smallestNeighbour, one[f].meanDifference (one[f - 1]));
    }

    EXPECT_LT (worstSame, 1.0) << smallestNeighbour;
    // A frame drawn out of order would differ from its match by about a neighbour's change, which
    // must be more than four times the worst noise.
    EXPECT_GT (smallestNeighbour, 4.0 * worstSame) << worstSame;
    // The audio is packet-for-packet identical, since the number of drawing threads must not
    // affect it.
    EXPECT_EQ (streamDigest (folder.file ("one.mp4"), "a:0"), streamDigest (folder.file ("many.mp4"), "a:0"));
}

TEST_F (SocialExporterTest, HigherQualityPresetsGiveHigherBitRates)
{
    const auto audio = audioFile ("song.wav", 1.0);
    std::vector<double> rates;

    for (const int bitRate : { 6000000, 12000000, 24000000 })
    {
        const auto output = folder.file ("q" + juce::String (bitRate) + ".mp4");
        // A full-size preset cut to 540 by 540 and to 0.5 s, so the bit-rate setting and not the
        // picture size decides the result.
        auto job = makeJob (audio, output, makeExportPreset (1, 0));
        job.preset.width = job.preset.height = 540;
        job.lengthSeconds = 0.5;
        job.videoBitRate = bitRate;
        ASSERT_EQ (exportQueue ({ job }).state, 3);
        rates.push_back (numberOf (probedStream (probe (output), "video"), "bit_rate"));
    }

    // The measured rates must rise strictly with the rate asked for, 6, 12 and 24 Mbit/s.
    EXPECT_LT (rates[0], rates[1]);
    EXPECT_LT (rates[1], rates[2]);
}

//==============================================================================
TEST_F (SocialExporterTest, ABackgroundVideoShorterThanTheExportLoops)
{
    const auto video = folder.file ("short clip.mp4");
    // 0.4 s at 25 fps is 10 frames of background for a 2 s export.
    ASSERT_TRUE (mftest::runFfmpeg ({ "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.4",
                                      "-c:v", "libx264", "-pix_fmt", "yuv420p", video.getFullPathName() }));

    const auto audio = audioFile ("song.wav", 2.0);
    const auto output = folder.file ("with video.mp4");
    const auto status = exportQueue ({ makeJob (audio, output, smallPreset (0, 30)) }, video.getFullPathName());
    ASSERT_EQ (status.state, 3) << status.message;
    // The output still has the full 2 s at 30 fps, 60 frames, so the short clip was repeated
    // rather than ending the video.
    EXPECT_EQ (probedStream (probe (output, true), "video")["nb_read_frames"].toString().getIntValue(), 60);
    EXPECT_TRUE (decodesCleanly (output));

    // A video that is gone by the time the job runs is no failure: the frames have no background.
    const auto without = folder.file ("without.mp4");
    // The background path names a file that was never made; the job is still expected to complete.
    EXPECT_EQ (exportQueue ({ makeJob (audio, without) }, folder.file ("gone.mp4").getFullPathName()).state, 3);
    EXPECT_TRUE (decodesCleanly (without));

    // One that cannot be read ends the job with the reader's text.
    const auto broken = folder.file ("broken.mp4");
    broken.replaceWithText ("not a video");
    const auto failed = exportQueue ({ makeJob (audio, folder.file ("x.mp4")) }, broken.getFullPathName());
    EXPECT_EQ (failed.state, 5);
    // Only the start of the message is checked, since the rest is the reader's error code.
    EXPECT_TRUE (failed.message.startsWith ("Open source video failed (0x")) << failed.message;
    EXPECT_FALSE (folder.file ("x.mp4").exists());
}

TEST_F (SocialExporterTest, ClosingDuringTheHighlightSearchStopsIt)
{
    // The header claims about 25 days of audio (read as silence), so the search has over four million
    // windows to measure: far longer than the exporter may take to stop.
    const auto endless = folder.file ("endless.wav");
    // Only a header is written, with no samples behind it, so the highlight search reads the whole
    // claimed length as silence.
    ASSERT_TRUE (testfiles::writeWavHeaderClaiming (endless, 1, 1000.0, 0x7fff0000u));
    const auto output = folder.file ("endless.mp4");

    auto job = makeJob (endless, output);
    job.autoHighlight = true;
    job.lengthSeconds = 15.0;

    // ThreadSanitizer starts a helper thread with the process's first new thread: started here,
    // it is not taken for the export's.
    std::thread ([] {}).join();
    const auto before = threadsOfThisProcess();
    auto exporter = std::make_unique<SocialExporter>();
    ASSERT_EQ (exporter->start ({ job }, makeSession(), {}), "");
    // 300 ms of processor time on new threads shows the worker is well into the search, not just
    // starting up.
    ASSERT_TRUE (waitUntilTheExportHasWorked (*exporter, before, 300)) << exporter->getStatus().message;
    // State 1 means no frame has been rendered yet, so the cancel lands inside the search.
    EXPECT_EQ (exporter->getStatus().state, 1);   // still searching: no frame yet

    // Stopping takes a few milliseconds of processor time; the rest of the search, tens of seconds.
    const auto processorBefore = processorSecondsOfThisProcess();
    exporter->signalThreadShouldExit();
    ASSERT_TRUE (waitUntilFinished (*exporter));
    // Measured in processor time rather than wall time, so a loaded machine cannot make a prompt
    // stop look slow.
    EXPECT_LT (processorSecondsOfThisProcess() - processorBefore, 5.0);

    const auto status = exporter->getStatus();
    EXPECT_EQ (status.state, 4);
    EXPECT_EQ (status.message, "Export cancelled.");
    // The cancelled job names its output even though none was written.
    EXPECT_EQ (status.detail, output.getFullPathName());
    EXPECT_FALSE (output.exists());
}

TEST_F (SocialExporterTest, StoppingWhileALongCompressedFileIsCountedEndsTheJobAtOnce)
{
    // Six hours of MP3 take longer to decode through than the exporter may take to stop.
    const auto longFile = folder.file ("six hours.mp3");
    // A six-hour MP3 is written into the test folder; reading it through is the slow step that
    // stopping has to cut short.
    ASSERT_TRUE (testfiles::writeLongMp3 (longFile, 360, 44100, 2, folder));

    // The same stop is checked twice, once by signalling the worker and once by destroying the
    // exporter.
    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroyed" : "cancelled");
        const auto output = folder.file (destroy ? "destroyed.mp4" : "cancelled.mp4");

        std::thread ([] {}).join();   // ThreadSanitizer's helper thread, as above
        const auto threadsBefore = threadsOfThisProcess();
        auto exporter = std::make_unique<SocialExporter>();
        ASSERT_EQ (exporter->start ({ makeJob (longFile, output) }, makeSession(), {}), "");
        ASSERT_TRUE (waitUntilTheExportHasWorked (*exporter, threadsBefore, 300));
        // State 1 here means the worker is still opening and reading the source.
        EXPECT_EQ (exporter->getStatus().state, 1);   // still opening the audio: no frame yet

        // Stopping takes a few milliseconds of processor time; counting the rest of the file, many
        // seconds. Destroying must also end inside the exporter's 10 s stop time-out, after which
        // the worker would be killed.
        const auto processorBefore = processorSecondsOfThisProcess();

        if (destroy)
        {
            const auto before = std::chrono::steady_clock::now();
            exporter.reset();
            EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (10));
        }
        else
        {
            exporter->signalThreadShouldExit();
            ASSERT_TRUE (waitUntilFinished (*exporter));
            EXPECT_EQ (exporter->getStatus().state, 4);
            EXPECT_EQ (exporter->getStatus().message, "Export cancelled.");
        }

        // Either way of stopping must cost well under the processor time that reading the rest of
        // the file would take.
        EXPECT_LT (processorSecondsOfThisProcess() - processorBefore, 5.0);

        // Neither way of stopping may leave an output file behind.
        EXPECT_FALSE (output.exists());
    }
}

TEST_F (SocialExporterTest, AnAudioFileCutShortFailsInsteadOfExportingSilence)
{
    // The header claims two seconds of stereo samples; the file holds 32 frames of them.
    const auto cut = folder.file ("cut.wav");
    // The claimed sample count exceeds the data present, so decoding runs out of samples early.
    ASSERT_TRUE (testfiles::writeWavHeaderClaiming (cut, 2, 48000.0, 2u * 2u * 48000u));
    const auto output = folder.file ("cut.mp4");

    const auto status = exportQueue ({ makeJob (cut, output) });
    EXPECT_EQ (status.state, 5);
    // Running out of data is a decode failure, not a shorter export, and no output is left behind.
    EXPECT_EQ (status.message, "Could not decode the export audio source.");
    EXPECT_FALSE (output.exists());
}

TEST_F (SocialExporterTest, TheOutputIsCreatedExclusively)
{
    // Another program's link at the destination, to a file it has yet to write. Nothing exists
    // there to the exporter's checks, yet the name is taken: the export must neither write
    // through the link nor remove it.
    const auto audio = audioFile ("song.wav", 0.5);
    const auto theirs = folder.file ("theirs.mp4");
    const auto link = folder.file ("link.mp4");
    // A symbolic link whose target does not exist yet.
    ASSERT_EQ (::symlink (theirs.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // exists() follows the link and the target is missing, so a check of that kind sees nothing at
    // the destination.
    ASSERT_FALSE (link.exists());

    const auto status = exportQueue ({ makeJob (audio, link) });
    EXPECT_EQ (status.state, 5);
    // The exporter reports the name as taken, which it can do only by creating the file
    // exclusively rather than following the link.
    EXPECT_EQ (status.message, "An export file already exists: " + link.getFullPathName());
    // The link's target was not created and the link itself is still in place.
    EXPECT_FALSE (theirs.exists());
    EXPECT_TRUE (link.isSymbolicLink());
}

TEST_F (SocialExporterTest, TheRangeIsResampledWithoutChangingPitchOrPlace)
{
    // 500 Hz until 0.5 s, then 1500 Hz; the export takes 0.25 s to 0.75 s, so the switch lies
    // halfway through the file at every source rate.
    const Signal twoTones = [] (int, double s)
    {
        const double f = s < 0.5 ? 500.0 : 1500.0;
        // Phase is kept continuous: at 0.5 s the 500 Hz tone has completed 250 cycles, so the 1500
        // Hz tone starts from that phase with no jump.
        const double phase = s < 0.5 ? f * s : 250.0 + f * (s - 0.5);
        return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * phase));
    };

    // 22050 and 96000 Hz are converted to 48000 Hz, while 44100 Hz is kept, which sets outRate
    // below.
    for (const double rate : { 22050.0, 44100.0, 96000.0 })
    {
        const auto audio = audioFile ("tones" + juce::String ((int) rate) + ".wav", 1.0, rate, 2, twoTones);
        const auto output = folder.file ("tones" + juce::String ((int) rate) + ".mp4");
        auto job = makeJob (audio, output);
        job.startSeconds = 0.25;
        job.lengthSeconds = 0.5;
        ASSERT_EQ (exportQueue ({ job }).state, 3);

        const int outRate = rate == 44100.0 ? 44100 : 48000;
        const auto samples = decodedAudio (output, folder.file ("tones.raw"));
        // At least half a second of interleaved stereo, outRate frames times two channels, must be
        // present for the two windows below.
        ASSERT_GE (samples.size(), (size_t) outRate);

        // Rising zero crossings of the left channel per second between two times.
        auto frequency = [&] (double from, double to)
        {
            int crossings = 0;
            // samples[i * 2] is the left sample of frame i and samples[i * 2 + 2] the left sample
            // of the next frame; a negative-to-non-negative step counts one cycle.
            for (auto i = (size_t) (from * outRate); i < (size_t) (to * outRate); ++i)
                if (samples[i * 2] < 0.0f && samples[i * 2 + 2] >= 0.0f)
                    ++crossings;
            return crossings / (to - from);
        };

        // Windows 0.02 to 0.22 s and 0.28 to 0.48 s lie either side of the switch at 0.25 s with a
        // margin; 500 Hz gives about 100 crossings in 0.2 s, and the 10 Hz tolerance allows two
        // extra or missing crossings.
        EXPECT_NEAR (frequency (0.02, 0.22), 500.0, 10.0) << rate;
        EXPECT_NEAR (frequency (0.28, 0.48), 1500.0, 10.0) << rate;
    }
}
