/*
 * Checks `SourceVideoReader`, which opens a video through Media Foundation and answers `frameAt`
 * with the frame for a time. Real clips are generated with ffmpeg once per suite in several
 * containers; each frame carries its own number in its colour, which `frameNumberOf` reads back.
 * `ScriptedSourceReader` implements `IMFSourceReader` over a list of flat-coloured frames and
 * counts reads and repositionings. It is passed in through `openSourceReader` so that caching,
 * rewinding, end of stream, bad buffers and failed reads can be checked exactly. `sampleToImage`
 * is also driven directly with hand-filled buffers of each row layout. Each fixture holds a
 * `ScopedMediaFoundation` for its own lifetime.
 */
#include "MFTestMedia.h"

#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "render/HResultError.h"
#include "render/SourceVideoReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{


// Every frame of the numbered clips is one flat colour that carries its number:
// red 8 + 12 (n mod 20), green 8 + 12 floor(n / 20), blue 128.
juce::String numberedPattern (int width, int height, double seconds)
{
    // A 30 fps black source is converted to rgb24, and `geq` paints each frame from its index N;
    // the comma inside `mod` is escaped so the filter parser does not split on it. For example,
    // frame 105 gets red 8 + 12 × 5 = 68 and green 8 + 12 × 5 = 68.
    return "color=c=black:s=" + juce::String (width) + "x" + juce::String (height) + ":r=30:d=" + juce::String (seconds)
         + ",format=rgb24,geq=r='8+12*mod(N\\,20)':g='8+12*floor(N/20)':b=128";
}

int frameNumberOf (const juce::Image& image)
{
    // −1 marks an invalid image; no expected frame number uses it.
    if (! image.isValid())
        return -1;

    // The centre pixel is read, and rounding (value − 8) / 12 tolerates codec drift of under six
    // levels; for example, red 70 gives 5.17, which rounds to 5.
    const auto c = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    const auto units = juce::roundToInt ((c.getRed() - 8) / 12.0);
    const auto twenties = juce::roundToInt ((c.getGreen() - 8) / 12.0);
    return twenties * 20 + units;
}

bool isOpaque (const juce::Image& image)
{
    // Byte x × 4 + 3 is taken as the alpha of a 4-byte pixel, so this check is meant for ARGB
    // images; any alpha other than 255 fails it.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getLinePointer (y)[x * 4 + 3] != 255)
                return false;

    return true;
}

//==============================================================================
// 10 s of numbered frames at 64 x 48 and 30 fps in several containers and codecs.
class SourceVideoReaderFiles : public ::testing::Test
{
public:
    // `made` records whether each clip file exists, so tests can flag a missing clip, and `output`
    // holds ffmpeg's text for the failure message.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder> ("auralumen-video-reader");

