/*
 * Exercises the MP4 export writer with real Media Foundation encoding and checks the files it
 * writes. writeClip calls createSinkWriter, writeAudioBlock, writeVideoFrame and Finalize in the
 * order the export uses, feeding a two-band picture and a stereo chirp-and-tone signal. The
 * results are then inspected with ffprobe and ffmpeg through probe, referenceFrames and runTool.
 * The settings tests check bit-rate clamping and 100-nanosecond timestamp arithmetic without
 * encoding anything. The Mp4Writer fixture keeps Media Foundation started and a temporary folder
 * alive for each encoding test, and the parameterised shapes cover several sizes, frame rates and
 * sample rates.
 */
#include "MFTestMedia.h"

#include "media/Mp4Writer.h"
#include "platform/mediafoundation/ScopedMediaFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{

// ffprobe's JSON fields are read through their text to get a double, so a missing key reads as 0.
double numberOf (const juce::var& object, const char* key)
{
    return object[key].toString().getDoubleValue();
}

// Top half orange, bottom half blue: a flipped or shifted picture shows in the decoded file.
juce::Image twoBandFrame (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xffff8000));
    g.setColour (juce::Colour (0xff0040ff));
    // The bottom band starts at height / 2 and covers height - height / 2 rows, so an odd height
    // gives its extra row to the bottom band and no row is left unpainted.
    g.fillRect (0, height / 2, width, height - height / 2);
    return image;
}

// A chirp on the left, a tone on the right, in output sample order.
std::vector<std::int16_t> stereoBlock (std::int64_t position, int count, int rate)
{
    // The samples are interleaved, left then right, so each sample frame takes two entries.
    std::vector<std::int16_t> samples (static_cast<size_t> (count) * 2);

    for (int i = 0; i < count; ++i)
    {
        // Time comes from the absolute sample position, not the index within the block, so
        // consecutive blocks join without a jump in phase. The left channel's frequency rises with
        // t, and an amplitude of 12000 keeps both channels well inside the 16-bit range.
        const double t = (double) (position + i) / rate;
        samples[(size_t) i * 2] = (std::int16_t) std::lrint (12000.0 * std::sin (juce::MathConstants<double>::twoPi * (300.0 + 400.0 * t) * t));
        samples[(size_t) i * 2 + 1] = (std::int16_t) std::lrint (12000.0 * std::sin (juce::MathConstants<double>::twoPi * 880.0 * t));
    }

    return samples;
}

// Holds the first failure text, which is empty on success, and the number of video frames
// requested; the tests compare that number with what the decoder reads back.
struct WrittenClip
{
    juce::String error;
    int frames = 0;
};

// The export's order of writes: each frame's audio in blocks of at most 1024 sample frames, then the frame.
WrittenClip writeClip (const ExportJob& job, std::uint32_t rate, double seconds, bool finalize = true)
{
    WrittenClip clip;
    ComPtr<IMFSinkWriter> writer;
    DWORD videoStream = 99, audioStream = 99;
    clip.error = createSinkWriter (job, rate, writer, videoStream, audioStream);

    if (clip.error.isNotEmpty())
        return clip;

    const int fps = job.preset.fps;
    // There is always at least one frame. For example, 30 fps for 1.05 s gives ceil(31.5) = 32
    // frames, the count VideoFramesAreStampedAtFrameIndexOverFps expects.
    clip.frames = std::max (1, (int) std::ceil (fps * seconds));
    // The audio total is rounded up the same way: 48000 Hz for 1.05 s gives 50400 samples.
    const auto totalSamples = (std::int64_t) std::ceil (rate * seconds);
    const auto frame = twoBandFrame (job.preset.width, job.preset.height);
    std::int64_t written = 0;

    for (int f = 0; f < clip.frames && clip.error.isEmpty(); ++f)
    {
        // Audio is written up to the end of frame f before the frame itself. At 48000 Hz and 30
        // fps, frame 0 needs ceil(1 × 48000 / 30) = 1600 samples, written as 1024 then 576. The
        // cap at totalSamples stops frame 31 of a 1.05 s clip at 50400 instead of 51200.
        const auto target = std::min ((std::int64_t) std::ceil ((double) (f + 1) * rate / fps), totalSamples);

        while (written < target && clip.error.isEmpty())
        {
            const int count = (int) std::min<std::int64_t> (target - written, 1024);
            const auto block = stereoBlock (written, count, (int) rate);
            // Each block is generated at its starting sample position and passed to the writer
            // with that position. The loop stops at the first error it returns.
            clip.error = writeAudioBlock (writer.Get(), audioStream, block.data(), count, written, (int) rate);
            written += count;
        }

        if (clip.error.isEmpty())
            clip.error = writeVideoFrame (writer.Get(), videoStream, frame, f, fps);
    }

    // Finalize runs only when every write succeeded and finalize is true; its HRESULT goes into
    // the error in decimal.
    if (clip.error.isEmpty() && finalize)
    {
        const auto hr = writer->Finalize();

        if (FAILED (hr))
            clip.error = "Finalize " + juce::String (hr);
    }

    return clip;
}

