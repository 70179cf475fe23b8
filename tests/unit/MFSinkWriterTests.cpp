/*
 * Drives the Media Foundation sink writer the way the exporter does, writing H.264 video from
 * RGB32 pictures and AAC audio from 16-bit stereo PCM into an MP4. The results are checked with
 * the shared probe and ffmpeg helpers. createWriter and addVideoStream configure a writer,
 * writeBytes wraps bytes as a timed sample, and quadrantFrame and toneBlock synthesise test
 * content. writeClip interleaves the content in export order. The tests cover clip shapes,
 * bottom-up input, encoder threads, two video streams, a file that cannot grow, bit rate, writing
 * into an MFCreateFile stream, refused destinations, misuse, and the writer's state after a
 * refused sample.
 */
#include "MFTestMedia.h"

#include "platform/mediafoundation/ScopedMediaFoundation.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <random>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{


struct WriterSetup
{
    // The defaults describe a 320x240 picture at 30 fps with 48 kHz audio; each test changes only
    // what it needs.
    int width = 320, height = 240, fps = 30;
    // Average bits per second for the H.264 output type.
    UINT32 videoBitRate = 2000000;
    UINT32 sampleRate = 48000;
    // Average bytes per second for the AAC output type: 32000 bytes is 256 kbit/s.
    UINT32 audioBytesPerSecond = 32000;
    INT32 inputStride = 0;   // 0: no default stride on the input type
    UINT32 encoderThreads = 0;   // 0: no encoding parameters
};

