/*
 * Opens a local video through a Media Foundation source reader on its first video stream, with
 * RGB32 output, and serves frameAt(seconds) requests by reading samples forward. One cached frame
 * answers every request up to its time stamp. Requests are wrapped by the duration, going back in
 * time seeks, and the end of stream rewinds to the start while remembering the last frame. Each
 * sample is copied into an ARGB image, with alpha forced to opaque, in memory from a size-keyed
 * pool. The images hold the pool through a shared pointer, so their memory returns to it even
 * after the reader is gone.
 */
#include "render/SourceVideoReader.h"

#include "render/HResultError.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace auralumen
{

namespace
{
    // Media Foundation time stamps, durations and positions count in 100 ns units.
    constexpr double hundredNanosecondsPerSecond = 10000000.0;

    // Slack on every time comparison: a time stamp rounded to 100 ns still matches.
    constexpr double timeTolerance = 0.001;
}

//==============================================================================
class SourceVideoReader::FrameMemoryPool
{
public:
    using Block = std::unique_ptr<juce::uint8[]>;

    // A free block is reused only when its size matches the last size given back. Otherwise a new,
    // uninitialised array is allocated outside the lock.
    Block take (size_t size)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (size == blockSize && ! freeBlocks.empty())
            {
                auto block = std::move (freeBlocks.back());
                freeBlocks.pop_back();
                return block;
            }
        }

        return Block (new juce::uint8[size]);
    }

    // A new size throws away every cached block of the old size, so after a resolution change only
    // blocks of the new size are ever handed out.
    void giveBack (Block block, size_t size)
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (size != blockSize)
        {
            freeBlocks.clear();
            blockSize = size;
        }

        // The cache, the frame on screen, the one being replaced and one being
        // painted are alive together; more spare blocks would only hold memory.
        if (freeBlocks.size() < 4)
            freeBlocks.push_back (std::move (block));
    }

private:
    // take and giveBack both lock it, so an image's block can come back from whichever thread
    // drops the image last.
    std::mutex lock;
    size_t blockSize = 0;
    std::vector<Block> freeBlocks;
};

namespace
{
    // ARGB pixels, rows packed as the framework's software images lay them out,
    // in memory that returns to the pool when the last image holding it goes.
    class PooledPixelData final : public juce::ImagePixelData
    {
    public:
        // Rows are packed with no padding, at a stride of width * 4. memory is declared after pool
        // and size, so pool->take(size) sees both of them already set.
        PooledPixelData (std::shared_ptr<SourceVideoReader::FrameMemoryPool> poolToUse, int w, int h)
            : juce::ImagePixelData (juce::Image::ARGB, w, h),
              pool (std::move (poolToUse)),
              lineStride (w * 4),
              size ((size_t) lineStride * (size_t) h),
              memory (pool->take (size))
        {
        }

        // The shared pointer keeps the pool alive here, even if the reader that created it has
        // been destroyed.
        ~PooledPixelData() override
        {
            pool->giveBack (std::move (memory), size);
        }

        // The software renderer draws straight into this pooled memory, and listeners are told
        // first that the pixels may change.
        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            sendDataChangeMessage();
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (this));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
        {
            // The bitmap starts at pixel (x, y) inside the block, and its size is the number of
            // bytes left from there.
            const auto offset = (size_t) x * 4 + (size_t) y * (size_t) lineStride;
            bitmap.data = memory.get() + offset;
            bitmap.size = size - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = lineStride;
            bitmap.pixelStride = 4;

            if (mode != juce::Image::BitmapData::readOnly)
                sendDataChangeMessage();
        }

        // The copy is an ordinary software image filled row by row, so a clone never holds pool
        // memory.
        Ptr clone() override
        {
            juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
            const juce::Image::BitmapData destination (copy, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                std::memcpy (destination.getLinePointer (y), memory.get() + (size_t) y * (size_t) lineStride, (size_t) lineStride);

            return copy.getPixelData();
        }

        std::unique_ptr<juce::ImageType> createType() const override
        {
            return std::make_unique<juce::SoftwareImageType>();
        }

    private:
        std::shared_ptr<SourceVideoReader::FrameMemoryPool> pool;
        const int lineStride;
        const size_t size;
        SourceVideoReader::FrameMemoryPool::Block memory;
    };
}