// Sets only the fields these tests vary. The 2000000 video bit rate lies in the range the settings
// test shows is passed through unchanged.
ExportJob smallJob (const juce::File& output, int width, int height, int fps)
{
    ExportJob job;
    job.outputFile = output.getFullPathName();
    job.preset.width = width;
    job.preset.height = height;
    job.preset.fps = fps;
    job.videoBitRate = 2000000;
    return job;
}

/** The md5 of one stream's packets (copied, not decoded). */
juce::String streamDigest (const juce::File& file, const char* stream)
{
    // A stream copy into the md5 muxer hashes the encoded packets without decoding them, so equal
    // digests mean the encoder produced byte-identical streams.
    juce::String output;
    runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-map", juce::String ("0:") + stream,
               "-c", "copy", "-f", "md5", "-" }, &output);
    return output.trim();
}

// Members are constructed in declaration order and destroyed in reverse, so Media Foundation
// starts before the temporary folder is made and shuts down only after the folder is removed.
class Mp4Writer : public ::testing::Test
{
protected:
    ScopedMediaFoundation mediaFoundation;
    TempFolder folder { "auralumen-mp4-writer" };
};

} // namespace

//==============================================================================
TEST (Mp4WriterSettings, BitRatesAreHeldInsideTheEncodersRange)
{
    // Video requests below 1000000 bits per second, including zero and negative values, become
    // 1000000; from there up to 24000000 they pass through unchanged.
    struct Case { int videoIn, videoOut; };
    for (const auto& c : { Case { 500000, 1000000 }, Case { 1000000, 1000000 }, Case { 1000001, 1000001 },
                           Case { 0, 1000000 }, Case { -5, 1000000 }, Case { 6000000, 6000000 },
                           Case { 12000000, 12000000 }, Case { 24000000, 24000000 } })
        EXPECT_EQ (exportVideoBitRate (c.videoIn), c.videoOut) << c.videoIn;

    // Audio comes in as bits per second and goes out as bytes per second, held between 12000 and
    // 40000. For example, 256000 gives 32000 and 128000 gives 16000, while 64000, 0 and negative
    // values rise to 12000, and 512000 and INT_MAX fall to 40000.
    struct AudioCase { int bitsIn, bytesOut; };
    for (const auto& c : { AudioCase { 256000, 32000 }, AudioCase { 64000, 12000 }, AudioCase { 512000, 40000 },
                           AudioCase { 96000, 12000 }, AudioCase { 96007, 12000 }, AudioCase { 320000, 40000 },
                           AudioCase { 320015, 40000 }, AudioCase { 128000, 16000 }, AudioCase { 0, 12000 },
                           AudioCase { -800000, 12000 }, AudioCase { 2147483647, 40000 } })
        EXPECT_EQ (exportAudioBytesPerSecond (c.bitsIn), c.bytesOut) << c.bitsIn;
}