// An H.264 stream of the setup's size and rate, fed with RGB32 pictures.
HRESULT addVideoStream (IMFSinkWriter* writer, const WriterSetup& setup, DWORD& videoStream)
{
    // The values are cast once, so the Media Foundation setters receive UINT32s.
    const auto width = (UINT32) setup.width, height = (UINT32) setup.height, fps = (UINT32) setup.fps;

    ComPtr<IMFMediaType> videoOut;
    MFCreateMediaType (videoOut.GetAddressOf());
    videoOut->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    videoOut->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_H264);
    videoOut->SetUINT32 (MF_MT_AVG_BITRATE, setup.videoBitRate);
    videoOut->SetUINT32 (MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    MFSetAttributeSize (videoOut.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio (videoOut.Get(), MF_MT_FRAME_RATE, fps, 1);
    MFSetAttributeRatio (videoOut.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    // AddStream fixes the encoded output type and returns the index that every later call for this
    // stream uses.
    if (const auto hr = writer->AddStream (videoOut.Get(), &videoStream); FAILED (hr))
        return hr;

    ComPtr<IMFMediaType> videoIn;
    MFCreateMediaType (videoIn.GetAddressOf());
    videoIn->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    videoIn->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    videoIn->SetUINT32 (MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    MFSetAttributeSize (videoIn.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio (videoIn.Get(), MF_MT_FRAME_RATE, fps, 1);
    MFSetAttributeRatio (videoIn.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);

    // A negative stride marks bottom-up rows. The top-down case leaves the key out and still
    // expects upright pictures.
    if (setup.inputStride != 0)
        videoIn->SetUINT32 (MF_MT_DEFAULT_STRIDE, (UINT32) setup.inputStride);

    ComPtr<IMFAttributes> encodingParameters;

    if (setup.encoderThreads != 0)
    {
        MFCreateAttributes (encodingParameters.GetAddressOf(), 1);
        // The worker-thread count is the only encoding parameter set; the threads test finds it
        // echoed in the written stream.
        encodingParameters->SetUINT32 (CODECAPI_AVEncNumWorkerThreads, setup.encoderThreads);
    }

    // When encoderThreads is 0, encodingParameters stays null and no parameters are passed.
    return writer->SetInputMediaType (videoStream, videoIn.Get(), encodingParameters.Get());
}

// The sink writer set up the way the exporter does it: H.264 from RGB32 and AAC
// from 16-bit stereo PCM, in that order.
HRESULT createWriter (const juce::File& file, const WriterSetup& setup, ComPtr<IMFSinkWriter>& writer,
                      DWORD& videoStream, DWORD& audioStream, bool beginWriting = true,
                      IMFByteStream* byteStream = nullptr)
{
    // The store has room for the two flags set below, which the exporter also sets.
    ComPtr<IMFAttributes> attributes;
    auto hr = MFCreateAttributes (attributes.GetAddressOf(), 2);
    if (FAILED (hr)) return hr;

    attributes->SetUINT32 (MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
    attributes->SetUINT32 (MF_SINK_WRITER_DISABLE_THROTTLING, 1);

    // With a null byteStream the writer opens the file at the path itself. The MFCreateFile test
    // passes a stream instead.
    hr = MFCreateSinkWriterFromURL (widePath (file.getFullPathName()), byteStream, attributes.Get(), writer.ReleaseAndGetAddressOf());
    if (FAILED (hr)) return hr;

    // Video is added first, so it gets index 0 and audio gets 1, as the clip test checks.
    hr = addVideoStream (writer.Get(), setup, videoStream);
    if (FAILED (hr)) return hr;

    ComPtr<IMFMediaType> audioOut;
    MFCreateMediaType (audioOut.GetAddressOf());
    audioOut->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audioOut->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_AAC);
    audioOut->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
    audioOut->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, setup.sampleRate);
    audioOut->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    audioOut->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, setup.audioBytesPerSecond);
    audioOut->SetUINT32 (MF_MT_AAC_PAYLOAD_TYPE, 0);
    audioOut->SetUINT32 (MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
    hr = writer->AddStream (audioOut.Get(), &audioStream);
    if (FAILED (hr)) return hr;

    ComPtr<IMFMediaType> audioIn;
    MFCreateMediaType (audioIn.GetAddressOf());
    audioIn->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audioIn->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_PCM);
    audioIn->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
    audioIn->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, setup.sampleRate);
    audioIn->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Block alignment is 2 channels x 2 bytes = 4. The input byte rate follows from it: 48000 x 4
    // = 192000.
    audioIn->SetUINT32 (MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
    audioIn->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, setup.sampleRate * 4);
    hr = writer->SetInputMediaType (audioStream, audioIn.Get(), nullptr);
    if (FAILED (hr)) return hr;

    // The misuse cases pass false here, to test calls that are only valid before BeginWriting.
    return beginWriting ? writer->BeginWriting() : S_OK;
}

HRESULT writeBytes (IMFSinkWriter* writer, DWORD stream, const void* data, DWORD length, LONGLONG time, LONGLONG duration)
{
    ComPtr<IMFMediaBuffer> buffer;
    // The buffer holds exactly length bytes. SetCurrentLength marks them all valid, because a new
    // buffer starts with a current length of 0.
    auto hr = MFCreateMemoryBuffer (length, buffer.GetAddressOf());
    if (FAILED (hr)) return hr;

    BYTE* destination = nullptr;
    hr = buffer->Lock (&destination, nullptr, nullptr);
    if (FAILED (hr)) return hr;

    std::memcpy (destination, data, length);
    buffer->Unlock();
    buffer->SetCurrentLength (length);

    ComPtr<IMFSample> sample;
    MFCreateSample (sample.GetAddressOf());
    sample->AddBuffer (buffer.Get());
    sample->SetSampleTime (time);
    sample->SetSampleDuration (duration);
    // The result is returned unchanged. Encoder failures that happen later are reported through
    // this return, on a later call.
    return writer->WriteSample (stream, sample.Get());
}

// B, G, R of the four quadrants: red, green / blue, white.
constexpr BYTE quadrantColours[4][3] = { { 0, 0, 255 }, { 0, 255, 0 }, { 255, 0, 0 }, { 255, 255, 255 } };

// Quadrants with a small black square that moves from frame to frame, stored
// top row first, or bottom row first when bottomUp.
std::vector<BYTE> quadrantFrame (int width, int height, int index, bool bottomUp)
{
    // Each pixel takes 4 bytes (B, G, R, A) and rows are packed with no padding, so one row is
    // width x 4 bytes.
    std::vector<BYTE> pixels ((size_t) width * (size_t) height * 4);

    for (int y = 0; y < height; ++y)
    {
        // With bottomUp, picture row y is stored at row height - 1 - y, so the picture reads
        // upright once the negative stride is honoured.
        const int row = bottomUp ? height - 1 - y : y;

        for (int x = 0; x < width; ++x)
        {
            // Quadrants 0 to 3 are top-left, top-right, bottom-left and bottom-right, matching
            // quadrantColours. At 320x240, pixel (200, 150) falls in quadrant 3.
            const int quadrant = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
            // The marker is 7 pixels wide and 8 rows tall at the top. Its centre moves 3 pixels
            // per frame and wraps at the width; at frame 10 it is at x = 30. It makes consecutive
            // frames differ.
            const bool marker = std::abs (x - (index * 3) % width) < 4 && y < 8;
            auto* p = pixels.data() + ((size_t) row * (size_t) width + (size_t) x) * 4;

            for (int c = 0; c < 3; ++c)
                p[c] = marker ? 0 : quadrantColours[quadrant][c];

            // Alpha is always fully opaque.
            p[3] = 255;
        }
    }

    return pixels;
}

// Left: a 1 kHz tone at half scale; right: silence.
std::vector<int16_t> toneBlock (LONGLONG position, int count, UINT32 rate)
{
    // Samples are interleaved as left, right pairs, so count sample frames take count x 2 values.
    std::vector<int16_t> samples ((size_t) count * 2);

    for (int i = 0; i < count; ++i)
    {
        // Time is taken from the absolute position, so consecutive blocks continue the sine
        // without a phase jump.
        const auto t = (double) (position + i) / rate;
        // 16384 is half of int16's full scale. The sine's RMS is therefore 16384 / sqrt 2, about
        // 11585, which the round-trip test expects.
        samples[(size_t) i * 2] = (int16_t) std::lrint (16384.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
        samples[(size_t) i * 2 + 1] = 0;
    }

    return samples;
}

// The export's order: each frame's audio (blocks of at most 1024 sample frames,
// stamped position x 10^7 / rate), then the frame (stamped f x 10^7 / fps).
HRESULT writeClip (IMFSinkWriter* writer, DWORD videoStream, DWORD audioStream, const WriterSetup& setup, int frameCount,
                   const std::function<std::vector<BYTE> (int)>& makeFrame)
{
    // The total is rounded up to whole samples. At 48000 Hz, 60 frames at 30 fps give 96000; at
    // 44100 Hz, 37 frames at 24 fps give 67987.5, which rounds to 67988.
    const auto totalSamples = (LONGLONG) std::ceil ((double) setup.sampleRate * frameCount / setup.fps);
    LONGLONG written = 0;

    for (int f = 0; f < frameCount; ++f)
    {
        // Audio is written up to the end of frame f before frame f itself. At 44100 Hz and 24 fps,
        // the first target is ceil (1837.5) = 1838.
        const auto target = std::min ((LONGLONG) std::ceil ((double) (f + 1) * setup.sampleRate / setup.fps), totalSamples);

        while (written < target)
        {
            // Blocks hold at most 1024 sample frames. The 1600 sample frames per video frame at
            // 48000 Hz and 30 fps go as 1024 and then 576.
            const auto count = (int) std::min<LONGLONG> (target - written, 1024);
            const auto block = toneBlock (written, count, setup.sampleRate);
            // Each stereo sample frame is 4 bytes. Times use integer division, so they round down
            // to 100-nanosecond units.
            const auto hr = writeBytes (writer, audioStream, block.data(), (DWORD) count * 4,
                                        written * oneSecond / setup.sampleRate, (LONGLONG) count * oneSecond / setup.sampleRate);
            if (FAILED (hr)) return hr;
            written += count;
        }

        const auto frame = makeFrame (f);
        // Each picture lasts oneSecond / fps, which is 333333 units at 30 fps.
        const auto hr = writeBytes (writer, videoStream, frame.data(), (DWORD) frame.size(),
                                    (LONGLONG) f * oneSecond / setup.fps, oneSecond / setup.fps);
        if (FAILED (hr)) return hr;
    }

    return S_OK;
}

double probedNumber (const juce::var& object, const char* key)
{
    // The probe reports numbers as strings, so values are parsed through toString.
    return object[key].toString().getDoubleValue();
}

class MFSinkWriter : public ::testing::Test
{
protected:
    // Declared before the folder, so Media Foundation is still running while the folder's files
    // are removed.
    ScopedMediaFoundation mediaFoundation;
    TempFolder folder { "auralumen-mf-writer" };
};

//==============================================================================
struct ClipCase
{
    const char* name;
    int width, height, fps;
    UINT32 sampleRate;
    int frames;
};

// The fixture is parameterised over ClipCase, and each instance is named by its name field.
class MFSinkWriterClips : public MFSinkWriter,
                          public ::testing::WithParamInterface<ClipCase>
{
};

TEST_P (MFSinkWriterClips, WritesAnIndexedH264AndAacMp4ThatDecodesCleanly)
{
    const auto& clip = GetParam();
    WriterSetup setup;
    setup.width = clip.width;
    setup.height = clip.height;
    setup.fps = clip.fps;
    setup.sampleRate = clip.sampleRate;

    const auto file = folder.file ("clip.mp4");
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 99, audio = 99;
    ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);
    // Streams are numbered in the order they were added.
    EXPECT_EQ (video, 0u);
    EXPECT_EQ (audio, 1u);

    ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, clip.frames,
                          [&] (int f) { return quadrantFrame (clip.width, clip.height, f, false); }), S_OK);
    ASSERT_EQ (writer->Finalize(), S_OK);
    // Once finalized, the writer refuses a second Finalize.
    EXPECT_EQ (writer->Finalize(), MF_E_INVALIDREQUEST);
    // The writer is released before the file is probed.
    writer.Reset();

    // For example, 60 frames at 30 fps last 2.0 seconds.
    const auto seconds = (double) clip.frames / clip.fps;
    const auto info = probe (file, true);
    const auto v = probedStream (info, "video");
    const auto a = probedStream (info, "audio");
    ASSERT_TRUE (v.isObject()) << file.getFullPathName();
    ASSERT_TRUE (a.isObject());

    EXPECT_EQ (v["codec_name"].toString(), "h264");
    // The output is 4:2:0, even though the input pictures are RGB32.
    EXPECT_EQ (v["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ (v["field_order"].toString(), "progressive");
    EXPECT_EQ (v["sample_aspect_ratio"].toString(), "1:1");
    EXPECT_EQ (v["color_space"].toString(), "bt709");
    EXPECT_EQ ((int) v["width"], clip.width);
    EXPECT_EQ ((int) v["height"], clip.height);
    EXPECT_EQ (v["avg_frame_rate"].toString(), juce::String (clip.fps) + "/1");
    EXPECT_EQ (v["nb_read_frames"].toString().getIntValue(), clip.frames);
    // The video duration may be off by half a frame. The audio check allows 30 ms, because AAC
    // codes in frames of 1024 samples, about 21 ms at 48 kHz.
    EXPECT_NEAR (probedNumber (v, "duration"), seconds, 0.5 / clip.fps);
    EXPECT_NEAR (probedNumber (v, "start_time"), 0.0, 0.001);

    EXPECT_EQ (a["codec_name"].toString(), "aac");
    EXPECT_EQ (a["profile"].toString(), "LC");
    EXPECT_EQ ((int) a["channels"], 2);
    EXPECT_EQ (a["sample_rate"].toString().getIntValue(), (int) clip.sampleRate);
    EXPECT_NEAR (probedNumber (a, "duration"), seconds, 0.03);
    EXPECT_NEAR (probedNumber (a, "start_time"), 0.0, 0.001);

    // The index (moov) comes before the media data (mdat).
    const auto boxes = topLevelBoxes (file);
    EXPECT_GE (boxes.indexOf ("moov"), 0) << boxes.joinIntoString (" ");
    EXPECT_LT (boxes.indexOf ("moov"), boxes.indexOf ("mdat")) << boxes.joinIntoString (" ");

    juce::String errors;
    // The whole file is decoded to a null output, and any text ffmpeg reports in errors fails the
    // test.
    EXPECT_TRUE (runFfmpeg ({ "-i", file.getFullPathName(), "-f", "null", "-" }, &errors));
    EXPECT_TRUE (errors.trim().isEmpty()) << errors;
}

// The shapes are landscape, portrait and square at three rates. 37 and 61 frames give lengths that
// are not whole seconds, and 44100 / 24 is not a whole number of samples per frame.
INSTANTIATE_TEST_SUITE_P (MFShapes, MFSinkWriterClips,
                          ::testing::Values (ClipCase { "Landscape30fps48k", 320, 180, 30, 48000, 60 },
                                             ClipCase { "Vertical24fps44k", 180, 320, 24, 44100, 37 },
                                             ClipCase { "Square60fps48k", 240, 240, 60, 48000, 61 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
class MFSinkWriterInputLayouts : public MFSinkWriter,
                                 public ::testing::WithParamInterface<bool>
{
};

TEST_P (MFSinkWriterInputLayouts, PicturesAndSoundSurviveTheRoundTrip)
{
    const bool bottomUp = GetParam();
    WriterSetup setup;
    // Bottom-up rows are marked with a negative stride of one row's bytes: -1280 at width 320.
    setup.inputStride = bottomUp ? -setup.width * 4 : 0;
    const int frameCount = 30;

    const auto file = folder.file ("roundtrip.mp4");
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 0, audio = 0;
    ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);
    ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, frameCount,
                          [&] (int f) { return quadrantFrame (setup.width, setup.height, f, bottomUp); }), S_OK);
    ASSERT_EQ (writer->Finalize(), S_OK);
    writer.Reset();

    // The pictures, read back with the source reader: upright, in order, on time.
    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ (openRgb32Reader (file, reader), S_OK);
    // The reader stops after at most 1000 frames.
    const auto frames = readFrames (reader.Get(), 1000);
    ASSERT_EQ ((int) frames.size(), frameCount);

    for (int f = 0; f < frameCount; ++f)
    {
        // The tolerance of 10000 units is 1 ms.
        EXPECT_NEAR ((double) frames[(size_t) f].time, (double) f * oneSecond / setup.fps, 10000.0) << "frame " << f;
        const auto& picture = frames[(size_t) f].picture;

        for (int q = 0; q < 4; ++q)
        {
            // Each quadrant is sampled at its centre, away from the marker in the top rows; at
            // 320x240, quadrant 3 is read at (240, 180).
            const int x = (q % 2) * setup.width / 2 + setup.width / 4;
            const int y = (q / 2) * setup.height / 2 + setup.height / 4;

            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR (picture.at (x, y)[c], quadrantColours[q][c], 12) << "frame " << f << " quadrant " << q << " byte " << c;
        }
    }

    // The sound, decoded by ffmpeg: the tone on the left, silence on the right,
    // as long as what was written.
    const auto raw = folder.file ("sound.raw");
    // The audio is decoded to raw interleaved 16-bit stereo.
    ASSERT_TRUE (runFfmpeg ({ "-i", file.getFullPathName(), "-map", "0:a", "-f", "s16le", "-ac", "2", raw.getFullPathName() }));
    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    const auto* samples = static_cast<const int16_t*> (data.getData());
    const auto count = (int) (data.getSize() / 4);
    // The expected count is 48000 x 30 / 30 = 48000 sample frames, within one 1024-sample block.
    EXPECT_NEAR (count, setup.sampleRate * frameCount / setup.fps, 1024);

    double left = 0, right = 0;

    // The first and last 2048 sample frames are left out of the level measurement.
    for (int i = 2048; i < count - 2048; ++i)
    {
        left += (double) samples[i * 2] * samples[i * 2];
        right += (double) samples[i * 2 + 1] * samples[i * 2 + 1];
    }

    const auto measured = (double) (count - 4096);
    // The left channel must be near the half-scale sine's RMS of about 11585, and the right must
    // stay near silence.
    EXPECT_NEAR (std::sqrt (left / measured), 16384.0 / std::sqrt (2.0), 800.0);
    EXPECT_LT (std::sqrt (right / measured), 200.0);
}

INSTANTIATE_TEST_SUITE_P (MFInput, MFSinkWriterInputLayouts, ::testing::Values (false, true),
                          [] (const auto& testInfo) { return std::string (testInfo.param ? "BottomUp" : "TopDown"); });

//==============================================================================
// libx264 writes its settings into the stream, the worker threads among them.
TEST_F (MFSinkWriter, TheEncodingParametersSetTheEncodersWorkerThreads)
{
    // Two different counts show that the value comes from the parameter rather than from a
    // default.
    for (const UINT32 threads : { 1u, 3u })
    {
        SCOPED_TRACE (threads);
        WriterSetup setup;
        setup.encoderThreads = threads;
        const auto file = folder.file ("threads" + juce::String (threads) + ".mp4");
        ComPtr<IMFSinkWriter> writer;
        DWORD video = 0, audio = 0;
        ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);
        ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, 10, [&] (int f) { return quadrantFrame (setup.width, setup.height, f, false); }), S_OK);
        ASSERT_EQ (writer->Finalize(), S_OK);
        writer.Reset();

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // Spaces on both sides stop the search from matching longer settings such as threads=12 or
        // a name ending in threads=1.
        const std::string settings = " threads=" + std::to_string (threads) + " ";
        const auto* begin = static_cast<const char*> (bytes.getData());
        // std::search returns the end of the range when the text is absent.
        EXPECT_NE (std::search (begin, begin + bytes.getSize(), settings.begin(), settings.end()), begin + bytes.getSize());
    }
}