SourceVideoReader::~SourceVideoReader()
{
    // The images before the source reader that decoded them.
    lastFrameBeforeEnd = {};
    cachedFrame = {};
    sourceReader.Reset();
}

juce::String SourceVideoReader::open (const juce::String& path)
{
    return openPath (path, false);
}

juce::String SourceVideoReader::openForExport (const juce::String& path)
{
    return openPath (path, true);
}

// A missing or relative path stops before any reader is created. For export the message is empty,
// while preview gets readable text.
juce::String SourceVideoReader::openPath (const juce::String& path, bool forExport)
{
    const bool exists = path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();

    if (! exists)
        return forExport ? juce::String() : juce::String ("The selected video file no longer exists.");

    ComPtr<IMFAttributes> attributes;
    auto hr = MFCreateAttributes (attributes.GetAddressOf(), 1);

    if (FAILED (hr))
        return formatHResultError (forExport ? "MFCreateAttributes(video reader)" : "Create video decoder attributes", hr);

    // Video processing lets the reader convert the decoder's native format to the RGB32 requested
    // below.
    attributes->SetUINT32 (MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);

    ComPtr<IMFSourceReader> reader;
    hr = MFCreateSourceReaderFromURL (path.toWideCharPointer(), attributes.Get(), reader.GetAddressOf());

    if (FAILED (hr))
        return formatHResultError ("Open source video", hr);

    return openSourceReader (std::move (reader), forExport);
}

// Takes the reader over. The frame size, stride and duration are all read from the type the reader
// settles on after RGB32 is set.
juce::String SourceVideoReader::openSourceReader (ComPtr<IMFSourceReader> reader, bool forExport)
{
    sourceReader = std::move (reader);

    if (sourceReader == nullptr)
        return formatHResultError ("Open source video", E_POINTER);

    // Only the first video stream stays selected, so ReadSample never buffers audio or other
    // streams.
    sourceReader->SetStreamSelection (MF_SOURCE_READER_ALL_STREAMS, 0);
    sourceReader->SetStreamSelection (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1);

    ComPtr<IMFMediaType> outputType;
    auto hr = MFCreateMediaType (outputType.GetAddressOf());

    if (FAILED (hr))
        return formatHResultError (forExport ? "MFCreateMediaType(video reader)" : "Create video output format", hr);

    outputType->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    outputType->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);

    hr = sourceReader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, outputType.Get());

    if (FAILED (hr))
        return formatHResultError ("Decode source video as RGB32", hr);

    ComPtr<IMFMediaType> currentType;
    hr = sourceReader->GetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, currentType.GetAddressOf());

    if (FAILED (hr) || currentType == nullptr)
        return formatHResultError ("Read source video format", FAILED (hr) ? hr : E_POINTER);

    UINT64 packedSize = 0;

    if (FAILED (currentType->GetUINT64 (MF_MT_FRAME_SIZE, &packedSize)))
        return "The source video's frame size is invalid.";

    // The frame size packs the width in the high 32 bits and the height in the low 32 bits. 1920 x
    // 1080 arrives as (1920 << 32) | 1080.
    const auto width = static_cast<UINT32> (packedSize >> 32);
    const auto height = static_cast<UINT32> (packedSize & 0xffffffffu);

    if (width == 0 || height == 0)
        return "The source video's frame size is invalid.";

    frameWidth = static_cast<int> (width);
    frameHeight = static_cast<int> (height);

    UINT32 strideBits = 0;
    // Read as unsigned and cast back to signed, so a negative stride, meaning bottom-up rows,
    // keeps its sign. Without the attribute, packed top-down rows of width * 4 are assumed.
    rowStride = SUCCEEDED (currentType->GetUINT32 (MF_MT_DEFAULT_STRIDE, &strideBits)) ? static_cast<INT32> (strideBits)
                                                                                       : frameWidth * 4;

    PROPVARIANT duration;
    PropVariantInit (&duration);

    // The duration is kept only when it comes as an unsigned 64-bit value. Otherwise it stays as
    // it was, and frameAt does not wrap request times.
    if (SUCCEEDED (sourceReader->GetPresentationAttribute (MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration))
         && duration.vt == VT_UI8)
        durationSeconds = static_cast<double> (duration.uhVal.QuadPart) / hundredNanosecondsPerSecond;

    PropVariantClear (&duration);
    return {};
}

