#pragma once

// Video files made at test time with the ffmpeg command, probes of written files
// with ffprobe, and small helpers around the Media Foundation stand-in.

#include "SharedTestMedia.h"
#include "TestTempFolder.h"

#include "platform/mediafoundation/MediaFoundation.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <vector>

namespace auralumen::mftest
{

/** A scratch folder of its own, deleted with the object. */
using TempFolder = auralumen::test::TempFolder;

/** Runs a command line tool; true when it exited with 0. Its output (stdout and
    stderr together) goes to *output. */
inline bool runTool (const juce::StringArray& command, juce::String* output = nullptr, int timeoutMs = 180000)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    const auto text = process.readAllProcessOutput();

    if (output != nullptr)
        *output = text;

    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}

using auralumen::test::runFfmpeg;

using auralumen::test::sharedMedia;

/** ffprobe's JSON description (streams and format) of a file, or void. */
inline juce::var probe (const juce::File& file, bool countFrames = false)
{
    juce::StringArray command { "ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format" };

    if (countFrames)
        command.add ("-count_frames");

    command.add (file.getFullPathName());
    juce::String output;

    if (! runTool (command, &output))
        return {};

    return juce::JSON::parse (output);
}

/** The first stream of a kind ("video", "audio") in a probe. */
inline juce::var probedStream (const juce::var& probeResult, const juce::String& kind)
{
    if (const auto* streams = probeResult["streams"].getArray())
        for (const auto& s : *streams)
            if (s["codec_type"].toString() == kind)
                return s;

    return {};
}

/** The top-level box types of an MP4 file, in file order. */
inline juce::StringArray topLevelBoxes (const juce::File& file)
{
    juce::StringArray boxes;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return boxes;

    while (in.getPosition() + 8 <= in.getTotalLength())
    {
        const auto start = in.getPosition();
        const auto size32 = (juce::uint32) in.readIntBigEndian();
        char type[5] = {};
        in.read (type, 4);
        juce::int64 size = size32;

        if (size32 == 1)
            size = in.readInt64BigEndian();
        else if (size32 == 0)
            size = in.getTotalLength() - start;

        boxes.add (type);

        if (size < 8)
            break;

        in.setPosition (start + size);
    }

    return boxes;
}

/** One second in Media Foundation's time unit (100 ns). */
constexpr LONGLONG oneSecond = 10000000;

inline const wchar_t* widePath (const juce::String& path) { return path.toWideCharPointer(); }

//==============================================================================
/** A decoded picture copied top row first, four bytes a pixel (B, G, R, X). */
struct Picture
{
    int width = 0, height = 0;
    std::vector<BYTE> pixels;

    const BYTE* at (int x, int y) const { return pixels.data() + (static_cast<size_t> (y) * static_cast<size_t> (width) + static_cast<size_t> (x)) * 4; }

    /** The mean absolute difference of the colour bytes (the fourth is ignored). */
    double meanDifference (const Picture& other) const
    {
        if (other.width != width || other.height != height)
            return 1.0e9;

        double sum = 0;

        for (size_t i = 0; i < pixels.size(); ++i)
            if (i % 4 != 3)
                sum += std::abs ((int) pixels[i] - (int) other.pixels[i]);

        return sum / (double) (pixels.size() / 4 * 3);
    }
};

/** Copies a decoded RGB32 sample through its picture view (Lock2D). */
inline bool pictureFromSample (IMFSample* sample, int width, int height, Picture& picture)
{
    ComPtr<IMFMediaBuffer> buffer;

    if (FAILED (sample->ConvertToContiguousBuffer (buffer.GetAddressOf())))
        return false;

    ComPtr<IMF2DBuffer> buffer2D;

    if (FAILED (buffer.As (&buffer2D)))
        return false;

    BYTE* scanline = nullptr;
    LONG pitch = 0;

    if (FAILED (buffer2D->Lock2D (&scanline, &pitch)))
        return false;

    picture.width = width;
    picture.height = height;
    picture.pixels.resize (static_cast<size_t> (width) * static_cast<size_t> (height) * 4);

    for (int y = 0; y < height; ++y)
        std::memcpy (picture.pixels.data() + static_cast<size_t> (y) * static_cast<size_t> (width) * 4,
                     scanline + static_cast<std::ptrdiff_t> (pitch) * y, static_cast<size_t> (width) * 4);

    buffer2D->Unlock2D();
    return true;
}