// Each video stream's pictures are converted at that stream's own size, whichever converter
// thread takes them.
TEST_F (MFSinkWriter, TwoVideoStreamsOfDifferentSizesKeepTheirOwnPictures)
{
    const auto file = folder.file ("two.mp4");
    ComPtr<IMFSinkWriter> writer;
    // This writer gets no attributes, unlike the ones from createWriter.
    ASSERT_EQ (MFCreateSinkWriterFromURL (widePath (file.getFullPathName()), nullptr, nullptr, writer.GetAddressOf()), S_OK);

    WriterSetup sizes[2];
    // The second stream is 160x96, while the first keeps 320x240.
    sizes[1].width = 160;
    sizes[1].height = 96;
    DWORD streams[2] {};

    for (int i = 0; i < 2; ++i)
        ASSERT_EQ (addVideoStream (writer.Get(), sizes[i], streams[i]), S_OK);

    ASSERT_EQ (writer->BeginWriting(), S_OK);
    const int frameCount = 12;

    // Pictures of the two streams alternate at the same times.
    for (int f = 0; f < frameCount; ++f)
        for (int i = 0; i < 2; ++i)
        {
            const auto frame = quadrantFrame (sizes[i].width, sizes[i].height, f, false);
            ASSERT_EQ (writeBytes (writer.Get(), streams[i], frame.data(), (DWORD) frame.size(),
                                   (LONGLONG) f * oneSecond / sizes[i].fps, oneSecond / sizes[i].fps), S_OK);
        }

    ASSERT_EQ (writer->Finalize(), S_OK);
    writer.Reset();

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto width = sizes[i].width, height = sizes[i].height;
        const auto raw = folder.file ("stream" + juce::String (i) + ".rgb");
        ASSERT_TRUE (runFfmpeg ({ "-i", file.getFullPathName(), "-map", "0:v:" + juce::String (i),
                                  "-f", "rawvideo", "-pix_fmt", "rgb24", raw.getFullPathName() }));
        juce::MemoryBlock data;
        raw.loadFileAsData (data);
        // rgb24 uses 3 bytes per pixel, so 160x96 over 12 frames is 552960 bytes.
        ASSERT_EQ (data.getSize(), (size_t) (width * height * 3 * frameCount));
        const auto* bytes = static_cast<const BYTE*> (data.getData());

        for (int f = 0; f < frameCount; ++f)
            for (int q = 0; q < 4; ++q)
            {
                const int x = (q % 2) * width / 2 + width / 4, y = (q / 2) * height / 2 + height / 4;
                // Frame f's rows start at row f x height of the concatenated output.
                const auto* pixel = bytes + ((size_t) (f * height + y) * (size_t) width + (size_t) x) * 3;

                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR (pixel[c], quadrantColours[q][2 - c], 12) << "frame " << f << " quadrant " << q;
            }
    }
}