        // The four settings differ in key-frame spacing (`-g` of 30, 45 and 25) and in B-frames,
        // which the Matroska clip turns off with `-bf 0`, so seeks land at different distances
        // from key frames.
        const std::map<juce::String, juce::StringArray> codecs {
            { "mp4",  { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30" } },   // B-frames
            { "mkv",  { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "45" } },
            { "webm", { "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-crf", "10", "-b:v", "0", "-g", "30" } },
            { "avi",  { "-c:v", "mpeg4", "-q:v", "2", "-g", "25" } },
        };

        for (const auto& [extension, arguments] : codecs)
        {
            juce::StringArray command { "-f", "lavfi", "-i", numberedPattern (64, 48, 10.0) };
            command.addArray (arguments);
            juce::String output;
            clips[extension] = sharedMedia ("numbered." + extension, command, &output);
            made[extension] = clips[extension].existsAsFile();
            EXPECT_TRUE (made[extension]) << extension << ": " << output;
        }
    }

    // Releasing the folder removes the suite's temporary files.
    static void TearDownTestSuite() { folder.reset(); }

    // Shared by every test process: read only.
    static juce::File clip (const juce::String& extension) { return clips[extension]; }

    static std::unique_ptr<TempFolder> folder;
    static std::map<juce::String, juce::File> clips;
    static std::map<juce::String, bool> made;

protected:
    // Each test object keeps Media Foundation started for as long as it lives.
    ScopedMediaFoundation mediaFoundation;
};

std::unique_ptr<TempFolder> SourceVideoReaderFiles::folder;
std::map<juce::String, juce::File> SourceVideoReaderFiles::clips;
std::map<juce::String, bool> SourceVideoReaderFiles::made;

class SourceVideoReaderContainers : public SourceVideoReaderFiles,
                                    public ::testing::WithParamInterface<const char*>
{
protected:
    // `open` returns an empty string on success and error text otherwise; `EXPECT` rather than
    // `ASSERT` lets the test go on and report further failures.
    std::unique_ptr<SourceVideoReader> openClip()
    {
        auto reader = std::make_unique<SourceVideoReader>();
        const juce::String extension (GetParam());
        EXPECT_TRUE (made[extension]);
        EXPECT_EQ (reader->open (clip (extension).getFullPathName()), juce::String());
        return reader;
    }
};

TEST_P (SourceVideoReaderContainers, OpensWithSizeStrideAndDuration)
{
    const auto reader = openClip();
    EXPECT_TRUE (reader->isOpen());
    EXPECT_EQ (reader->getFrameWidth(), 64);
    EXPECT_EQ (reader->getFrameHeight(), 48);
    // 64 pixels × 4 bytes give a stride of 256.
    EXPECT_EQ (reader->getRowStride(), 64 * 4);
    EXPECT_NEAR (reader->getDurationSeconds(), 10.0, 0.05);

    // The first frame must come back as an opaque 64 × 48 ARGB image showing number 0.
    const auto first = reader->frameAt (0.0);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (0, 0, 64, 48));
    EXPECT_TRUE (isOpaque (first));
    EXPECT_EQ (frameNumberOf (first), 0);
}

TEST_P (SourceVideoReaderContainers, AnswersEachTimeWithTheFirstFrameStampedNoEarlierThanOneMillisecondBefore)
{
    // Each request on a fresh reader.
    const struct { double request; int frame; } cases[] = {
        { 23.5, 105 },          // wraps round the 10 s duration to 3.5 s
        { -4.0, 0 },
        { 0.02, 1 },            // the frame stamped 1/30 s
        { 1.0 / 30.0, 1 },
        { 0.0340, 1 },          // within 1 ms after frame 1 (Matroska stamps it 0.033)
        { 0.0355, 2 },          // more than 1 ms after it
        { 4.0, 120 },
        { 9.95, 299 },
        { 10.5, 15 },
        { 35.2, 156 },
    };

    // A fresh reader for each case keeps earlier requests from affecting the answer. As worked
    // examples: 23.5 s wraps to 3.5 s, and 3.5 × 30 = 105; 10.5 s wraps to 0.5 s, giving 15; 35.2
    // s wraps to 5.2 s, giving 156; 9.95 × 30 = 298.5, which rounds up to 299.
    for (const auto& c : cases)
    {
        const auto reader = openClip();
        EXPECT_EQ (frameNumberOf (reader->frameAt (c.request)), c.frame) << "request " << c.request;
    }
}

TEST_P (SourceVideoReaderContainers, RepositionsOnlyForARequestMoreThanOneMillisecondEarlier)
{
    const auto reader = openClip();

    // 1.0 s × 30 gives frame 30.
    const auto atOne = reader->frameAt (1.0);
    EXPECT_EQ (frameNumberOf (atOne), 30);

    // 0.5 ms back: the cache answers with the very same image, nothing is decoded.
    EXPECT_TRUE (reader->frameAt (0.9995) == atOne);
    // Asking again for the cached frame's own time also returns the same image.
    EXPECT_TRUE (reader->frameAt (1.0) == atOne);

    // 2 ms back: repositioned, so the same frame is decoded again into a new image.
    const auto again = reader->frameAt (0.998);
    // `juce::Image` equality compares the shared pixel data, so inequality shows that a new image
    // was decoded.
    EXPECT_FALSE (again == atOne);
    EXPECT_EQ (frameNumberOf (again), 30);

    // Forward, then far back, then forward past several frames.
    EXPECT_EQ (frameNumberOf (reader->frameAt (6.5)), 195);
    // Moving back from 6.5 s to 2.0 s needs a reposition, and it must still land on frame 60; 2.4
    // × 30 then gives 72.
    EXPECT_EQ (frameNumberOf (reader->frameAt (2.0)), 60);
    EXPECT_EQ (frameNumberOf (reader->frameAt (2.4)), 72);
}