TEST (Mp4WriterSettings, TimeStampsAreTruncatedHundredNanosecondTicks)
{
    // Times are 100-ns ticks computed from the frame index, not by summing durations. Thirty
    // frames of 333333 would add up to 9999990, yet frame 30 lands on exactly 10000000.
    EXPECT_EQ (videoFrameTime (0, 30), 0);
    EXPECT_EQ (videoFrameTime (1, 30), 333333);
    EXPECT_EQ (videoFrameTime (2, 30), 666666);
    EXPECT_EQ (videoFrameTime (30, 30), 10000000);
    EXPECT_EQ (videoFrameDuration (30), 333333);
    EXPECT_EQ (videoFrameDuration (24), 416666);
    EXPECT_EQ (videoFrameTime (1, 60), 166666);
    EXPECT_EQ (videoFrameTime (25, 25), 10000000);

    // Long exports: frame 10 hours in at 60 fps does not overflow.
    EXPECT_EQ (videoFrameTime (2160000, 60), 360000000000LL);

    EXPECT_EQ (audioBlockTime (1024, 48000), 1024LL * 10000000 / 48000);
    EXPECT_EQ (audioBlockTime (1024, 48000), 213333);
    EXPECT_EQ (audioBlockDuration (1024, 48000), 213333);
    // 1024 samples at 44100 Hz are 232199.5 ticks, which read back as 232199, so the fraction is
    // dropped rather than rounded.
    EXPECT_EQ (audioBlockTime (1024, 44100), 232199);
    EXPECT_EQ (audioBlockDuration (1024, 44100), 232199);
    EXPECT_EQ (audioBlockTime (48000, 48000), 10000000);
    // Three hours at 48000 Hz is 518400000 samples; times 10000000 ticks that is far past 32 bits,
    // so the arithmetic must stay 64-bit.
    EXPECT_EQ (audioBlockTime (3LL * 3600 * 48000, 48000), 3LL * 3600 * 10000000);
}

//==============================================================================
struct WriterShape
{
    // One encoding case: picture size, frame rate, audio sample rate and clip length in seconds.
    int width, height, fps;
    std::uint32_t rate;
    double seconds;
};

// Combines the fixture's Media Foundation and temporary folder with one WriterShape per
// instantiation.
class Mp4WriterShapes : public Mp4Writer, public ::testing::WithParamInterface<WriterShape> {};