// The encoder works on a thread of its own, so a failure there cannot be returned by the
// WriteSample that queued the sample; a later one returns it, long before the clip ends. Here
// the file may not grow past 64 KiB: the header fits, the pictures soon do not.
TEST_F (MFSinkWriter, AFileThatCannotGrowFailsTheWriterAfterItsFirstSamples)
{
    // Lowers the process's soft file-size limit and ignores SIGXFSZ, then restores both when the
    // guard ends.
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &previous);
            previousSignal = std::signal (SIGXFSZ, SIG_IGN);   // a write past the limit fails instead
            rlimit limit = previous;
            // Only the soft limit changes; the hard limit is kept from previous.
            limit.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limit);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousSignal);
        }

        rlimit previous {};
        void (*previousSignal) (int) = nullptr;
    };

    WriterSetup setup;
    const auto file = folder.file ("limited.mp4");
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 0, audio = 0;
    // Random bytes do not compress, so the encoded pictures soon outgrow 64 KiB.
    std::mt19937 random (3);
    HRESULT hr = S_OK;

    {
        // The limit holds only inside this block. The writer must still report the failure
        // afterwards.
        const FileSizeLimit limit (64 * 1024);
        ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);

        hr = writeClip (writer.Get(), video, audio, setup, 90, [&] (int)
        {
            std::vector<BYTE> pixels ((size_t) setup.width * (size_t) setup.height * 4);

            for (auto& p : pixels)
                p = (BYTE) random();

            return pixels;
        });
    }

    const auto tooLarge = HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
    // The failure must reach writeClip as ERROR_FILE_TOO_LARGE within the 90 frames.
    EXPECT_EQ (hr, tooLarge);

    // Once failed, the writer stays failed.
    EXPECT_EQ (writer->Finalize(), tooLarge);
    const auto frame = quadrantFrame (setup.width, setup.height, 99, false);
    EXPECT_EQ (writeBytes (writer.Get(), video, frame.data(), (DWORD) frame.size(), 99 * oneSecond / 30, 333333), tooLarge);
}