TEST_P (SourceVideoReaderContainers, LoopsForEverAndAnswersTimesPastTheLastFrameWithTheLastFrame)
{
    const auto reader = openClip();
    const auto duration = reader->getDurationSeconds();
    ASSERT_GT (duration, 9.9);

    // A playback clock in 15 ms steps over two and a half passes through the clip.
    for (int step = 0; step * 0.015 < 25.0; ++step)
    {
        const auto t = step * 0.015;
        const auto wrapped = std::fmod (t, duration);
        // The wrapped time minus the 1 ms tolerance, times 30 and rounded up, is the first frame
        // stamped no earlier. The −1e-6 keeps exact multiples from rounding up one frame too far,
        // and the result is clamped to 0..299. For example, t = 0.045 gives 0.044 × 30 = 1.32, so
        // frame 2.
        const auto expected = std::min (299, (int) std::ceil ((wrapped - 0.001) * 30.0 - 1.0e-6));
        ASSERT_EQ (frameNumberOf (reader->frameAt (t)), std::max (0, expected)) << "time " << t;
    }

    // Requests between the last frame and the container's end return at once with the last frame.
    EXPECT_EQ (frameNumberOf (reader->frameAt (9.99)), 299);
    // 9.995 s would round up to frame 300, which does not exist, so the last frame answers.
    EXPECT_EQ (frameNumberOf (reader->frameAt (9.995)), 299);
    // 10.02 s lies past the clip's duration and wraps to 0.02 s, which is frame 1.
    EXPECT_EQ (frameNumberOf (reader->frameAt (10.02)), 1);
}

// Each container test runs once per extension and is named after it.
INSTANTIATE_TEST_SUITE_P (VideoContainers, SourceVideoReaderContainers,
                          ::testing::Values ("mp4", "mkv", "webm", "avi"),
                          [] (const auto& testInfo) { return std::string (testInfo.param); });

//==============================================================================
TEST_F (SourceVideoReaderFiles, RefusesFilesItCannotPlayWithTheFailingStep)
{
    // A text file with an .mp4 name cannot be parsed as media, while the AAC tone has audio but no
    // video stream.
    const auto garbage = folder->file ("garbage.mp4");
    garbage.replaceWithText (juce::String::repeatedString ("not a video at all\n", 500));
    const auto audioOnly = folder->file ("tone.m4a");
    ASSERT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-c:a", "aac", audioOnly.getFullPathName() }));

    // A missing path, a directory and an empty path all give the same "no longer exists" message.
    // Unreadable bytes fail at the "Open source video" step, and audio-only media fails at the
    // RGB32 decode step.
    const struct { const char* name; juce::String path; juce::String expected; } cases[] = {
        { "missing file", folder->file ("missing.mp4").getFullPathName(), "The selected video file no longer exists." },
        { "directory", folder->folder.getFullPathName(), "The selected video file no longer exists." },
        { "empty path", {}, "The selected video file no longer exists." },
        { "not a video", garbage.getFullPathName(), formatHResultError ("Open source video", MF_E_UNSUPPORTED_BYTESTREAM_TYPE) },
        { "no video stream", audioOnly.getFullPathName(), formatHResultError ("Decode source video as RGB32", MF_E_INVALIDSTREAMNUMBER) },
    };

    for (const auto& c : cases)
    {
        SourceVideoReader reader;
        EXPECT_EQ (reader.open (c.path), c.expected) << c.name;
    }

    // The export variant treats a missing file as no video at all.
    SourceVideoReader forExport;
    // A missing file counts as success here, but the reader stays closed and `frameAt` gives an
    // invalid image.
    EXPECT_EQ (forExport.openForExport (folder->file ("missing.mp4").getFullPathName()), juce::String());
    EXPECT_FALSE (forExport.isOpen());
    EXPECT_FALSE (forExport.frameAt (1.0).isValid());

    SourceVideoReader garbageForExport;
    // A file that exists but cannot be opened is still reported as an error.
    EXPECT_EQ (garbageForExport.openForExport (garbage.getFullPathName()),
               formatHResultError ("Open source video", MF_E_UNSUPPORTED_BYTESTREAM_TYPE));
}