//==============================================================================
void SourceVideoReader::seekTo (double seconds)
{
    if (sourceReader != nullptr)
    {
        PROPVARIANT position;
        PropVariantInit (&position);
        position.vt = VT_I8;
        // Kept inside the 64-bit range: without a known duration times are not wrapped.
        position.hVal.QuadPart = static_cast<LONGLONG> (std::min (std::max (seconds, 0.0) * hundredNanosecondsPerSecond, 9.0e18));
        // GUID_NULL selects the 100 ns time format for the position.
        sourceReader->SetCurrentPosition (GUID_NULL, position);
        PropVariantClear (&position);
    }

    // The cache is dropped so the next frameAt reads from the new position instead of answering
    // with a frame from before the seek.
    cachedFrame = {};
    cachedFrameTime = -1.0;
}

// Times are wrapped into the duration. With a 10 s clip a request for 12.5 s becomes 2.5 s, and if
// the last request was 8 s it seeks back first. Samples are then read forward until a decoded
// frame's stamp reaches the time.
juce::Image SourceVideoReader::frameAt (double seconds, const StopCheck& shouldStop)
{
    if (sourceReader == nullptr)
        return {};

    // NaN counts as the start, like any time before it.
    auto b = seconds > 0.0 ? seconds : 0.0;

    if (durationSeconds > 0.0)
        b = std::fmod (b, durationSeconds);

    // Only requests that go backward seek. Forward requests keep reading from where the reader
    // stands, and the tolerance keeps a repeated time from seeking.
    if (lastRequestTime > b + timeTolerance)
        seekTo (b);

    lastRequestTime = b;
    bool rewound = false;

    for (;;)
    {
        // The cached frame is the first one read whose stamp reaches the request. With frames at
        // 0, 0.04 and 0.08 s, a request for 0.05 s reads on to the 0.08 s frame.
        if (cachedFrame.isValid() && b <= cachedFrameTime + timeTolerance)
            return cachedFrame;

        // Reading on cannot reach a time after the last frame of the stream: the
        // file would only be decoded again and again.
        if (lastFrameBeforeEnd.isValid() && b > lastFrameBeforeEndTime + timeTolerance)
            return lastFrameBeforeEnd;

        // A stop request ends the read with whatever is cached, which can be an empty image.
        if (shouldStop != nullptr && shouldStop())
            return cachedFrame;

        DWORD streamFlags = 0;
        LONGLONG timeStamp = 0;
        ComPtr<IMFSample> sample;
        const auto hr = sourceReader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr,
                                                  &streamFlags, &timeStamp, sample.GetAddressOf());

        if (FAILED (hr))
            return cachedFrame;

        // At the end of the stream the newest frame is remembered as the last one, and reading
        // restarts at the beginning so a wrapped request can be served.
        if ((streamFlags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
        {
            if (cachedFrame.isValid())
            {
                lastFrameBeforeEnd = cachedFrame;
                lastFrameBeforeEndTime = cachedFrameTime;
            }

            seekTo (0.0);

            if (b <= timeTolerance)
                return cachedFrame;

            // One rewind per request: a stream whose frames cannot reach the time
            // (none of them converts, say) ends the request here.
            if (rewound)
                return lastFrameBeforeEnd;

            rewound = true;
            continue;
        }

        // ReadSample can succeed without a sample, for example with only a flag set, so the loop
        // simply reads again.
        if (sample == nullptr)
            continue;

        ComPtr<IMFMediaBuffer> buffer;

        if (FAILED (sample->ConvertToContiguousBuffer (buffer.GetAddressOf())))
            continue;

        // The pool is created on first use and shared with every image made from it.
        if (framePool == nullptr)
            framePool = std::make_shared<FrameMemoryPool>();

        auto image = sampleToImage (buffer.Get(), frameWidth, frameHeight, rowStride, framePool);

        // A sample that cannot be copied leaves the cache as it was, and the loop reads the next
        // one.
        if (image.isValid())
        {
            cachedFrame = std::move (image);
            cachedFrameTime = static_cast<double> (timeStamp) / hundredNanosecondsPerSecond;
        }
    }
}

//==============================================================================
bool SourceVideoReader::copyRowsOpaque (juce::Image::BitmapData& destination, const BYTE* source, std::ptrdiff_t stride)
{
    const auto rowBytes = static_cast<std::ptrdiff_t> (destination.width) * 4;

    // Every source row must hold a full destination row. A negative stride walks the source upward
    // from its starting row.
    if (source == nullptr || stride == 0 || std::abs (stride) < rowBytes)
        return false;

    // One pass per row: each 4-byte pixel copied with its fourth byte (alpha in the
    // framework's little-endian ARGB) forced to 255.
    for (int y = 0; y < destination.height; ++y)
    {
        auto* row = destination.getLinePointer (y);
        const auto* sourceRow = source + stride * y;

        for (int x = 0; x < destination.width; ++x)
        {
            std::uint32_t pixel;
            std::memcpy (&pixel, sourceRow + x * 4, 4);
            // The fourth byte of an RGB32 pixel carries no alpha, so it is set to 255 to make
            // every pixel opaque.
            pixel |= 0xff000000u;
            std::memcpy (row + x * 4, &pixel, 4);
        }
    }

    return true;
}

juce::Image SourceVideoReader::sampleToImage (IMFMediaBuffer* buffer, int width, int height, int stride,
                                              const std::shared_ptr<FrameMemoryPool>& pool)
{
    if (buffer == nullptr || width <= 0 || height <= 0)
        return {};

    // Without a pool the pixels go into an ordinary software image of the same format.
    auto image = pool != nullptr ? juce::Image (new PooledPixelData (pool, width, height))
                                 : juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<std::ptrdiff_t> (width) * 4;

    ComPtr<IMF2DBuffer> buffer2D;

    // The 2D path is tried first: Lock2D gives the top row and a signed pitch directly. When that
    // is unavailable or the copy fails, the contiguous lock with the media type's stride is used.
    if (SUCCEEDED (buffer->QueryInterface (IID_PPV_ARGS (buffer2D.GetAddressOf()))))
    {
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;

        if (SUCCEEDED (buffer2D->Lock2D (&scanline0, &pitch)))
        {
            const bool copied = scanline0 != nullptr && pitch != 0 && std::abs (static_cast<std::ptrdiff_t> (pitch)) >= rowBytes
                             && copyRowsOpaque (pixels, scanline0, pitch);
            // Unlocked before checking the result, so the buffer is never left locked on either
            // outcome.
            buffer2D->Unlock2D();

            if (copied)
                return image;
        }
    }

    BYTE* data = nullptr;
    DWORD maxLength = 0, currentLength = 0;

    if (FAILED (buffer->Lock (&data, &maxLength, &currentLength)))
        return {};

    // A zero stride falls back to packed rows.
    const std::ptrdiff_t s = stride != 0 ? stride : rowBytes;
    const auto absStride = std::abs (s);
    bool copied = false;

    // The locked data must cover every row. For a 1920-wide frame with a stride of 7680 and 1080
    // rows, that is 8,294,400 bytes.
    if (data != nullptr && absStride >= rowBytes
         && static_cast<std::int64_t> (currentLength) >= static_cast<std::int64_t> (absStride) * height)
    {
        // With a negative stride the top row is the last one in memory, so copying starts there
        // and steps backward.
        const auto* firstRow = s > 0 ? data : data + static_cast<std::ptrdiff_t> (height - 1) * absStride;
        copied = copyRowsOpaque (pixels, firstRow, s);
    }

    buffer->Unlock();
    // An empty image on failure tells frameAt not to cache this sample.
    return copied ? image : juce::Image();
}

} // namespace auralumen