//==============================================================================
TEST_F (MFSinkWriter, VideoIsEncodedAtTheTypesAverageBitRate)
{
    // Noise cannot be compressed, so the encoder spends what the type allows.
    WriterSetup setup;
    // The target is 1 Mbit/s, half the default, and the bit rate is checked to within 25%.
    setup.videoBitRate = 1000000;
    std::mt19937 random (7);

    const auto file = folder.file ("noise.mp4");
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 0, audio = 0;
    ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);
    ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, 90, [&] (int)
    {
        std::vector<BYTE> pixels ((size_t) setup.width * (size_t) setup.height * 4);

        for (auto& p : pixels)
            p = (BYTE) random();

        return pixels;
    }), S_OK);
    ASSERT_EQ (writer->Finalize(), S_OK);
    writer.Reset();

    const auto v = probedStream (probe (file), "video");
    EXPECT_NEAR (probedNumber (v, "bit_rate"), 1000000.0, 250000.0);
}

//==============================================================================
// The exporter creates its file exclusively with MFCreateFile and hands it to the writer.
TEST_F (MFSinkWriter, AFileFromMFCreateFileCarriesTheSameMp4AsAPath)
{
    WriterSetup setup;
    const int frameCount = 20;
    const auto byPath = folder.file ("by path.mp4");
    const auto byStream = folder.file ("by stream.mp4");

    // The stream is created exclusively and before any writer, as in the exporter.
    ComPtr<IMFByteStream> stream;
    ASSERT_EQ (MFCreateFile (MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_EXIST, MF_FILEFLAGS_NONE,
                             widePath (byStream.getFullPathName()), stream.GetAddressOf()), S_OK);

    // Both files get identical content: one is written by path, the other into the stream.
    for (auto* file : { &byPath, &byStream })
    {
        ComPtr<IMFSinkWriter> writer;
        DWORD video = 0, audio = 0;
        ASSERT_EQ (createWriter (*file, setup, writer, video, audio, true, file == &byStream ? stream.Get() : nullptr), S_OK);
        ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, frameCount,
                              [&] (int f) { return quadrantFrame (setup.width, setup.height, f, false); }), S_OK);
        ASSERT_EQ (writer->Finalize(), S_OK);
    }

    // The writer has left the stream open to its owner.
    QWORD length = 0;
    // GetLength still succeeds, so the writer did not close the stream, and its length matches the
    // file on disk.
    EXPECT_EQ (stream->GetLength (&length), S_OK);
    EXPECT_EQ ((juce::int64) length, byStream.getSize());
    stream.Reset();

    const auto boxes = topLevelBoxes (byStream);
    // Both routes must produce the same layout of top-level boxes.
    EXPECT_EQ (boxes, topLevelBoxes (byPath));
    EXPECT_LT (boxes.indexOf ("moov"), boxes.indexOf ("mdat")) << boxes.joinIntoString (" ");

    const auto v = probedStream (probe (byStream, true), "video");
    EXPECT_EQ (v["nb_read_frames"].toString().getIntValue(), frameCount);

    juce::String errors, pathAudio, streamAudio;
    EXPECT_TRUE (runFfmpeg ({ "-i", byStream.getFullPathName(), "-f", "null", "-" }, &errors));
    EXPECT_TRUE (errors.trim().isEmpty()) << errors;
    // The md5 of the copied audio packets shows the AAC data is byte-identical in both files.
    EXPECT_TRUE (runFfmpeg ({ "-i", byPath.getFullPathName(), "-map", "0:a", "-c", "copy", "-f", "md5", "-" }, &pathAudio));
    EXPECT_TRUE (runFfmpeg ({ "-i", byStream.getFullPathName(), "-map", "0:a", "-c", "copy", "-f", "md5", "-" }, &streamAudio));
    EXPECT_EQ (pathAudio, streamAudio);

    // Only a stream that can be written is taken.
    ComPtr<IMFByteStream> readOnly;
    ASSERT_EQ (MFCreateFile (MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                             widePath (byPath.getFullPathName()), readOnly.GetAddressOf()), S_OK);
    ComPtr<IMFSinkWriter> refused;
    // A read-only stream is refused with E_ACCESSDENIED, and no writer is returned.
    EXPECT_EQ (MFCreateSinkWriterFromURL (widePath (byPath.getFullPathName()), readOnly.Get(), nullptr, refused.GetAddressOf()),
               E_ACCESSDENIED);
    EXPECT_EQ (refused, nullptr);
}