//==============================================================================
// A source reader that plays a script of flat-coloured frames, counting its reads
// and repositionings, to reach what real files rarely show.
class ScriptedSourceReader final : public QueryableComObject<IMFSourceReader>
{
public:
    struct Frame
    {
        // The timestamp that `ReadSample` hands back, in Media Foundation time units.
        LONGLONG time;
        bool shortBuffer = false;   // a buffer that holds fewer bytes than the picture
        bool readFails = false;
    };

    // `stride` 32 is 8 pixels × 4 bytes. A `duration` of 0 makes `GetPresentationAttribute` fail,
    // and `reads` and `seeks` count every call, including end-of-stream reads and failed reads.
    std::vector<Frame> frames;
    UINT32 width = 8, height = 6;
    bool hasFrameSize = true;
    bool hasStride = true;
    INT32 stride = 8 * 4;
    LONGLONG duration = 0;          // 0: none known
    int reads = 0, seeks = 0;

    // Red is 10 × index, so the fixture's `indexOf` recovers the index as red / 10; alpha is 255
    // because the reader's images are opaque.
    static juce::Colour colourOf (size_t index) { return juce::Colour ((juce::uint8) (10 * index), 200, (juce::uint8) (255 - index), (juce::uint8) 255); }

    // These members accept every call; `GetNativeMediaType` reports that no types exist.
    HRESULT GetStreamSelection (DWORD, BOOL* selected) override                 { *selected = 1; return S_OK; }
    HRESULT SetStreamSelection (DWORD, BOOL) override                           { return S_OK; }
    HRESULT GetNativeMediaType (DWORD, DWORD, IMFMediaType**) override          { return MF_E_NO_MORE_TYPES; }
    HRESULT SetCurrentMediaType (DWORD, DWORD*, IMFMediaType*) override         { return S_OK; }
    HRESULT Flush (DWORD) override                                              { return S_OK; }

    // A fresh RGB32 video type is built on each call; the frame size and stride attributes are set
    // only when their flags allow, so the reader can be shown a type that lacks them.
    HRESULT GetCurrentMediaType (DWORD, IMFMediaType** type) override
    {
        ComPtr<IMFMediaType> t;
        MFCreateMediaType (t.GetAddressOf());
        t->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
        t->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);

        if (hasFrameSize)
            MFSetAttributeSize (t.Get(), MF_MT_FRAME_SIZE, width, height);

        if (hasStride)
            t->SetUINT32 (MF_MT_DEFAULT_STRIDE, (UINT32) stride);

