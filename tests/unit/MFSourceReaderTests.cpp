/*
 * Checks the Media Foundation source reader against media files generated with ffmpeg. The suite
 * setup makes one 2-second 320 x 240, 30 fps pattern file per container and a small four-colour
 * quadrant clip, and records whether each file was made. Container tests open each file as RGB32,
 * then compare the type, duration, frame count, timings and pictures with ffmpeg's own decoding
 * and check repositioning. Stride tests read known pixels through both buffer views for top-down,
 * bottom-up and padded layouts. Plain fixture tests cover refused files, files without video,
 * calls in the wrong order or with wrong types, and a truncated file.
 */
#include "MFTestMedia.h"

#include "platform/mediafoundation/ScopedMediaFoundation.h"

#include <gtest/gtest.h>

#include <map>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{

// One frame period at 30 fps in the same units as oneSecond. With Media Foundation's 100-ns units
// this is 10,000,000 / 30, truncated to 333,333.
constexpr LONGLONG frameTime30 = oneSecond / 30;

// One file per container that the product accepts, each 2 s of ffmpeg's test
// pattern at 320 x 240 and 30 fps, with a different codec and stream layout.
struct ContainerCase
{
    // Serves as the output file suffix, as the key into containers and made, and as the test name,
    // so it must match an entry in the MFAllContainers values.
    const char* extension;
    // The -map indexes refer to these two inputs, so the mov case maps only video and has no audio
    // stream, while the mkv case puts audio first.
    juce::StringArray arguments;   // after the two inputs: 0 = pattern, 1 = tone
};