TEST_F (MFSinkWriter, DestinationsThatCannotBeWrittenAreRefused)
{
    const auto aFile = folder.file ("plain.txt");
    aFile.replaceWithText ("x");

    const struct { const char* name; juce::File destination; HRESULT expected; } cases[] = {
        { "missing folder", folder.file ("missing").getChildFile ("out.mp4"), HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND) },
        { "folder is a file", aFile.getChildFile ("out.mp4"), HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND) },
        { "destination is a folder", folder.file ("taken.mp4"), E_ACCESSDENIED },
        { "not an MP4 name", folder.file ("out.avi"), MF_E_UNSUPPORTED_BYTESTREAM_TYPE },
    };

    // A folder with an MP4 name takes the destination, so writing there is refused with
    // E_ACCESSDENIED.
    folder.file ("taken.mp4").createDirectory();

    for (const auto& c : cases)
    {
        ComPtr<IMFSinkWriter> writer;
        DWORD video = 0, audio = 0;
        const auto hr = createWriter (c.destination, WriterSetup(), writer, video, audio);
        EXPECT_EQ (hr, c.expected) << c.name;
        // Every refusal must be a failure code and must leave no writer and no file behind.
        EXPECT_LT (hr, 0) << c.name;
        EXPECT_EQ (writer, nullptr) << c.name;
        EXPECT_FALSE (c.destination.existsAsFile()) << c.name;
    }
}