        *type = t.Detach();
        return S_OK;
    }

    // Playback restarts at the last frame stamped at or before the requested position, or at frame
    // 0 if none is; for example, with frames 0.1 s apart, 0.25 s picks frame 2.
    HRESULT SetCurrentPosition (REFGUID, const PROPVARIANT& position) override
    {
        ++seeks;
        next = 0;

        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].time <= position.hVal.QuadPart)
                next = i;

        return S_OK;
    }

    // A duration is reported only when it is positive; otherwise the attribute is not found.
    HRESULT GetPresentationAttribute (DWORD, REFGUID, PROPVARIANT* value) override
    {
        if (duration <= 0)
            return MF_E_ATTRIBUTENOTFOUND;

        value->vt = VT_UI8;
        value->uhVal.QuadPart = (ULONGLONG) duration;
        return S_OK;
    }

    // Past the last frame, each call sets the end-of-stream flag and returns a null sample with
    // `S_OK`. A failing frame still advances `next`, so the read after a failure moves on to the
    // following frame.
    HRESULT ReadSample (DWORD, DWORD, DWORD*, DWORD* flags, LONGLONG* time, IMFSample** sample) override
    {
        ++reads;
        *flags = 0;
        *sample = nullptr;

        if (next >= frames.size())
        {
            *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }

        const auto index = next++;
        const auto& f = frames[index];

        if (f.readFails)
            return E_FAIL;

        // Rows lie bottom-up in memory when the stride is negative.
        const auto absStride = (DWORD) std::abs (stride);
        // A short frame's buffer is one byte smaller than stride × height.
        const auto length = absStride * height - (f.shortBuffer ? 1 : 0);
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateMemoryBuffer (absStride * height, buffer.GetAddressOf());
        BYTE* data = nullptr;
        buffer->Lock (&data, nullptr, nullptr);
        const auto colour = colourOf (index);

        for (UINT32 row = 0; row < height; ++row)
        {
            // Top row marked: blue 0, so orientation shows.
            const auto memoryRow = stride > 0 ? row : height - 1 - row;

            for (UINT32 x = 0; x < width; ++x)
            {
                auto* p = data + memoryRow * absStride + x * 4;
                // RGB32 bytes run blue, green, red, padding; row 0 gets blue 0 so the top row can
                // be told apart.
                p[0] = row == 0 ? 0 : colour.getBlue();
                p[1] = colour.getGreen();
                p[2] = colour.getRed();
                p[3] = 0;   // padding, not alpha
            }
        }

        buffer->Unlock();
        buffer->SetCurrentLength (length);

        ComPtr<IMFSample> s;
        MFCreateSample (s.GetAddressOf());
        s->AddBuffer (buffer.Get());
        *time = f.time;
        *sample = s.Detach();
        return S_OK;
    }

private:
    // `next` is the index that the next `ReadSample` returns; `SetCurrentPosition` resets it.
    size_t next = 0;
};

class SourceVideoReaderScripted : public ::testing::Test
{
protected:
    ScriptedSourceReader& makeScript (int frameCount, LONGLONG frameSpacing, LONGLONG duration)
    {
        // `Attach` takes the new object without adding a reference, replacing any script a test
        // made before; frame i is stamped i × `frameSpacing`.
        script.Attach (new ScriptedSourceReader());

        for (int i = 0; i < frameCount; ++i)
            script->frames.push_back ({ i * frameSpacing });

        script->duration = duration;
        return *script.Get();
    }

    juce::String openScript() { return reader.openSourceReader (ComPtr<IMFSourceReader> (script.Get()), false); }

    static int indexOf (const juce::Image& image)
    {
        if (! image.isValid())
            return -1;

        // The bottom-left pixel's red divided by 10 gives the script index; for example, red 30
        // gives frame 3.
        return image.getPixelAt (0, image.getHeight() - 1).getRed() / 10;
    }

    ScopedMediaFoundation mediaFoundation;
    ComPtr<ScriptedSourceReader> script;
    SourceVideoReader reader;
};

TEST_F (SourceVideoReaderScripted, RefusesAMissingOrZeroFrameSize)
{
    // Zero width, zero height and an absent frame size must each be refused with the same message.
    const struct { const char* name; UINT32 width, height; bool present; } cases[] = {
        { "zero width", 0, 6, true }, { "zero height", 8, 0, true }, { "no size", 8, 6, false },
    };

    for (const auto& c : cases)
    {
        ComPtr<ScriptedSourceReader> s;
        s.Attach (new ScriptedSourceReader());
        s->width = c.width;
        s->height = c.height;
        s->hasFrameSize = c.present;

        SourceVideoReader r;
        EXPECT_EQ (r.openSourceReader (ComPtr<IMFSourceReader> (s.Get()), false), "The source video's frame size is invalid.") << c.name;
    }
}