// The function-local static is built on the first call only, so every caller shares the same list
// and the returned reference stays valid.
const std::vector<ContainerCase>& containerCases()
{
    static const std::vector<ContainerCase> cases {
        { "mp4",  { "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "24", "-c:a", "aac" } },   // B-frames, edit list
        { "mov",  { "-map", "0:v", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "15" } },
        { "avi",  { "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "3", "-g", "12", "-c:a", "pcm_s16le" } },
        { "mkv",  { "-map", "1:a", "-map", "0:v", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "20", "-c:a", "aac" } },  // audio is stream 0
        { "webm", { "-map", "0:v", "-map", "1:a", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "600k", "-g", "30", "-c:a", "libopus" } },
        { "mpeg", { "-map", "0:v", "-map", "1:a", "-c:v", "mpeg1video", "-q:v", "3", "-g", "12", "-c:a", "mp2", "-f", "mpeg" } },
        { "mpg",  { "-map", "0:v", "-map", "1:a", "-c:v", "mpeg2video", "-q:v", "3", "-g", "15", "-c:a", "mp2", "-f", "vob" } },
    };

    return cases;
}

// Holds the generated media in statics so that every test of a derived suite reads the same files,
// and gives each test its own Media Foundation scope.
class MFSourceReaderFiles : public ::testing::Test
{
public:
    // Runs before the first test of each suite that derives from this fixture. Failures are
    // recorded rather than asserted, so one broken container does not stop the others from being
    // built.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder> ("auralumen-mf-reader");

        for (const auto& c : containerCases())
        {
            // Both lavfi inputs last 2 s, so at 30 fps every container should hold 60 frames,
            // which the container tests assert.
            juce::StringArray arguments { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2",
                                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2" };
            arguments.addArray (c.arguments);
            juce::String output;
            // output collects the tool's text so that a failed build can be reported next to its
            // extension.
            containers[c.extension] = sharedMedia ("pattern." + juce::String (c.extension), arguments, &output);
            // Each test asserts on its own entry in made, so a missing file fails only the tests
            // that need it.
            made[c.extension] = containers[c.extension].existsAsFile();
            EXPECT_TRUE (made[c.extension]) << c.extension << ": " << output;
        }

        // Four solid quadrants: red, green / blue, white.
        quadrants = sharedMedia ("quadrants.mp4", { "-f", "lavfi", "-i", "color=c=red:size=80x60:rate=30:duration=1",
                                                    "-f", "lavfi", "-i", "color=c=lime:size=80x60:rate=30:duration=1",
                                                    "-f", "lavfi", "-i", "color=c=blue:size=80x60:rate=30:duration=1",
                                                    "-f", "lavfi", "-i", "color=c=white:size=80x60:rate=30:duration=1",
                                                    "-filter_complex", "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack",
                                                    "-c:v", "libx264", "-pix_fmt", "yuv420p" });
        // The four 80 x 60 tiles stack into a 160 x 120 picture, so the tile centres are (40,30),
        // (120,30), (40,90) and (120,90). Lime is pure green.
        quadrantsMade = quadrants.existsAsFile();
    }

    // Resets the folder owner once the suite's tests are done. The maps still hold their File
    // values afterwards.
    static void TearDownTestSuite() { folder.reset(); }

    // Shared by every test process: read only.
    static juce::File containerFile (const juce::String& extension) { return containers[extension]; }
    static juce::File quadrantFile() { return quadrants; }

    static std::unique_ptr<TempFolder> folder;
    static std::map<juce::String, juce::File> containers;
    static std::map<juce::String, bool> made;
    static juce::File quadrants;
    static bool quadrantsMade;

protected:
    // This member is constructed before each test body and destroyed after it, so every Media
    // Foundation call in a test falls inside its scope.
    ScopedMediaFoundation mediaFoundation;
};

std::unique_ptr<TempFolder> MFSourceReaderFiles::folder;
std::map<juce::String, juce::File> MFSourceReaderFiles::containers;
std::map<juce::String, bool> MFSourceReaderFiles::made;
juce::File MFSourceReaderFiles::quadrants;
bool MFSourceReaderFiles::quadrantsMade = false;

// The parameter is the container extension, used both as the map key and as the test name.
class MFSourceReaderContainers : public MFSourceReaderFiles,
                                 public ::testing::WithParamInterface<const char*>
{
};

//==============================================================================
TEST_P (MFSourceReaderContainers, DecodesEveryFrameInOrderWithTimeStampsSizeStrideAndDuration)
{
    const juce::String extension (GetParam());
    ASSERT_TRUE (made[extension]);
    const auto file = containerFile (extension);

    ComPtr<IMFSourceReader> reader;
    // Every later query reads the type that openRgb32Reader set, so failing here stops the test.
    ASSERT_EQ (openRgb32Reader (file, reader), S_OK);

    ComPtr<IMFMediaType> current;
    ASSERT_EQ (reader->GetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.GetAddressOf()), S_OK);

    UINT64 packedSize = 0;
    ASSERT_EQ (current->GetUINT64 (MF_MT_FRAME_SIZE, &packedSize), S_OK);
    // MF_MT_FRAME_SIZE packs the width into the high 32 bits and the height into the low 32 bits,
    // so 320 x 240 arrives as (320 << 32) | 240.
    EXPECT_EQ (packedSize >> 32, 320u);
    EXPECT_EQ (packedSize & 0xffffffffu, 240u);

    UINT32 stride = 0;
    ASSERT_EQ (current->GetUINT32 (MF_MT_DEFAULT_STRIDE, &stride), S_OK);
    // The stride attribute is stored unsigned but is a signed value. A positive 1280 (320 * 4
    // bytes) means top-down RGB32 rows.
    EXPECT_EQ ((INT32) stride, 320 * 4);

    GUID subtype {};
    ASSERT_EQ (current->GetGUID (MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE (subtype == MFVideoFormat_RGB32);

    UINT32 rateNum = 0, rateDen = 0;
    ASSERT_EQ (MFGetAttributeRatio (current.Get(), MF_MT_FRAME_RATE, &rateNum, &rateDen), S_OK);
    // The frame rate is a numerator/denominator pair, and the 0.01 tolerance admits only rates
    // that are practically 30.
    EXPECT_NEAR ((double) rateNum / rateDen, 30.0, 0.01);

    PROPVARIANT duration;
    ASSERT_EQ (reader->GetPresentationAttribute (MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration), S_OK);
    EXPECT_EQ (duration.vt, VT_UI8);
    // The duration is a VT_UI8 count of 100-ns units, so 2 s reads as about 20,000,000. The 0.1 s
    // tolerance allows for container rounding.
    EXPECT_NEAR ((double) duration.uhVal.QuadPart / oneSecond, 2.0, 0.1);
    PropVariantClear (&duration);

    bool reachedEnd = false;
    HRESULT failure = S_OK;
    // 1000 is a cap far above the 60 frames expected. reachedEnd and failure report how the read
    // stopped.
    const auto frames = readFrames (reader.Get(), 1000, &reachedEnd, &failure);
    EXPECT_EQ (failure, S_OK);
    EXPECT_TRUE (reachedEnd);
    ASSERT_EQ (frames.size(), 60u);

    // The presentation starts with the earliest stream; a container may start its
    // audio a little before the first picture.
    EXPECT_GE (frames.front().time, 0);
    // The first picture may start a little after zero but must fall within one frame period, under
    // 333,333.
    EXPECT_LT (frames.front().time, frameTime30);

    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_NEAR ((double) (frames[i].time - frames.front().time), (double) i * frameTime30, 20000.0) << "frame " << i;   // within 2 ms

    // Every picture equals ffmpeg's own decoding of the same frame, so order,
    // orientation and the colour bytes are right.
    const auto reference = referenceFrames (file, folder->file ("reference-" + extension + ".raw"), 320, 240);
    ASSERT_EQ (reference.size(), frames.size());

    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_LT (frames[i].picture.meanDifference (reference[i]), 1.5) << "frame " << i;

    // The end of the stream stays the end until the reader is repositioned.
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    // A read past the end still returns S_OK. It signals the end only through the flag and a null
    // sample.
    ASSERT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.GetAddressOf()), S_OK);
    EXPECT_NE (flags & MF_SOURCE_READERF_ENDOFSTREAM, 0u);
    EXPECT_EQ (sample, nullptr);
}

TEST_P (MFSourceReaderContainers, RepositioningResumesAtOrBeforeTheTimeAndDecodesTheSamePictures)
{
    const juce::String extension (GetParam());
    ASSERT_TRUE (made[extension]);

    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ (openRgb32Reader (containerFile (extension), reader), S_OK);
    // This sequential read leaves the reader at the end of the stream, so the first seek below
    // also checks leaving the end state.
    const auto sequential = readFrames (reader.Get(), 1000);
    ASSERT_EQ (sequential.size(), 60u);

    // Repositioning after the end, to times inside the file, backwards and to the start.
    for (const int target : { 45, 31, 7, 0, 59 })
    {
        PROPVARIANT position;
        position.vt = VT_I8;
        // Each seek uses a timestamp the reader actually produced rather than a computed one, so
        // the comparison does not depend on the container's timing rounding.
        position.hVal.QuadPart = sequential[(size_t) target].time;
        ASSERT_EQ (reader->SetCurrentPosition (GUID_NULL, position), S_OK);

        const auto after = readFrames (reader.Get(), 200);
        ASSERT_FALSE (after.empty()) << "target " << target;
        // The reader may resume at a key frame before the target, but never more than 1 ms (10,000
        // units) after it.
        EXPECT_LE (after.front().time, position.hVal.QuadPart + 10000) << "target " << target;

        const DecodedFrame* reached = nullptr;

        // Frames decoded before the target are skipped. The first one within 1 ms below the
        // target, or any time after it, counts as the target frame.
        for (const auto& f : after)
            if (f.time >= position.hVal.QuadPart - 10000)
            {
                reached = &f;
                break;
            }

        ASSERT_NE (reached, nullptr) << "target " << target;
        EXPECT_NEAR ((double) reached->time, (double) position.hVal.QuadPart, 10000.0) << "target " << target;
        // The target frame must show the same picture as the sequential read, within a mean
        // difference of 1.0.
        EXPECT_LT (reached->picture.meanDifference (sequential[(size_t) target].picture), 1.0) << "target " << target;
        // Whatever the resume point, reading runs on to the same last frame as the sequential
        // pass. For target 59 that may be only a few frames.
        EXPECT_EQ (after.back().time, sequential.back().time) << "target " << target;
    }
}

// The name generator turns each extension into the test name suffix, for example
// MFAllContainers/MFSourceReaderContainers.X/mkv.
INSTANTIATE_TEST_SUITE_P (MFAllContainers, MFSourceReaderContainers,
                          ::testing::Values ("mp4", "mov", "avi", "mkv", "webm", "mpeg", "mpg"),
                          [] (const auto& testInfo) { return std::string (testInfo.param); });

//==============================================================================
// Lock2D and the contiguous Lock of top-down, bottom-up and padded buffers.
struct StrideCase
{
    const char* name;
    // A negative stride asks for bottom-up rows. Padded strides are wider than 160 * 4 = 640
    // bytes.
    INT32 stride;   // 0: the reader's default
};

class MFSourceReaderStrides : public MFSourceReaderFiles,
                              public ::testing::WithParamInterface<StrideCase>
{
};

TEST_P (MFSourceReaderStrides, EveryBufferViewShowsTheQuadrantsUpright)
{
    ASSERT_TRUE (quadrantsMade);
    const auto requested = GetParam().stride;
    // These are the dimensions of the quadrant clip built by the hstack/vstack filter.
    constexpr int width = 160, height = 120;

    ComPtr<IMFAttributes> attributes;
    MFCreateAttributes (attributes.GetAddressOf(), 1);
    // Video processing lets the reader turn the decoder's YUV output into RGB32.
    // RgbOutputNeedsVideoProcessingAndAnOutputType shows that opening fails without it.
    attributes->SetUINT32 (MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);

    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ (MFCreateSourceReaderFromURL (widePath (quadrantFile().getFullPathName()), attributes.Get(), reader.GetAddressOf()), S_OK);

    ComPtr<IMFMediaType> type;
    MFCreateMediaType (type.GetAddressOf());
    type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);

    // A stride of zero leaves the attribute unset, so the reader chooses the default.
    if (requested != 0)
        type->SetUINT32 (MF_MT_DEFAULT_STRIDE, (UINT32) requested);

    ASSERT_EQ (reader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()), S_OK);

    ComPtr<IMFMediaType> current;
    reader->GetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.GetAddressOf());
    UINT32 strideBits = 0;
    ASSERT_EQ (current->GetUINT32 (MF_MT_DEFAULT_STRIDE, &strideBits), S_OK);
    const auto stride = (INT32) strideBits;
    // When no stride is requested the reader should choose top-down rows of 160 * 4 = 640 bytes.
    EXPECT_EQ (stride, requested != 0 ? requested : width * 4);

    DWORD flags = 0;
    LONGLONG time = -1;
    ComPtr<IMFSample> sample;
    ASSERT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, sample.GetAddressOf()), S_OK);
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (time, 0);

    LONGLONG sampleTime = -1, sampleDuration = 0;
    EXPECT_EQ (sample->GetSampleTime (&sampleTime), S_OK);
    EXPECT_EQ (sampleTime, 0);
    EXPECT_EQ (sample->GetSampleDuration (&sampleDuration), S_OK);
    EXPECT_NEAR ((double) sampleDuration, (double) frameTime30, 1.0);

    ComPtr<IMFMediaBuffer> buffer;
    // The sample is merged into one buffer so that the same memory can be viewed both through
    // IMF2DBuffer and through a plain Lock.
    ASSERT_EQ (sample->ConvertToContiguousBuffer (buffer.GetAddressOf()), S_OK);

    // B, G, R of each quadrant's centre: red, green / blue, white.
    const struct { int x, y; int b, g, r; } expected[] = {
        { 40, 30, 0, 0, 255 }, { 120, 30, 0, 255, 0 }, { 40, 90, 255, 0, 0 }, { 120, 90, 255, 255, 255 }
    };

    // topRow points at the picture's top row and pitch may be negative, in which case adding it
    // moves upward in memory. For example, with pitch 640 the centre (120,90) lies at 90 * 640 +
    // 120 * 4 = 58,080. The tolerance of 12 allows for compression.
    const auto checkRows = [&] (const BYTE* topRow, std::ptrdiff_t pitch, const char* view)
    {
        for (const auto& q : expected)
        {
            const auto* p = topRow + pitch * q.y + q.x * 4;
            EXPECT_NEAR (p[0], q.b, 12) << view << " at " << q.x << "," << q.y;
            EXPECT_NEAR (p[1], q.g, 12) << view << " at " << q.x << "," << q.y;
            EXPECT_NEAR (p[2], q.r, 12) << view << " at " << q.x << "," << q.y;
        }
    };

    ComPtr<IMF2DBuffer> buffer2D;
    ASSERT_EQ (buffer.As (&buffer2D), S_OK);
    BYTE* scanline = nullptr;
    LONG pitch = 0;
    // Lock2D gives the top scanline and the signed pitch. For a bottom-up layout the top scanline
    // is the last row in memory.
    ASSERT_EQ (buffer2D->Lock2D (&scanline, &pitch), S_OK);
    EXPECT_EQ (pitch, stride);
    checkRows (scanline, pitch, "Lock2D");

    // The buffer cannot be locked both ways at once.
    BYTE* contiguous = nullptr;
    // A contiguous Lock must fail while the 2D lock is held, so Unlock2D has to come first.
    EXPECT_LT (buffer->Lock (&contiguous, nullptr, nullptr), 0);
    ASSERT_EQ (buffer2D->Unlock2D(), S_OK);

    DWORD maxLength = 0, currentLength = 0;
    ASSERT_EQ (buffer->Lock (&contiguous, &maxLength, &currentLength), S_OK);
    const auto absStride = (DWORD) std::abs (stride);
    // The length counts whole padded rows. For example, PaddedTopDown gives 704 * 120 = 84,480
    // bytes.
    EXPECT_EQ (currentLength, absStride * height);

    // The contiguous view is the memory as it lies: bottom row first when the
    // stride is negative.
    const auto* firstRow = stride > 0 ? contiguous : contiguous + (std::ptrdiff_t) (height - 1) * absStride;
    checkRows (firstRow, stride, "Lock");
    EXPECT_EQ (buffer->Unlock(), S_OK);
    // A second Unlock must fail, because the one lock was already released.
    EXPECT_LT (buffer->Unlock(), 0);
}