TEST_F (MFSinkWriter, MisuseIsRefusedWithTheMatchingResult)
{
    const WriterSetup setup;
    const auto frame = quadrantFrame (setup.width, setup.height, 0, false);
    const auto block = toneBlock (0, 1024, setup.sampleRate);

    // Builds a bare video type with no stride or aspect ratio. The case named interlaced output
    // passes 3 as the interlace mode; the others pass 2.
    const auto videoType = [&] (UINT32 width, UINT32 height, GUID subtype, UINT32 interlace)
    {
        ComPtr<IMFMediaType> type;
        MFCreateMediaType (type.GetAddressOf());
        type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID (MF_MT_SUBTYPE, subtype);
        type->SetUINT32 (MF_MT_INTERLACE_MODE, interlace);
        MFSetAttributeSize (type.Get(), MF_MT_FRAME_SIZE, width, height);
        MFSetAttributeRatio (type.Get(), MF_MT_FRAME_RATE, 30, 1);
        return type;
    };

    struct Case
    {
        const char* name;
        // configure builds the writer with createWriter, and begin also calls BeginWriting.
        // Without configure, the writer has no streams.
        bool configure, begin;
        std::function<HRESULT (IMFSinkWriter*, DWORD video, DWORD audio)> misuse;
        HRESULT expected;
    };

    const std::vector<Case> cases {
        { "sample before BeginWriting", true, false, [&] (IMFSinkWriter* w, DWORD v, DWORD)
            { return writeBytes (w, v, frame.data(), (DWORD) frame.size(), 0, 333333); }, MF_E_INVALIDREQUEST },
        { "BeginWriting without streams", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { return w->BeginWriting(); }, MF_E_INVALIDREQUEST },
        { "BeginWriting without an input type", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { DWORD index = 0; w->AddStream (videoType (320, 240, MFVideoFormat_H264, 2).Get(), &index); return w->BeginWriting(); },
          MF_E_TRANSFORM_TYPE_NOT_SET },
        { "odd frame size", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { DWORD index = 0; return w->AddStream (videoType (321, 240, MFVideoFormat_H264, 2).Get(), &index); }, MF_E_INVALIDMEDIATYPE },
        { "interlaced output", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { DWORD index = 0; return w->AddStream (videoType (320, 240, MFVideoFormat_H264, 3).Get(), &index); }, MF_E_INVALIDMEDIATYPE },
        { "no encoder for the output", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { DWORD index = 0; return w->AddStream (videoType (320, 240, MFVideoFormat_RGB32, 2).Get(), &index); }, MF_E_INVALIDMEDIATYPE },
        { "input of another size", false, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            {
                DWORD index = 0;
                w->AddStream (videoType (320, 240, MFVideoFormat_H264, 2).Get(), &index);
                // The input is 640x480 while the output is 320x240; the writer refuses a size
                // change.
                return w->SetInputMediaType (index, videoType (640, 480, MFVideoFormat_RGB32, 2).Get(), nullptr);
            }, MF_E_INVALIDMEDIATYPE },
        { "input type for a missing stream", true, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { return w->SetInputMediaType (7, videoType (320, 240, MFVideoFormat_RGB32, 2).Get(), nullptr); }, MF_E_INVALIDSTREAMNUMBER },
        { "stream added while writing", true, true, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { DWORD index = 0; return w->AddStream (videoType (320, 240, MFVideoFormat_H264, 2).Get(), &index); }, MF_E_INVALIDREQUEST },
        { "sample for a missing stream", true, true, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { return writeBytes (w, 5, frame.data(), (DWORD) frame.size(), 0, 333333); }, MF_E_INVALIDSTREAMNUMBER },
        { "picture buffer too short", true, true, [&] (IMFSinkWriter* w, DWORD v, DWORD)
            { return writeBytes (w, v, frame.data(), (DWORD) frame.size() - 4, 0, 333333); }, MF_E_BUFFERTOOSMALL },
        { "sample without a time", true, true, [&] (IMFSinkWriter* w, DWORD v, DWORD)
            {
                ComPtr<IMFMediaBuffer> buffer;
                MFCreateMemoryBuffer ((DWORD) frame.size(), buffer.GetAddressOf());
                // The buffer's bytes are valid, but the sample never gets a time.
                buffer->SetCurrentLength ((DWORD) frame.size());
                ComPtr<IMFSample> sample;
                MFCreateSample (sample.GetAddressOf());
                sample->AddBuffer (buffer.Get());
                return w->WriteSample (v, sample.Get());
            }, MF_E_NO_SAMPLE_TIMESTAMP },
        { "two pictures in one frame slot", true, true, [&] (IMFSinkWriter* w, DWORD v, DWORD)
            {
                // The first picture takes the slot at 333333, and its result is not checked.
                writeBytes (w, v, frame.data(), (DWORD) frame.size(), 333333, 333333);
                // 1000 units later still falls in the same 30 fps slot, so this picture is
                // refused.
                return writeBytes (w, v, frame.data(), (DWORD) frame.size(), 333333 + 1000, 333333);
            }, MF_E_INVALID_TIMESTAMP },
        { "audio block split inside a sample frame", true, true, [&] (IMFSinkWriter* w, DWORD, DWORD a)
            { return writeBytes (w, a, block.data(), 4 * 100 + 2, 0, 20000); }, E_INVALIDARG },
        { "Finalize before BeginWriting", true, false, [&] (IMFSinkWriter* w, DWORD, DWORD)
            { return w->Finalize(); }, MF_E_INVALIDREQUEST },
    };

    // Every case gets a new writer on the same path; the previous one is released when its ComPtr
    // leaves the loop body.
    for (const auto& c : cases)
    {
        const auto file = folder.file ("misuse.mp4");
        ComPtr<IMFSinkWriter> writer;
        DWORD video = 0, audio = 0;

        if (c.configure)
            ASSERT_EQ (createWriter (file, setup, writer, video, audio, c.begin), S_OK) << c.name;
        else
            ASSERT_EQ (MFCreateSinkWriterFromURL (widePath (file.getFullPathName()), nullptr, nullptr, writer.GetAddressOf()), S_OK) << c.name;

        EXPECT_EQ (c.misuse (writer.Get(), video, audio), c.expected) << c.name;
    }

    // PCM that the encoder would have to resample.
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 0, audio = 0;
    // The writer is configured but not begun, so the audio input type can still be replaced.
    ASSERT_EQ (createWriter (folder.file ("rates.mp4"), setup, writer, video, audio, false), S_OK);
    ComPtr<IMFMediaType> pcm;
    MFCreateMediaType (pcm.GetAddressOf());
    pcm->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_PCM);
    pcm->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
    pcm->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
    pcm->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // The AAC output runs at 48000 Hz, so PCM at 44100 Hz would need resampling and is refused.
    EXPECT_EQ (writer->SetInputMediaType (audio, pcm.Get(), nullptr), MF_E_INVALIDMEDIATYPE);
}