TEST_P (Mp4WriterShapes, WritesProgressiveSquarePixelH264AndStereoAacThatDecodeCleanly)
{
    const auto shape = GetParam();
    const auto file = folder.file ("clip.mp4");
    const auto clip = writeClip (smallJob (file, shape.width, shape.height, shape.fps), shape.rate, shape.seconds);
    ASSERT_TRUE (clip.error.isEmpty()) << clip.error;

    const auto info = probe (file, true);
    const auto v = probedStream (info, "video");
    const auto a = probedStream (info, "audio");
    ASSERT_TRUE (v.isObject() && a.isObject());

    EXPECT_EQ (v["codec_name"].toString(), "h264");
    EXPECT_EQ ((int) v["width"], shape.width);
    EXPECT_EQ ((int) v["height"], shape.height);
    EXPECT_EQ (v["field_order"].toString(), "progressive");
    EXPECT_EQ (v["sample_aspect_ratio"].toString(), "1:1");
    EXPECT_EQ (v["r_frame_rate"].toString(), juce::String (shape.fps) + "/1");
    // nb_read_frames counts the frames actually decoded, so the file must hold exactly the frames
    // that were written.
    EXPECT_EQ (v["nb_read_frames"].toString().getIntValue(), clip.frames);
    EXPECT_NEAR (numberOf (v, "start_time"), 0.0, 0.001);
    // The video duration may be off by at most half a frame; at 24 fps for 1.0 s that means 24
    // frames lasting 1.0 s ± 0.0208 s.
    EXPECT_NEAR (numberOf (v, "duration"), clip.frames / (double) shape.fps, 0.5 / shape.fps);

    EXPECT_EQ (a["codec_name"].toString(), "aac");
    EXPECT_EQ (a["profile"].toString(), "LC");
    EXPECT_EQ ((int) a["channels"], 2);
    EXPECT_EQ (a["sample_rate"].toString().getIntValue(), (int) shape.rate);
    EXPECT_NEAR (numberOf (a, "duration"), shape.seconds, 0.03);

    juce::String errors;
    // Decodes the whole file into the null muxer with only errors printed, so any text in errors
    // means the decoder complained.
    EXPECT_TRUE (runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-f", "null", "-" }, &errors));
    EXPECT_TRUE (errors.trim().isEmpty()) << errors;
}

INSTANTIATE_TEST_SUITE_P (Mp4, Mp4WriterShapes,
                          ::testing::Values (WriterShape { 108, 192, 24, 44100, 1.0 },
                                             WriterShape { 128, 128, 25, 48000, 0.52 },
                                             WriterShape { 192, 108, 30, 48000, 1.0 },
                                             WriterShape { 160, 90, 50, 44100, 0.3 },
                                             WriterShape { 96, 96, 60, 48000, 0.25 }),
                          [] (const auto& testInfo)
                          {
                              const auto& s = testInfo.param;
                              // Builds names such as 108x192at24fps44100Hz from letters and digits
                              // only, as parameterised test names must be.
                              return std::to_string (s.width) + "x" + std::to_string (s.height) + "at" + std::to_string (s.fps)
                                   + "fps" + std::to_string (s.rate) + "Hz";
                          });

TEST_F (Mp4Writer, PicturesKeepTheirRowOrderAndColours)
{
    const auto file = folder.file ("bands.mp4");
    const auto clip = writeClip (smallJob (file, 64, 64, 30), 48000, 0.2);
    ASSERT_TRUE (clip.error.isEmpty()) << clip.error;

    // Decodes to raw BGRA, one image per written frame, so the count must equal clip.frames.
    const auto frames = referenceFrames (file, folder.file ("raw.bgra"), 64, 64);
    ASSERT_EQ ((int) frames.size(), clip.frames);

    // B, G, R of a pixel in the middle of each band.
    const auto* top = frames.front().at (32, 12);
    const auto* bottom = frames.front().at (32, 52);
    // The tolerance of 12 per channel allows for lossy coding and colour conversion of the fills
    // 0xff8000 above and 0x0040ff below.
    EXPECT_NEAR (top[0], 0x00, 12);  EXPECT_NEAR (top[1], 0x80, 12);    EXPECT_NEAR (top[2], 0xff, 12);
    EXPECT_NEAR (bottom[0], 0xff, 12); EXPECT_NEAR (bottom[1], 0x40, 12); EXPECT_NEAR (bottom[2], 0x00, 12);
}

TEST_F (Mp4Writer, VideoFramesAreStampedAtFrameIndexOverFps)
{
    const auto file = folder.file ("stamps.mp4");
    const auto clip = writeClip (smallJob (file, 64, 64, 30), 48000, 1.05);
    ASSERT_TRUE (clip.error.isEmpty()) << clip.error;

    juce::String output;
    // Prints one presentation time in seconds per line for the first video stream's frames.
    ASSERT_TRUE (runTool ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                            "-of", "csv=p=0", file.getFullPathName() }, &output));
    // A frame with side data prints an extra, empty line.
    auto times = juce::StringArray::fromLines (output.trim());
    times.removeEmptyStrings();
    // A 1.05 s clip at 30 fps gives 32 frames, and times[30] must be exactly 1.0 s because stamps
    // are frame index over fps.
    ASSERT_EQ (times.size(), 32);
    EXPECT_NEAR (times[0].getDoubleValue(), 0.0, 1e-4);
    EXPECT_NEAR (times[1].getDoubleValue(), 1.0 / 30, 1e-4);
    EXPECT_NEAR (times[30].getDoubleValue(), 1.0, 1e-4);
    EXPECT_NEAR (times[31].getDoubleValue(), 31.0 / 30, 1e-4);
}

