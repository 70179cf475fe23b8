#pragma once

#include "platform/mediafoundation/MediaFoundation.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>

namespace auralumen
{

/**
    Decodes the first video stream of a local file into opaque ARGB images addressed
    by time in seconds. Times wrap round the media's duration, so a video loops for
    ever; a request that the last decoded frame still covers is answered from a
    one-frame cache, and the source reader is repositioned only for a request more
    than 1 ms earlier than the previous one or at the end of the stream.

    Used by one thread only, which has started COM (multithreaded) and Media
    Foundation before creating it. Returned images are never written again, so they
    may be handed to other threads. Opened once; to play another file, destroy the
    reader and make a new one.
*/
class SourceVideoReader
{
public:
    SourceVideoReader() = default;
    ~SourceVideoReader();

    /** Opens the file; returns an error text, empty on success. After an error the
        reader is of no use and should be destroyed. */
    juce::String open (const juce::String& path);

    /** As open(), except that a missing file is no error: the reader stays closed
        (isOpen() is false) and every frame is empty. */
    juce::String openForExport (const juce::String& path);

    /** Takes a source reader that the caller created and configures it as open()
        does after creating its own. */
    juce::String openSourceReader (ComPtr<IMFSourceReader> reader, bool forExport);

    /** Returns true when each further decoded frame should stop a running request. */
    using StopCheck = std::function<bool()>;

    /** The first frame stamped no earlier than the (wrapped) time less 1 ms, or an
        empty image when there is none to give. A time past the last frame answers
        with the last frame before the end of the stream. When shouldStop returns
        true the request ends at once with the cached frame (possibly empty). */
    juce::Image frameAt (double seconds, const StopCheck& shouldStop = {});

    bool isOpen() const noexcept                { return sourceReader != nullptr; }

    /** The time stamp of the newest decoded frame (the one frameAt gives until a later time
        is asked for), or -1 when there is none. */
    double getDecodedFrameTime() const noexcept { return cachedFrame.isValid() ? cachedFrameTime : -1.0; }

    /** Repositions the source reader and empties the cache. */
    void seekTo (double seconds);

    int getFrameWidth() const noexcept          { return frameWidth; }
    int getFrameHeight() const noexcept         { return frameHeight; }
    int getRowStride() const noexcept           { return rowStride; }
    double getDurationSeconds() const noexcept  { return durationSeconds; }

    /** Recycles the pixel memory of frames that nobody holds any more. A fresh
        allocation of a large picture costs page faults on every frame, which
        outweighs decoding it. Shared by the reader and its images, used from any thread. */
    class FrameMemoryPool;

    /** Copies one decoded RGB32 buffer into a new opaque image; a negative stride
        (bottom-up rows) still gives an upright image. Empty on failure. With a pool
        the image's memory comes from it and goes back to it. */
    static juce::Image sampleToImage (IMFMediaBuffer* buffer, int width, int height, int stride,
                                      const std::shared_ptr<FrameMemoryPool>& pool = {});

    /** Copies every row of the destination from source + stride × y and sets every
        alpha byte to 255. Refuses a missing source, a zero stride, or one shorter
        than a row. */
    static bool copyRowsOpaque (juce::Image::BitmapData& destination, const BYTE* source, std::ptrdiff_t stride);

private:
    juce::String openPath (const juce::String& path, bool forExport);

    ComPtr<IMFSourceReader> sourceReader;
    juce::Image cachedFrame;
    int frameWidth = 0;
    int frameHeight = 0;
    int rowStride = 0;
    double durationSeconds = 0.0;
    double cachedFrameTime = -1.0;
    double lastRequestTime = -1.0;

    // The last frame decoded before the end of the stream and its time stamp, once
    // the end has been reached: later times can never be reached by reading on.
    juce::Image lastFrameBeforeEnd;
    double lastFrameBeforeEndTime = -1.0;

    std::shared_ptr<FrameMemoryPool> framePool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceVideoReader)
};

} // namespace auralumen