TEST_F (MFSinkWriter, ARefusedSampleLeavesTheWriterUsableUntilFinalize)
{
    // A picture for a slot already used is refused and changes nothing; after
    // Finalize every sample is refused.
    WriterSetup setup;
    const auto file = folder.file ("state.mp4");
    ComPtr<IMFSinkWriter> writer;
    DWORD video = 0, audio = 0;
    ASSERT_EQ (createWriter (file, setup, writer, video, audio), S_OK);
    ASSERT_EQ (writeClip (writer.Get(), video, audio, setup, 3, [&] (int f) { return quadrantFrame (setup.width, setup.height, f, false); }), S_OK);

    const auto frame = quadrantFrame (setup.width, setup.height, 9, false);
    // Time 0 was already used by frame 0, so this picture is refused.
    EXPECT_EQ (writeBytes (writer.Get(), video, frame.data(), (DWORD) frame.size(), 0, 333333), MF_E_INVALID_TIMESTAMP);
    // Frame 3's slot is free, so the writer still accepts this picture after the refusal.
    EXPECT_EQ (writeBytes (writer.Get(), video, frame.data(), (DWORD) frame.size(), 3 * oneSecond / 30, 333333), S_OK);
    ASSERT_EQ (writer->Finalize(), S_OK);
    // After Finalize, every sample is refused with MF_E_INVALIDREQUEST.
    EXPECT_EQ (writeBytes (writer.Get(), video, frame.data(), (DWORD) frame.size(), 4 * oneSecond / 30, 333333), MF_E_INVALIDREQUEST);

    // Three clip frames plus the one accepted afterwards give 4.
    EXPECT_EQ (probedStream (probe (file, true), "video")["nb_read_frames"].toString().getIntValue(), 4);
}

} // namespace