// The encoder settles on a bit rate from what it was given, so two requests that the writer maps
// to the same setting give identical streams and two that it keeps apart do not.
TEST_F (Mp4Writer, BitRateLimitsReachTheEncoder)
{
    // Writes one clip with the given limits and returns its path. A failure is recorded as a test
    // failure, but the path is still returned for the comparisons.
    auto written = [this] (const juce::String& name, int videoBitRate, int audioBitRate)
    {
        auto job = smallJob (folder.file (name), 192, 108, 30);
        job.videoBitRate = videoBitRate;
        job.audioBitRate = audioBitRate;
        const auto clip = writeClip (job, 48000, 0.5);
        EXPECT_TRUE (clip.error.isEmpty()) << clip.error;
        return job.outputFile;
    };

    // Per the settings test, video requests of 500000 and 1000000 both become 1000000, and audio
    // requests of 64000 and 96000 both become 12000 bytes per second, so low and floor must give
    // identical streams.
    const juce::File low (written ("low.mp4", 500000, 64000));
    const juce::File floor (written ("floor.mp4", 1000000, 96000));
    const juce::File above (written ("above.mp4", 3000000, 128000));
    // Audio requests of 512000 and 320000 both reach the 40000-byte cap while 128000 gives 16000,
    // so high matches ceiling and above differs from it.
    const juce::File high (written ("high.mp4", 3000000, 512000));
    const juce::File ceiling (written ("ceiling.mp4", 3000000, 320000));

    EXPECT_EQ (streamDigest (low, "v:0"), streamDigest (floor, "v:0"));
    EXPECT_NE (streamDigest (floor, "v:0"), streamDigest (above, "v:0"));
    EXPECT_EQ (streamDigest (low, "a:0"), streamDigest (floor, "a:0"));
    EXPECT_NE (streamDigest (floor, "a:0"), streamDigest (above, "a:0"));
    EXPECT_EQ (streamDigest (high, "a:0"), streamDigest (ceiling, "a:0"));
    EXPECT_NE (streamDigest (above, "a:0"), streamDigest (ceiling, "a:0"));
}

TEST_F (Mp4Writer, AFolderThatCannotBeWrittenNamesTheFailedStep)
{
    // The output's parent folder does not exist, so creating the sink writer from the path fails.
    const auto job = smallJob (folder.folder.getChildFile ("missing folder").getChildFile ("out.mp4"), 64, 64, 30);
    ComPtr<IMFSinkWriter> writer;
    DWORD videoStream = 0, audioStream = 0;
    const auto error = createSinkWriter (job, 48000, writer, videoStream, audioStream);

    EXPECT_TRUE (error.startsWith ("MFCreateSinkWriterFromURL failed (0xffffffff")) << error;
    EXPECT_TRUE (error.endsWith (").")) << error;
    // The expected length is the prefix, sixteen hex digits and the two characters of the closing
    // ")." text.
    EXPECT_EQ (error.length(), juce::String ("MFCreateSinkWriterFromURL failed (0x").length() + 16 + 2) << error;
    EXPECT_FALSE (juce::File (job.outputFile).exists());
}

TEST_F (Mp4Writer, AnEncoderThatRefusesTheSizeIsReportedAtItsStep)
{
    // H.264 in 4:2:0 needs even sizes.
    const auto job = smallJob (folder.file ("odd.mp4"), 63, 64, 30);
    ComPtr<IMFSinkWriter> writer;
    DWORD videoStream = 0, audioStream = 0;
    const auto error = createSinkWriter (job, 48000, writer, videoStream, audioStream);

    // Any of three steps may refuse a width of 63, so the test accepts the message from any of
    // them.
    EXPECT_TRUE (error.startsWith ("Add H.264 stream failed (0x") || error.startsWith ("Set RGB32 video input failed (0x")
                 || error.startsWith ("BeginWriting failed (0x")) << error;
    EXPECT_NE (writer.Get(), nullptr);   // handed over for the caller to release
}