/** Opens a file with video processing on and RGB32 output on the first video stream. */
inline HRESULT openRgb32Reader (const juce::File& file, ComPtr<IMFSourceReader>& reader, bool videoProcessing = true)
{
    ComPtr<IMFAttributes> attributes;
    auto hr = MFCreateAttributes (attributes.GetAddressOf(), 1);

    if (FAILED (hr))
        return hr;

    if (videoProcessing)
        attributes->SetUINT32 (MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);

    hr = MFCreateSourceReaderFromURL (widePath (file.getFullPathName()), attributes.Get(), reader.ReleaseAndGetAddressOf());

    if (FAILED (hr))
        return hr;

    reader->SetStreamSelection (MF_SOURCE_READER_ALL_STREAMS, 0);
    reader->SetStreamSelection (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1);

    ComPtr<IMFMediaType> type;
    MFCreateMediaType (type.GetAddressOf());
    type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    return reader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());
}

/** The frame size of the reader's current type on the first video stream. */
inline bool currentFrameSize (IMFSourceReader* reader, int& width, int& height)
{
    ComPtr<IMFMediaType> current;

    if (FAILED (reader->GetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.GetAddressOf())))
        return false;

    UINT32 w = 0, h = 0;

    if (FAILED (MFGetAttributeSize (current.Get(), MF_MT_FRAME_SIZE, &w, &h)))
        return false;

    width = (int) w;
    height = (int) h;
    return true;
}

struct DecodedFrame
{
    LONGLONG time = 0;
    Picture picture;
};

/** Reads up to maxFrames frames (stopping at the end of the stream). */
inline std::vector<DecodedFrame> readFrames (IMFSourceReader* reader, int maxFrames, bool* reachedEnd = nullptr, HRESULT* failure = nullptr)
{
    std::vector<DecodedFrame> frames;
    int width = 0, height = 0;
    currentFrameSize (reader, width, height);

    if (reachedEnd != nullptr) *reachedEnd = false;
    if (failure != nullptr) *failure = S_OK;

    while ((int) frames.size() < maxFrames)
    {
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        const auto hr = reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, sample.GetAddressOf());

        if (FAILED (hr))
        {
            if (failure != nullptr) *failure = hr;
            break;
        }

        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
        {
            if (reachedEnd != nullptr) *reachedEnd = true;
            break;
        }

        if (sample == nullptr)
            continue;

        DecodedFrame frame;
        frame.time = time;

        if (! pictureFromSample (sample.Get(), width, height, frame.picture))
            break;

        frames.push_back (std::move (frame));
    }

    return frames;
}

/** Raw BGRA frames of a file decoded by the ffmpeg command, for comparison. */
inline std::vector<Picture> referenceFrames (const juce::File& video, const juce::File& rawFile, int width, int height)
{
    std::vector<Picture> frames;

    if (! runFfmpeg ({ "-i", video.getFullPathName(), "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", rawFile.getFullPathName() }))
        return frames;

    juce::MemoryBlock data;
    rawFile.loadFileAsData (data);
    const auto frameBytes = (size_t) width * (size_t) height * 4;

    for (size_t offset = 0; offset + frameBytes <= data.getSize(); offset += frameBytes)
    {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels.assign (static_cast<const BYTE*> (data.getData()) + offset, static_cast<const BYTE*> (data.getData()) + offset + frameBytes);
        frames.push_back (std::move (p));
    }

    return frames;
}

} // namespace auralumen::mftest