TEST_F (SourceVideoReaderScripted, BottomUpAndDefaultStridesGiveUprightOpaqueImages)
{
    // The layouts are bottom-up packed, bottom-up with 12 bytes of padding, top-down with 20 bytes
    // of padding, and no stride attribute at all.
    const std::pair<INT32, bool> layouts[] = { { -8 * 4, true }, { -8 * 4 - 12, true }, { 8 * 4 + 20, true }, { 8 * 4, false } };

    for (const auto& [stride, hasStride] : layouts)
    {
        makeScript (3, oneSecond / 10, 0);
        script->stride = stride;
        script->hasStride = hasStride;
        SourceVideoReader r;
        ASSERT_EQ (r.openSourceReader (ComPtr<IMFSourceReader> (script.Get()), false), juce::String());
        // Without a stride attribute, the row stride falls back to width × 4 = 32.
        EXPECT_EQ (r.getRowStride(), hasStride ? stride : 8 * 4);

        // 0.1 s is exactly frame 1's timestamp.
        const auto image = r.frameAt (0.1);
        ASSERT_TRUE (image.isValid()) << stride;
        EXPECT_TRUE (isOpaque (image));
        // Blue 0 in the top image row shows that the picture came out upright.
        EXPECT_EQ (image.getPixelAt (3, 0).getBlue(), 0) << "top row on top, stride " << stride;
        // The bottom row must equal frame 1's colour, including alpha 255, even though the padding
        // byte was 0.
        EXPECT_EQ (image.getPixelAt (3, 5), ScriptedSourceReader::colourOf (1)) << stride;
    }
}

TEST_F (SourceVideoReaderScripted, WithoutADurationTimesAreNotWrappedAndTheEndAnswersWithTheLastFrame)
{
    makeScript (10, oneSecond / 10, 0);
    ASSERT_EQ (openScript(), juce::String());
    EXPECT_EQ (reader.getDurationSeconds(), 0.0);

    // 0.25 s gives frame 3, stamped 0.3 s, which is the first one no earlier than 0.249 s.
    EXPECT_EQ (indexOf (reader.frameAt (0.25)), 3);
    EXPECT_EQ (indexOf (reader.frameAt (3.7)), 9);     // past the end: one rewind, then the last frame
    EXPECT_EQ (script->seeks, 1);
    EXPECT_EQ (script->reads, 11);                     // ten frames and the end, nothing decoded twice

    const auto readsBefore = script->reads;
    // Later requests past the end are answered from the cached last frame without reading again.
    EXPECT_EQ (indexOf (reader.frameAt (5.0)), 9);
    EXPECT_EQ (indexOf (reader.frameAt (500.0)), 9);
    EXPECT_EQ (script->reads, readsBefore);
}

TEST_F (SourceVideoReaderScripted, ATimeBetweenTheLastFrameAndTheDurationLoopsWithoutDecodingAgain)
{
    // Ten frames 0.1 s apart in a container that lasts 1.05 s.
    makeScript (10, oneSecond / 10, oneSecond * 105 / 100);
    ASSERT_EQ (openScript(), juce::String());

    // 1.02 s lies before the 1.05 s duration, so it does not wrap; the last frame answers after
    // ten reads and the end.
    EXPECT_EQ (indexOf (reader.frameAt (1.02)), 9);
    EXPECT_EQ (script->reads, 11);
    // A second time in that same gap adds no reads.
    EXPECT_EQ (indexOf (reader.frameAt (1.04)), 9);
    EXPECT_EQ (script->reads, 11);

    // The next pass wraps to 0.05 s and decodes from the start again.
    EXPECT_EQ (indexOf (reader.frameAt (1.10)), 1);
    EXPECT_EQ (indexOf (reader.frameAt (1.35)), 3);
}

TEST_F (SourceVideoReaderScripted, AStreamThatNeverConvertsEndsTheRequestAfterOneRewind)
{
    makeScript (5, oneSecond / 10, oneSecond);

    for (auto& f : script->frames)
        f.shortBuffer = true;

    ASSERT_EQ (openScript(), juce::String());
    // No frame ever converts, so the request gives up with an invalid image after five frames and
    // an end, one rewind, then five frames and an end again: 12 reads.
    EXPECT_FALSE (reader.frameAt (0.3).isValid());
    EXPECT_EQ (script->reads, 12);                    // two passes of five frames and their ends

    // At the end of the stream with a time of at most 1 ms the answer is empty at once.
    const auto readsBefore = script->reads;
    EXPECT_FALSE (reader.frameAt (0.0005).isValid());
    // At most six further reads are allowed for that request.
    EXPECT_LE (script->reads - readsBefore, 6);
}