// The four layouts produce strides of 640, -640, 704 and -672 bytes.
INSTANTIATE_TEST_SUITE_P (MFLayouts, MFSourceReaderStrides,
                          ::testing::Values (StrideCase { "TopDown", 0 },
                                             StrideCase { "BottomUp", -160 * 4 },
                                             StrideCase { "PaddedTopDown", 160 * 4 + 64 },
                                             StrideCase { "PaddedBottomUp", -(160 * 4 + 32) }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (MFSourceReaderFiles, UnusableFilesAreRefusedWithFailingResults)
{
    const auto garbage = folder->file ("garbage.mp4");
    juce::String text;

    // The text makes a file of some size that holds no recognisable container.
    for (int i = 0; i < 2000; ++i)
        text << "this is not a video " << i << "\n";

    garbage.replaceWithText (text);
    const auto empty = folder->file ("empty.mp4");
    empty.create();

    // Each case pairs a path with the exact HRESULT expected when opening it.
    const struct { const char* name; juce::String path; HRESULT expected; } cases[] = {
        { "missing file", folder->file ("missing.mp4").getFullPathName(), HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND) },
        { "directory", folder->folder.getFullPathName(), E_ACCESSDENIED },
        { "not a media file", garbage.getFullPathName(), MF_E_UNSUPPORTED_BYTESTREAM_TYPE },
        { "empty file", empty.getFullPathName(), MF_E_UNSUPPORTED_BYTESTREAM_TYPE },
    };

    for (const auto& c : cases)
    {
        ComPtr<IMFSourceReader> reader;
        const auto hr = MFCreateSourceReaderFromURL (widePath (c.path), nullptr, reader.GetAddressOf());
        EXPECT_EQ (hr, c.expected) << c.name;
        // A failed open must leave the output pointer null.
        EXPECT_EQ (reader, nullptr) << c.name;
    }

    ComPtr<IMFSourceReader> reader;
    // A null URL and a null output pointer are each refused with their own argument error.
    EXPECT_EQ (MFCreateSourceReaderFromURL (nullptr, nullptr, reader.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (MFCreateSourceReaderFromURL (widePath (garbage.getFullPathName()), nullptr, nullptr), E_POINTER);
}

TEST_F (MFSourceReaderFiles, FilesWithoutAVideoStreamOpenButRefuseVideoOutput)
{
    // Plain audio, and audio with cover art (a picture stream that is no video).
    const auto audio = folder->file ("tone.m4a");
    const auto cover = folder->file ("cover.png");
    const auto withCover = folder->file ("tone-with-cover.mp3");
    ASSERT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-c:a", "aac", audio.getFullPathName() }));
    ASSERT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", "color=c=red:size=64x64:duration=1", "-frames:v", "1", cover.getFullPathName() }));
    // The attached_pic disposition marks the PNG stream as cover art rather than as a video
    // stream.
    ASSERT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-i", cover.getFullPathName(),
                              "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic",
                              withCover.getFullPathName() }));

    for (const auto& file : { audio, withCover })
    {
        ComPtr<IMFSourceReader> reader;
        // The test keeps using reader after this call, so a file without video still yields a
        // created reader, and only the video output step fails.
        ASSERT_EQ (openRgb32Reader (file, reader), MF_E_INVALIDSTREAMNUMBER) << file.getFileName();

        BOOL selected = 1;
        EXPECT_EQ (reader->GetStreamSelection (MF_SOURCE_READER_FIRST_VIDEO_STREAM, &selected), MF_E_INVALIDSTREAMNUMBER);
        // The audio stream is there and can be queried, even though the video stream is not.
        EXPECT_EQ (reader->GetStreamSelection (MF_SOURCE_READER_FIRST_AUDIO_STREAM, &selected), S_OK);

        PROPVARIANT duration;
        ASSERT_EQ (reader->GetPresentationAttribute (MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration), S_OK);
        EXPECT_NEAR ((double) duration.uhVal.QuadPart / oneSecond, 1.0, 0.1);

        DWORD flags = 0;
        ComPtr<IMFSample> sample;
        EXPECT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.GetAddressOf()),
                   MF_E_INVALIDSTREAMNUMBER);
    }
}

