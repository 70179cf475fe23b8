/*
 * Implements MFCreateSourceReaderFromURL over libavformat and libavcodec. It opens a local file
 * and returns an IMFSourceReader that decodes only the first video stream, to RGB32 through
 * libswscale. A read runs ReadSample → decodeNextFrame (pulls frames and feeds packets from
 * readVideoPacket) → makeSample (timing) → convertFrame into an mf::PictureBuffer.
 * SetCurrentMediaType must succeed before ReadSample, since it also opens the decoder. seekTo
 * leaves a key packet in pendingPacket and a drop threshold in dropBefore for the decode loop to
 * use, and every public method holds the one mutex.
 */
#include "platform/mediafoundation/FFmpegSupport.h"
#include "platform/mediafoundation/MediaFoundationObjects.h"

extern "C"
{
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

namespace auralumen
{
namespace
{

// Accepts a stream only when it is video with a known codec and is not an attached picture; both
// the choice of the decoded stream and the factory's check for usable media rely on it.
bool isDecodableVideo (const AVStream* stream) noexcept
{
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
        && stream->codecpar->codec_id != AV_CODEC_ID_NONE
        && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;   // cover art is no video
}

// Prefers the average rate, then the container's base rate; {0, 1} means unknown, and callers test
// num > 0 before dividing by it.
AVRational frameRateOf (const AVStream* stream) noexcept
{
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
        return stream->avg_frame_rate;

    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
        return stream->r_frame_rate;

    return { 0, 1 };
}

// Chooses the mode by which field comes first: top-first orders (TT, TB) give upper-first,
// bottom-first orders (BB, BT) give lower-first, and unknown or progressive give progressive.
UINT32 interlaceModeOf (AVFieldOrder order) noexcept
{
    switch (order)
    {
        case AV_FIELD_TT:
        case AV_FIELD_TB: return MFVideoInterlace_FieldInterleavedUpperFirst;
        case AV_FIELD_BB:
        case AV_FIELD_BT: return MFVideoInterlace_FieldInterleavedLowerFirst;
        default:          return MFVideoInterlace_Progressive;
    }
}

// The YUVJ formats are full range by definition, even when the frame's colour range is
// unspecified; every other format relies on the range the decoder reports.
bool isFullRange (const AVFrame& frame) noexcept
{
    switch (frame.format)
    {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;

        default:
            return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

// Both formats already have the byte order RGB32 expects, so without video processing
// setVideoOutputType accepts only these two.
bool isAlreadyRgb32 (int format) noexcept
{
    return format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0;
}

//==============================================================================
// The source reader over libavformat and libavcodec. Streams keep FFmpeg's
// indices; only the first video stream decodes, to RGB32 (BGRA in memory).
class SourceReader final : public QueryableComObject<IMFSourceReader>
{
public:
    // Packet and frame allocation return null instead of throwing; isUsable reports that
    // afterwards, and the factory releases the reader when it fails.
    SourceReader (mf::InputPtr inputToUse, bool videoProcessingToUse)
        : input (std::move (inputToUse)),
          videoProcessing (videoProcessingToUse),
          packet (av_packet_alloc()),
          pendingPacket (av_packet_alloc()),
          frame (av_frame_alloc())
    {
        const auto streamCount = static_cast<int> (input->nb_streams);

        // Two separate scans let video and audio each take the lowest matching index; an index
        // that stays -1 means the file has no such stream.
        for (int i = 0; i < streamCount; ++i)
            if (videoStream < 0 && isDecodableVideo (input->streams[i]))
                videoStream = i;

        for (int i = 0; i < streamCount; ++i)
            if (audioStream < 0 && input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                audioStream = i;

        // As on the platform: the first video and the first audio stream start selected.
        selected.assign (static_cast<size_t> (streamCount), false);

        if (videoStream >= 0) selected[static_cast<size_t> (videoStream)] = true;
        if (audioStream >= 0) selected[static_cast<size_t> (audioStream)] = true;

        // Presentation time starts at the container's first time stamp (MPEG
        // program streams, for instance, rarely start at zero). Negative stamps,
        // such as audio encoder priming, are pre-roll and move nothing.
        if (input->start_time != AV_NOPTS_VALUE && input->start_time > 0)
            startOffset = av_rescale_q (input->start_time, AV_TIME_BASE_Q, mf::hundredNanoseconds);
    }

    // Checked once by the factory right after construction; every other method assumes these three
    // objects exist.
    bool isUsable() const noexcept
    {
        return packet != nullptr && pendingPacket != nullptr && frame != nullptr;
    }

    //==============================================================================
    HRESULT GetStreamSelection (DWORD streamIndex, BOOL* isSelected) override
    {
        if (isSelected == nullptr)
            return E_POINTER;

        // All state, the FFmpeg contexts included, is touched only under this mutex, so calls from
        // several threads are serialised.
        const std::lock_guard<std::mutex> guard (lock);
        const auto stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        *isSelected = selected[static_cast<size_t> (stream)] ? 1 : 0;
        return S_OK;
    }

    HRESULT SetStreamSelection (DWORD streamIndex, BOOL select) override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (streamIndex == MF_SOURCE_READER_ALL_STREAMS)
        {
            // Every stream's flag changes, though only the video stream's flag affects ReadSample.
            std::fill (selected.begin(), selected.end(), select != 0);
            return S_OK;
        }

        const auto stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // Selection only gates ReadSample on the video stream; audio packets are discarded whether
        // or not audio is selected.
        selected[static_cast<size_t> (stream)] = select != 0;
        return S_OK;
    }

    HRESULT GetNativeMediaType (DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) override
    {
        if (mediaType == nullptr)
            return E_POINTER;

        *mediaType = nullptr;
        const std::lock_guard<std::mutex> guard (lock);
        const auto stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // Each stream offers exactly one native type, at index 0; any larger index ends the
        // enumeration.
        if (mediaTypeIndex != 0)
            return MF_E_NO_MORE_TYPES;

        return describeNativeType (stream, mediaType);
    }

    HRESULT GetCurrentMediaType (DWORD streamIndex, IMFMediaType** mediaType) override
    {
        if (mediaType == nullptr)
            return E_POINTER;

        *mediaType = nullptr;
        const std::lock_guard<std::mutex> guard (lock);
        const auto stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // A copy is handed out so the caller cannot change the stored type ReadSample relies on;
        // before SetCurrentMediaType, or for other streams, the native description is returned.
        if (stream == videoStream && outputType != nullptr)
            return copyType (outputType.Get(), mediaType);

        return describeNativeType (stream, mediaType);
    }

    HRESULT SetCurrentMediaType (DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) override
    {
        if (reserved != nullptr)
            return E_INVALIDARG;

        if (mediaType == nullptr)
            return E_POINTER;

        const std::lock_guard<std::mutex> guard (lock);
        const auto stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // Only the first video stream has a decoder here.
        if (stream != videoStream)
            return MF_E_INVALIDMEDIATYPE;

        return setVideoOutputType (mediaType);
    }

    HRESULT SetCurrentPosition (REFGUID timeFormat, const PROPVARIANT& position) override
    {
        // GUID_NULL is the 100-nanosecond time format; the position must also be a non-negative
        // VT_I8.
        if (timeFormat != GUID_NULL)
            return MF_E_UNSUPPORTED_TIME_FORMAT;

        if (position.vt != VT_I8 || position.hVal.QuadPart < 0)
            return E_INVALIDARG;

        const std::lock_guard<std::mutex> guard (lock);
        // The clamp keeps position + startOffset in seekTo within int64.
        return seekTo (std::min<LONGLONG> (position.hVal.QuadPart, LONGLONG (1) << 60));   // far past any end, no overflow
    }

    HRESULT ReadSample (DWORD streamIndex, DWORD, DWORD* actualStreamIndex,
                        DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) override
    {
        // streamFlags and sample are required, timestamp and actualStreamIndex optional; all
        // outputs are reset first so every early return leaves defined values.
        if (streamFlags == nullptr || sample == nullptr)
            return E_POINTER;

        *streamFlags = 0;
        *sample = nullptr;

        if (timestamp != nullptr)
            *timestamp = 0;

        if (actualStreamIndex != nullptr)
            *actualStreamIndex = MF_SOURCE_READER_INVALID_STREAM_INDEX;

        const std::lock_guard<std::mutex> guard (lock);

        int stream = -1;

        // ANY_STREAM means the video stream, the only one that yields samples; without a video
        // stream it stays -1.
        if (streamIndex == MF_SOURCE_READER_ANY_STREAM)
            stream = videoStream;
        else
            stream = resolveStream (streamIndex);

        if (stream < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // Other streams are never decoded.
        if (stream != videoStream)
            return MF_E_INVALIDREQUEST;

        if (! selected[static_cast<size_t> (stream)])
            return MF_E_INVALIDREQUEST;

        // SetCurrentMediaType must have succeeded first; it also opens the decoder, so decoder is
        // non-null from here on.
        if (outputType == nullptr)
            return MF_E_TRANSFORM_TYPE_NOT_SET;

        if (actualStreamIndex != nullptr)
            *actualStreamIndex = static_cast<DWORD> (stream);

        // A decode failure is sticky: every later read reports the same error until a seek calls
        // resetReading, and Flush leaves it in place.
        if (FAILED (streamError))
        {
            *streamFlags = MF_SOURCE_READERF_ERROR;
            return streamError;
        }

        const auto result = decodeNextFrame();

        // End of stream is a success carrying the flag and no sample.
        if (result == DecodeResult::endOfStream)
        {
            *streamFlags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }

        if (result == DecodeResult::failed)
        {
            *streamFlags = MF_SOURCE_READERF_ERROR;
            return streamError;
        }

        LONGLONG time = 0;
        const auto hr = makeSample (time, sample);
        // The frame is released whether or not makeSample succeeded, so the next decodeNextFrame
        // starts with an empty frame.
        av_frame_unref (frame.get());

        if (FAILED (hr))
            return hr;

        if (timestamp != nullptr)
            *timestamp = time;

        return S_OK;
    }

    HRESULT Flush (DWORD streamIndex) override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (streamIndex != MF_SOURCE_READER_ALL_STREAMS && resolveStream (streamIndex) < 0)
            return MF_E_INVALIDSTREAMNUMBER;

        // Pictures in the decoder are dropped; decoding resumes at the next key frame.
        if (decoder != nullptr)
            avcodec_flush_buffers (decoder.get());

        // A packet read ahead by seekTo is dropped as well, and waitForKeyPacket makes
        // readVideoPacket skip to the next key packet; dropBefore is cleared because no seek
        // target applies any more.
        av_packet_unref (pendingPacket.get());
        waitForKeyPacket = true;
        decoderDraining = false;
        dropBefore = AV_NOPTS_VALUE;
        return S_OK;
    }

    HRESULT GetPresentationAttribute (DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;

        const std::lock_guard<std::mutex> guard (lock);

        // Only the media source carries attributes; a valid stream index gets not-found, an
        // invalid one an invalid-stream error.
        if (streamIndex != MF_SOURCE_READER_MEDIASOURCE)
            return resolveStream (streamIndex) < 0 ? MF_E_INVALIDSTREAMNUMBER : MF_E_ATTRIBUTENOTFOUND;

        if (attribute == MF_PD_DURATION)
        {
            // Zero or negative means the duration is unknown and is reported as not found rather
            // than as zero.
            const auto duration = durationIn100ns();

            if (duration <= 0)
                return MF_E_ATTRIBUTENOTFOUND;

            PROPVARIANT result;
            result.vt = VT_UI8;
            result.uhVal.QuadPart = static_cast<ULONGLONG> (duration);
            *value = result;
            return S_OK;
        }

        return MF_E_ATTRIBUTENOTFOUND;
    }

private:
    // frame leaves a decoded picture in frame; failed has already recorded its error in
    // streamError through fail.
    enum class DecodeResult { frame, endOfStream, failed };

    //==============================================================================
    int resolveStream (DWORD streamIndex) const noexcept
    {
        // The first-video and first-audio constants map to the indices chosen in the constructor,
        // which may be -1; a plain index is valid below nb_streams, and anything else gives -1.
        if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM)
            return videoStream;

        if (streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM)
            return audioStream;

        if (streamIndex < input->nb_streams)
            return static_cast<int> (streamIndex);

        return -1;
    }

    // Valid only when videoStream >= 0; every caller runs after that has been checked or after an
    // output type was accepted.
    AVStream* video() const noexcept { return input->streams[videoStream]; }

    LONGLONG durationIn100ns() const noexcept
    {
        // Container duration, in AV_TIME_BASE microseconds, is preferred: 12,500,000 µs rescales
        // to 125,000,000 units of 100 ns. The video stream's own duration, in its time base, is
        // the fallback.
        if (input->duration > 0)
            return av_rescale_q (input->duration, AV_TIME_BASE_Q, mf::hundredNanoseconds);

        if (videoStream >= 0 && video()->duration > 0)
            return av_rescale_q (video()->duration, video()->time_base, mf::hundredNanoseconds);

        return 0;
    }

    static HRESULT copyType (IMFMediaType* source, IMFMediaType** result)
    {
        ComPtr<IMFMediaType> copy;
        auto hr = MFCreateMediaType (copy.GetAddressOf());

        if (SUCCEEDED (hr))
            hr = source->CopyAllItems (copy.Get());

        if (SUCCEEDED (hr))
            *result = copy.Detach();

        return hr;
    }

    HRESULT describeNativeType (int stream, IMFMediaType** result) const
    {
        ComPtr<IMFMediaType> type;
        const auto hr = MFCreateMediaType (type.GetAddressOf());

        if (FAILED (hr))
            return hr;

        const auto* s = input->streams[stream];
        const auto* parameters = s->codecpar;

        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        {
            type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
            // Only H.264 gets a specific subtype; every other video codec is described as
            // MFVideoFormat_Compressed.
            type->SetGUID (MF_MT_SUBTYPE, parameters->codec_id == AV_CODEC_ID_H264 ? MFVideoFormat_H264
                                                                                   : MFVideoFormat_Compressed);
            MFSetAttributeSize (type.Get(), MF_MT_FRAME_SIZE, static_cast<UINT32> (parameters->width),
                                static_cast<UINT32> (parameters->height));

            const auto rate = frameRateOf (s);

            if (rate.num > 0)
                MFSetAttributeRatio (type.Get(), MF_MT_FRAME_RATE, static_cast<UINT32> (rate.num), static_cast<UINT32> (rate.den));

            const auto aspect = parameters->sample_aspect_ratio;
            const bool hasAspect = aspect.num > 0 && aspect.den > 0;
            // A missing or invalid sample aspect ratio is written as square pixels, 1:1.
            MFSetAttributeRatio (type.Get(), MF_MT_PIXEL_ASPECT_RATIO, hasAspect ? static_cast<UINT32> (aspect.num) : 1u,
                                 hasAspect ? static_cast<UINT32> (aspect.den) : 1u);
            type->SetUINT32 (MF_MT_INTERLACE_MODE, interlaceModeOf (parameters->field_order));
        }
        else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);

            // Only AAC gets a subtype; other audio carries major type, channel count and sample
            // rate only.
            if (parameters->codec_id == AV_CODEC_ID_AAC)
                type->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_AAC);

            type->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32> (parameters->ch_layout.nb_channels));
            type->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32> (parameters->sample_rate));
        }

        // The bit rate saturates at the largest UINT32 instead of wrapping.
        if (parameters->bit_rate > 0)
            type->SetUINT32 (MF_MT_AVG_BITRATE, static_cast<UINT32> (std::min<int64_t> (parameters->bit_rate, 0xffffffff)));

        *result = type.Detach();
        return S_OK;
    }

    //==============================================================================
    HRESULT setVideoOutputType (IMFMediaType* requested)
    {
        GUID major {}, subtype {};

        // Only RGB32 video can be requested; any other major type or subtype is refused before
        // anything changes.
        if (FAILED (requested->GetGUID (MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video)
            return MF_E_INVALIDMEDIATYPE;

        if (FAILED (requested->GetGUID (MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_RGB32)
            return MF_E_INVALIDMEDIATYPE;

        const auto* parameters = video()->codecpar;
        const auto width = parameters->width;
        const auto height = parameters->height;

        // Without known dimensions no buffer size can be computed, so the type is refused.
        if (width <= 0 || height <= 0)
            return MF_E_INVALIDMEDIATYPE;

        // Colour conversion is the video processor's work; without it only a
        // decoder that already gives RGB32 can deliver it.
        if (! videoProcessing && ! isAlreadyRgb32 (parameters->format))
            return MF_E_INVALIDMEDIATYPE;

        UINT32 requestedWidth = 0, requestedHeight = 0;

        // Frame size is optional in the request; when present it must equal the coded size.
        if (SUCCEEDED (MFGetAttributeSize (requested, MF_MT_FRAME_SIZE, &requestedWidth, &requestedHeight))
             && (requestedWidth != static_cast<UINT32> (width) || requestedHeight != static_cast<UINT32> (height)))
            return MF_E_INVALIDMEDIATYPE;   // the processor converts colours, it does not scale

        const auto rowBytes = static_cast<std::int64_t> (width) * 4;
        std::int64_t stride = rowBytes;
        UINT32 requestedStride = 0;

        // The stride is read as UINT32 but reinterpreted as INT32, so a negative, bottom-up stride
        // is allowed: width 1920 gives rowBytes 7680, and a stride of -7680 passes the check
        // below.
        if (SUCCEEDED (requested->GetUINT32 (MF_MT_DEFAULT_STRIDE, &requestedStride)))
        {
            stride = static_cast<INT32> (requestedStride);

            // The stride must hold a whole row and the picture must stay below 2^31 bytes; 7680 ×
            // 1080 = 8,294,400 passes.
            if (std::abs (stride) < rowBytes || std::abs (stride) * height > 0x7fffffff)
                return MF_E_INVALIDMEDIATYPE;
        }

        // This repeats the size check for the default stride, used when the request names none.
        if (rowBytes * height > 0x7fffffff)
            return MF_E_INVALIDMEDIATYPE;

        // The decoder opens once, on the first accepted output type; later calls only replace the
        // type.
        if (decoder == nullptr)
        {
            const auto hr = openDecoder();

            if (FAILED (hr))
                return hr;
        }

        ComPtr<IMFMediaType> type;
        // Starting from the native description carries frame size, rate, aspect and interlace
        // over; the compressed fields are then replaced.
        auto hr = describeNativeType (videoStream, type.GetAddressOf());

        if (FAILED (hr))
            return hr;

        type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        type->SetUINT32 (MF_MT_DEFAULT_STRIDE, static_cast<UINT32> (static_cast<INT32> (stride)));
        type->SetUINT32 (MF_MT_FIXED_SIZE_SAMPLES, 1);
        type->SetUINT32 (MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        // Sample size uses the absolute stride, so top-down and bottom-up layouts need the same
        // number of bytes.
        type->SetUINT32 (MF_MT_SAMPLE_SIZE, static_cast<UINT32> (std::abs (stride) * height));
        type->DeleteItem (MF_MT_AVG_BITRATE);

        // makeSample and convertFrame read these values, and ReadSample tests outputType for
        // non-null.
        outputType = type;
        outputWidth = width;
        outputHeight = height;
        outputPitch = static_cast<LONG> (stride);
        return S_OK;
    }

    HRESULT openDecoder()
    {
        const auto* parameters = video()->codecpar;
        const auto* codec = avcodec_find_decoder (parameters->codec_id);

        if (codec == nullptr)
            return MF_E_TOPO_CODEC_NOT_FOUND;

        mf::CodecContextPtr context (avcodec_alloc_context3 (codec));

        if (context == nullptr)
            return E_OUTOFMEMORY;

        auto result = avcodec_parameters_to_context (context.get(), parameters);

        if (result < 0)
            return mf::hresultFromAVError (result);

        // Giving the stream's time base keeps decoded frame stamps in the same units as packet
        // stamps, which dropBefore and makeSample assume.
        context->pkt_timebase = video()->time_base;
        // A thread count of zero lets libavcodec choose it; frame and slice threading are both
        // allowed.
        context->thread_count = 0;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;

        result = avcodec_open2 (context.get(), codec, nullptr);

        if (result < 0)
            return result == AVERROR_DECODER_NOT_FOUND ? MF_E_TOPO_CODEC_NOT_FOUND : mf::hresultFromAVError (result);

        // Stored only after a successful open, so a failure leaves decoder null and the next
        // setVideoOutputType tries again.
        decoder = std::move (context);
        return S_OK;
    }

    //==============================================================================
    // The next packet of the video stream; other streams' packets are dropped.
    int readVideoPacket (AVPacket* destination)
    {
        // A packet read ahead by seekTo is handed out first; the side-data test also catches a
        // packet that has side data but no payload.
        if (pendingPacket->data != nullptr || pendingPacket->side_data_elems > 0)
        {
            av_packet_move_ref (destination, pendingPacket.get());
            return 0;
        }

        for (;;)
        {
            const auto result = av_read_frame (input.get(), destination);

            if (result < 0)
                return result;

            // While waitForKeyPacket is set, video packets before the first key packet are
            // discarded too, as after Flush.
            if (destination->stream_index == videoStream
                 && (! waitForKeyPacket || (destination->flags & AV_PKT_FLAG_KEY) != 0))
            {
                waitForKeyPacket = false;
                return 0;
            }

            av_packet_unref (destination);
        }
    }

    DecodeResult fail (HRESULT hr)
    {
        streamError = hr;
        return DecodeResult::failed;
    }

    // Frames are pulled first and a packet is fed only when the decoder asks for more, so pictures
    // it already holds come out before new input is read.
    DecodeResult decodeNextFrame()
    {
        for (;;)
        {
            auto result = avcodec_receive_frame (decoder.get(), frame.get());

            if (result == 0)
            {
                // After a seek, pictures that present before the key frame belong
                // to the previous group and cannot be decoded correctly.
                if (dropBefore != AV_NOPTS_VALUE && frame->best_effort_timestamp != AV_NOPTS_VALUE)
                {
                    // After a seek dropBefore is the key packet's pts: at 1/90000 with key pts
                    // 450000, reordered pictures at 446997 and 443994 are dropped and the key
                    // picture is kept.
                    if (frame->best_effort_timestamp < dropBefore)
                    {
                        av_frame_unref (frame.get());
                        continue;
                    }

                    dropBefore = AV_NOPTS_VALUE;   // later time stamps may jump; they are kept
                }

                return DecodeResult::frame;
            }

            // The decoder reports end of file only after the null packet was sent and every
            // buffered picture drained.
            if (result == AVERROR_EOF)
                return DecodeResult::endOfStream;

            if (result == AVERROR_INVALIDDATA)
                continue;   // a damaged picture is skipped, as players do

            if (result != AVERROR (EAGAIN))
                return fail (mf::hresultFromAVError (result));

            // Once draining, the decoder gets no more input, so EAGAIN here means nothing is left.
            if (decoderDraining)
                return DecodeResult::endOfStream;

            result = readVideoPacket (packet.get());

            if (result == AVERROR (EAGAIN))
                continue;

            if (result < 0)
            {
                // A damaged or cut-off file ends where its data ends; other
                // errors (the disk, memory) are reported.
                if (result != AVERROR_EOF && result != AVERROR_INVALIDDATA)
                    return fail (mf::hresultFromAVError (result));

                // The null packet switches the decoder to draining; the loop then collects the
                // pictures it still holds until AVERROR_EOF.
                decoderDraining = true;
                result = avcodec_send_packet (decoder.get(), nullptr);

                if (result < 0 && result != AVERROR_EOF)
                    return fail (mf::hresultFromAVError (result));

                continue;
            }

            result = avcodec_send_packet (decoder.get(), packet.get());
            av_packet_unref (packet.get());

            // Rejected data and EAGAIN do not stop decoding; the packet is released either way and
            // the loop asks for a frame again.
            if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR (EAGAIN))
                return fail (mf::hresultFromAVError (result));
        }
    }

    //==============================================================================
    HRESULT makeSample (LONGLONG& time, IMFSample** result)
    {
        const auto timeBase = video()->time_base;
        // best_effort_timestamp is preferred, with the frame's own pts as fallback.
        auto pts = frame->best_effort_timestamp;

        if (pts == AV_NOPTS_VALUE)
            pts = frame->pts;

        const auto frameRate = frameRateOf (video());
        // At 30000/1001 frames per second, 10,000,000 × 1001 / 30000 rounds to 333,667 units of
        // 100 ns; this is used only when the frame carries no duration.
        const LONGLONG nominalDuration = frameRate.num > 0 ? av_rescale (10000000, frameRate.den, frameRate.num) : 0;

       #if LIBAVUTIL_VERSION_MAJOR >= 58
        const auto frameDuration = frame->duration;
       #else
        const auto frameDuration = frame->pkt_duration;
       #endif

        LONGLONG duration = frameDuration > 0 ? av_rescale_q (frameDuration, timeBase, mf::hundredNanoseconds) : nominalDuration;

        // Times are shifted by startOffset so the first picture presents near zero: pts 135000 at
        // 1/90000 is 15,000,000, minus a 14,000,000 offset gives 1,000,000.
        if (pts != AV_NOPTS_VALUE)
            time = av_rescale_q (pts, timeBase, mf::hundredNanoseconds) - startOffset;
        else
            time = hasPreviousTime ? previousTime + previousDuration : 0;

        // A frame without any stamp continues from the previous one: time 1,000,000 plus duration
        // 333,667 gives 1,333,667; with no previous frame since a reset it gets 0.
        previousTime = time;
        previousDuration = duration;
        hasPreviousTime = true;

        ComPtr<mf::PictureBuffer> buffer;

        try
        {
            // Rows are width × 4 bytes and use the pitch chosen in setVideoOutputType, which may
            // be negative.
            buffer.Attach (new mf::PictureBuffer (static_cast<DWORD> (outputWidth) * 4,
                                                  static_cast<DWORD> (outputHeight), outputPitch));
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }

        // Conversion writes straight into the sample's buffer, with no intermediate picture.
        const auto hr = convertFrame (buffer->topRow(), buffer->getPitch());

        if (FAILED (hr))
            return hr;

        ComPtr<IMFSample> sample;
        MFCreateSample (sample.GetAddressOf());
        sample->AddBuffer (buffer.Get());
        sample->SetSampleTime (time);
        sample->SetSampleDuration (duration);
        *result = sample.Detach();
        return S_OK;
    }

    HRESULT convertFrame (BYTE* topRow, LONG pitch)
    {
        const auto format = static_cast<AVPixelFormat> (frame->format);
        const auto space = mf::effectiveColourSpace (frame->colorspace, frame->width, frame->height);
        const bool fullRange = isFullRange (*frame);

        // The key holds every input to the converter's setup; a change in any, such as a
        // mid-stream switch of size or range, rebuilds it.
        const ScalerKey key { frame->width, frame->height, format, outputWidth, outputHeight, space, fullRange };

        if (scaler == nullptr || ! (key == scalerKey))
        {
            // Output size equals the coded size accepted in setVideoOutputType, so normally only
            // colours convert; a frame of another size is scaled to the output size bilinearly.
            scaler.reset (sws_getContext (frame->width, frame->height, format, outputWidth, outputHeight,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));

            if (scaler == nullptr)
                return MF_E_INVALIDMEDIATYPE;

            // The source uses the frame's colour matrix and range; the destination uses default
            // coefficients at full range, brightness 0, and contrast and saturation of 1 << 16,
            // which is 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails (scaler.get(), sws_getCoefficients (mf::swscaleColourSpace (space)), fullRange ? 1 : 0,
                                      sws_getCoefficients (SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scalerKey = key;
        }

        auto* context = scaler.get();
        uint8_t* destination[4] = { topRow, nullptr, nullptr, nullptr };
        int destinationStride[4] = { pitch, 0, 0, 0 };

        // BGRA is packed, so only the first destination plane and stride are used.
        const auto rows = sws_scale (context, frame->data, frame->linesize, 0, frame->height, destination, destinationStride);
        return rows > 0 ? S_OK : E_FAIL;
    }

    //==============================================================================
    void resetReading()
    {
        // Both seeks share this reset. The stream error is cleared, so a reader that failed can
        // read again after a seek, and the previous time is forgotten.
        if (decoder != nullptr)
            avcodec_flush_buffers (decoder.get());

        av_packet_unref (pendingPacket.get());
        decoderDraining = false;
        // Cleared because seekTo leaves a key packet in pendingPacket, and seekToStart reads from
        // the file's beginning.
        waitForKeyPacket = false;
        dropBefore = AV_NOPTS_VALUE;
        streamError = S_OK;
        hasPreviousTime = false;
    }

    HRESULT seekToStart()
    {
        resetReading();
        const auto start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
        // Three ways back to the start, each tried only when the one before fails: a time seek
        // across all streams, a backward frame seek, then a byte seek to offset zero.
        auto result = avformat_seek_file (input.get(), -1, INT64_MIN, start, start, 0);

        if (result < 0)
            result = av_seek_frame (input.get(), -1, start, AVSEEK_FLAG_BACKWARD);

        if (result < 0)
            result = av_seek_frame (input.get(), -1, 0, AVSEEK_FLAG_BYTE);

        return result < 0 ? mf::hresultFromAVError (result) : S_OK;
    }

    // Reading resumes at the key frame at or before the position. Demuxers
    // without an index land near the time only, so the key frame found after the
    // jump is checked and the jump repeated further back when it lies too late.
    HRESULT seekTo (LONGLONG position)
    {
        // Without a video stream there is no key frame to aim for, so any position returns to the
        // start.
        if (videoStream < 0)
            return seekToStart();

        const auto timeBase = video()->time_base;
        // With time base 1/90000 and no offset, position 50,000,000 (5 s) gives target 450,000,
        // and oneSecond is 90,000.
        const auto target = av_rescale_q (position + startOffset, mf::hundredNanoseconds, timeBase);
        const auto streamStart = av_rescale_q (startOffset, mf::hundredNanoseconds, timeBase);
        const auto oneSecond = av_rescale_q (1, { 1, 1 }, timeBase);
        int64_t back = 0;

        // back grows 0, 1, 2, 4, 8, 16, 32, 64 seconds; in the 5 s example the jumps are 450,000,
        // 360,000, 270,000, 90,000, then 5 − 8 s lies before the stream start and the loop stops.
        for (int attempt = 0; attempt < 8; ++attempt, back = back == 0 ? oneSecond : back * 2)
        {
            const auto jump = target - back;

            // A jump at or before the stream start means the start itself, which seekToStart
            // handles.
            if (jump <= streamStart)
                break;

            resetReading();

            if (avformat_seek_file (input.get(), videoStream, INT64_MIN, jump, jump, 0) < 0
                 && av_seek_frame (input.get(), videoStream, jump, AVSEEK_FLAG_BACKWARD) < 0)
                continue;

            int result = 0;

            // The key packet found stays in pendingPacket, so readVideoPacket returns it first and
            // it is not read twice.
            while ((result = av_read_frame (input.get(), pendingPacket.get())) >= 0)
            {
                if (pendingPacket->stream_index == videoStream && (pendingPacket->flags & AV_PKT_FLAG_KEY) != 0)
                    break;

                av_packet_unref (pendingPacket.get());
            }

            // Reaching the end without a key packet counts as a failed attempt, and the next one
            // jumps further back.
            if (result < 0)
            {
                av_packet_unref (pendingPacket.get());
                continue;
            }

            const auto keyTime = pendingPacket->pts != AV_NOPTS_VALUE ? pendingPacket->pts : pendingPacket->dts;

            // A key packet with no stamp cannot be checked and is accepted; one later than target
            // means the demuxer overshot.
            if (keyTime == AV_NOPTS_VALUE || keyTime <= target)
            {
                // Pictures before the key packet's pts are dropped by decodeNextFrame; pictures
                // between the key frame and target are still delivered.
                dropBefore = pendingPacket->pts;
                return S_OK;
            }
        }

        // Reached after eight attempts or when a jump reaches the stream start; reading then
        // restarts at the beginning.
        return seekToStart();
    }

    //==============================================================================
    std::mutex lock;
    // Streams keep their FFmpeg indices, which are the indices callers pass in.
    mf::InputPtr input;
    const bool videoProcessing;
    // Fixed in the constructor; -1 means no such stream.
    int videoStream = -1, audioStream = -1;
    // One flag per stream, indexed only after resolveStream returned a valid index.
    std::vector<bool> selected;
    // In 100 ns units, subtracted from each sample time and added to seek positions: a start_time
    // of 1,400,000 µs gives 14,000,000.
    LONGLONG startOffset = 0;

    mf::CodecContextPtr decoder;
    // packet carries read packets into the decoder; pendingPacket holds a key packet found by
    // seekTo until readVideoPacket takes it.
    mf::PacketPtr packet, pendingPacket;
    mf::FramePtr frame;
    // The converter is made again whenever the decoded pictures change.
    struct ScalerKey
    {
        int sourceWidth, sourceHeight;
        AVPixelFormat sourceFormat;
        int width, height;
        AVColorSpace space;
        bool fullRange;

        bool operator== (const ScalerKey& other) const noexcept
        {
            return sourceWidth == other.sourceWidth && sourceHeight == other.sourceHeight
                && sourceFormat == other.sourceFormat && width == other.width && height == other.height
                && space == other.space && fullRange == other.fullRange;
        }
    };

    mf::ScalerPtr scaler;
    ScalerKey scalerKey {};

    // Null until setVideoOutputType succeeds, which ReadSample checks before decoding.
    ComPtr<IMFMediaType> outputType;
    int outputWidth = 0, outputHeight = 0;
    // Negative for bottom-up rows.
    LONG outputPitch = 0;

    // Set once the null packet is sent; Flush and resetReading clear it.
    bool decoderDraining = false;
    // Set only by Flush and cleared once a key packet of the video stream is read.
    bool waitForKeyPacket = false;
    // In the video stream's time base; AV_NOPTS_VALUE when nothing is to be dropped.
    int64_t dropBefore = AV_NOPTS_VALUE;
    HRESULT streamError = S_OK;

    // The last sample's time and duration, used to place a frame that has no stamp.
    bool hasPreviousTime = false;
    LONGLONG previousTime = 0, previousDuration = 0;
};

} // namespace

//==============================================================================
HRESULT MFCreateSourceReaderFromURL (LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** sourceReader)
{
    if (sourceReader == nullptr)
        return E_POINTER;

    *sourceReader = nullptr;

    // The reader requires the platform to be started first.
    if (! mf::isStarted())
        return MF_E_PLATFORM_NOT_INITIALIZED;

    const auto fileUrl = mf::fileUrlForFFmpeg (url);

    // An empty conversion result is refused as an invalid argument.
    if (fileUrl.empty())
        return E_INVALIDARG;

    struct stat info {};

    // A directory is refused with E_ACCESSDENIED; a failing stat is not an error here, and opening
    // the input decides.
    if (::stat (mf::localPathOf (fileUrl).c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        return E_ACCESSDENIED;

    UINT32 processing = 0;

    // A missing attribute, or no attribute store, leaves video processing off.
    if (attributes != nullptr && FAILED (attributes->GetUINT32 (MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &processing)))
        processing = 0;

    AVFormatContext* rawContext = nullptr;
    AVDictionary* options = nullptr;
    // The whitelist limits libavformat to the file protocol, so no other protocol is opened
    // through this reader.
    av_dict_set (&options, "protocol_whitelist", "file", 0);   // a local file never reaches the network
    auto result = avformat_open_input (&rawContext, fileUrl.c_str(), nullptr, &options);
    av_dict_free (&options);

    // Unknown or unreadable formats map to the unsupported byte stream error; other errors keep
    // their own translated code.
    if (result < 0)
        return (result == AVERROR_INVALIDDATA || result == AVERROR_DEMUXER_NOT_FOUND)
                   ? MF_E_UNSUPPORTED_BYTESTREAM_TYPE
                   : mf::hresultFromAVError (result);

    // From here InputPtr holds the context, so early returns release it through that pointer.
    mf::InputPtr input (rawContext);
    result = avformat_find_stream_info (input.get(), nullptr);

    if (result < 0)
        return mf::hresultFromAVError (result);

    bool hasMedia = false;

    // A file passes with at least one audio stream or one decodable video stream; cover art alone
    // does not count.
    for (unsigned int i = 0; i < input->nb_streams; ++i)
    {
        const auto type = input->streams[i]->codecpar->codec_type;
        hasMedia = hasMedia || type == AVMEDIA_TYPE_AUDIO || isDecodableVideo (input->streams[i]);
    }

    if (! hasMedia)
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;

    ComPtr<SourceReader> reader;

    try
    {
        reader.Attach (new SourceReader (std::move (input), processing != 0));
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }

    // Allocation failures inside the constructor show up here rather than as an exception.
    if (! reader->isUsable())
        return E_OUTOFMEMORY;

    *sourceReader = reader.Detach();
    return S_OK;
}

} // namespace auralumen