TEST_F (SourceVideoReaderScripted, AShortBufferIsSkippedAndAFailedReadAnswersWithTheCachedFrame)
{
    makeScript (6, oneSecond / 10, oneSecond);
    script->frames[2].shortBuffer = true;
    script->frames[3].readFails = true;
    ASSERT_EQ (openScript(), juce::String());

    // 0.1 s decodes frame 1, which becomes the cached image.
    const auto first = reader.frameAt (0.1);
    EXPECT_EQ (indexOf (first), 1);

    // Frame 2 gives no image, the read of frame 3 fails: frame 1 stays the answer.
    EXPECT_TRUE (reader.frameAt (0.2) == first);
    // The failed read already used up frame 3, so 0.4 s reaches frame 4.
    EXPECT_EQ (indexOf (reader.frameAt (0.4)), 4);
}

TEST_F (SourceVideoReaderScripted, AStopCheckEndsALongRequestAtOnce)
{
    makeScript (1000, oneSecond / 30, 0);
    ASSERT_EQ (openScript(), juce::String());

    int checks = 0;
    // The stop check returns true from its sixth call; by then five frames have been read, and the
    // request stops with the last of them, index 4.
    const auto image = reader.frameAt (30.0, [&] { return ++checks > 5; });
    EXPECT_EQ (indexOf (image), 4);
    EXPECT_EQ (script->reads, 5);
}

//==============================================================================
TEST (SourceVideoReaderBuffers, CopiesContiguousBuffersOfEveryLayoutUpright)
{
    // Media Foundation must be running for `MFCreateMemoryBuffer` in each case.
    ScopedMediaFoundation mediaFoundation;
    constexpr int width = 5, height = 4;

    // A stride of 0 means rows of width × 4 bytes. A buffer one byte short and a stride of 16
    // bytes, below the 20-byte row, must both be refused.
    const struct { const char* name; int stride; int lengthShortBy; bool copies; } cases[] = {
        { "top-down", width * 4, 0, true },
        { "bottom-up", -width * 4, 0, true },
        { "padded bottom-up", -(width * 4 + 8), 0, true },
        { "stride 0 means packed rows", 0, 0, true },
        { "short by one byte", width * 4, 1, false },
        { "stride shorter than a row", width * 4 - 4, 0, false },
    };

    for (const auto& c : cases)
    {
        // This is the stride actually used to fill memory; 0 becomes the packed row size.
        const auto absStride = c.stride != 0 ? std::abs (c.stride) : width * 4;
        ComPtr<IMFMediaBuffer> buffer;
        // Every buffer gets room for rows padded by 8 bytes, (5 × 4 + 8) × 4 = 112 bytes, so the
        // largest layout fits.
        ASSERT_EQ (MFCreateMemoryBuffer ((DWORD) ((width * 4 + 8) * height), buffer.GetAddressOf()), S_OK);
        BYTE* data = nullptr;
        buffer->Lock (&data, nullptr, nullptr);

        for (int y = 0; y < height; ++y)
        {
            // For a negative stride, picture row y is written at memory row height − 1 − y.
            auto* row = data + (c.stride < 0 ? height - 1 - y : y) * absStride;

            for (int x = 0; x < width; ++x)
            {
                // Bytes are blue 10 + x, green 50 + y, red 90 and padding 7; the output must still
                // be opaque.
                row[x * 4 + 0] = (BYTE) (10 + x);
                row[x * 4 + 1] = (BYTE) (50 + y);
                row[x * 4 + 2] = 90;
                row[x * 4 + 3] = 7;
            }
        }

        buffer->Unlock();
        // The current length tells `sampleToImage` how many bytes are valid; a length one byte
        // short must make it refuse.
        buffer->SetCurrentLength ((DWORD) (absStride * height - c.lengthShortBy));

        const auto image = SourceVideoReader::sampleToImage (buffer.Get(), width, height, c.stride);
        ASSERT_EQ (image.isValid(), c.copies) << c.name;

        if (! c.copies)
            continue;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ (image.getPixelAt (x, y), juce::Colour ((juce::uint8) 90, (juce::uint8) (50 + y), (juce::uint8) (10 + x), (juce::uint8) 255))
                    << c.name << " at " << x << "," << y;
    }

    // A null buffer gives an invalid image.
    EXPECT_FALSE (SourceVideoReader::sampleToImage (nullptr, width, height, width * 4).isValid());
}

} // namespace