TEST_F (MFSourceReaderFiles, RgbOutputNeedsVideoProcessingAndAnOutputType)
{
    ASSERT_TRUE (made["mp4"]);
    const auto path = containerFile ("mp4").getFullPathName();

    // Without video processing the H.264 decoder's YUV cannot become RGB32.
    ComPtr<IMFSourceReader> reader;
    // The third argument turns video processing off, and the RGB32 type is then refused.
    EXPECT_EQ (openRgb32Reader (containerFile ("mp4"), reader, false), MF_E_INVALIDMEDIATYPE);

    // Reading needs an output type, and the stream must be selected.
    ASSERT_EQ (MFCreateSourceReaderFromURL (widePath (path), nullptr, reader.ReleaseAndGetAddressOf()), S_OK);
    DWORD flags = 0;
    DWORD actual = 0;
    ComPtr<IMFSample> sample;
    // A reader opened without an output type refuses to read video.
    EXPECT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &actual, &flags, nullptr, sample.GetAddressOf()),
               MF_E_TRANSFORM_TYPE_NOT_SET);

    ASSERT_EQ (openRgb32Reader (containerFile ("mp4"), reader), S_OK);
    EXPECT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &actual, &flags, nullptr, sample.GetAddressOf()), S_OK);
    // actual is the index of the stream that gave the sample. Video is stream 0 here because the
    // mp4 case maps video first.
    EXPECT_EQ (actual, 0u);
    EXPECT_NE (sample, nullptr);

    reader->SetStreamSelection (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0);
    // Reading from a deselected stream is refused rather than reported as the end of the stream.
    EXPECT_EQ (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, sample.ReleaseAndGetAddressOf()),
               MF_E_INVALIDREQUEST);

    // A type the decoder cannot give, and one of another size.
    ComPtr<IMFMediaType> type;
    MFCreateMediaType (type.GetAddressOf());
    type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_H264);
    // The reader cannot give compressed H.264 as its output type.
    EXPECT_EQ (reader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()), MF_E_INVALIDMEDIATYPE);
    type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    MFSetAttributeSize (type.Get(), MF_MT_FRAME_SIZE, 640, 480);
    // RGB32 at 640 x 480 differs from the file's 320 x 240 and is refused.
    EXPECT_EQ (reader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get()), MF_E_INVALIDMEDIATYPE);

    // Positions are 100-ns values of type VT_I8, not negative.
    PROPVARIANT position;
    position.vt = VT_UI8;
    // The position's variant type must be VT_I8, so VT_UI8 is rejected.
    EXPECT_EQ (reader->SetCurrentPosition (GUID_NULL, position), E_INVALIDARG);
    position.vt = VT_I8;
    position.hVal.QuadPart = -1;
    EXPECT_EQ (reader->SetCurrentPosition (GUID_NULL, position), E_INVALIDARG);
    position.hVal.QuadPart = 0;
    // Only GUID_NULL, which means 100-ns time, is an accepted time format.
    EXPECT_EQ (reader->SetCurrentPosition (MF_MT_SUBTYPE, position), MF_E_UNSUPPORTED_TIME_FORMAT);
}

TEST_F (MFSourceReaderFiles, ACutOffFileEndsEarlyWithoutError)
{
    ASSERT_TRUE (made["mkv"]);
    juce::MemoryBlock data;
    ASSERT_TRUE (containerFile ("mkv").loadFileAsData (data));
    const auto cut = folder->file ("cut.mkv");
    // Keeping the first half of the bytes cuts the stream partway through its 2 s.
    ASSERT_TRUE (cut.replaceWithData (data.getData(), data.getSize() / 2));

    ComPtr<IMFSourceReader> reader;
    ASSERT_EQ (openRgb32Reader (cut, reader), S_OK);

    bool reachedEnd = false;
    HRESULT failure = S_OK;
    // The truncated file must end with the end flag and no failing result, after more than 5 but
    // fewer than the full 60 frames.
    const auto frames = readFrames (reader.Get(), 1000, &reachedEnd, &failure);
    EXPECT_EQ (failure, S_OK);
    EXPECT_TRUE (reachedEnd);
    EXPECT_GT (frames.size(), 5u);
    EXPECT_LT (frames.size(), 60u);
}

} // namespace
