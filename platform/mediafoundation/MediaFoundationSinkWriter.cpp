#include "platform/mediafoundation/FFmpegSupport.h"
#include "platform/mediafoundation/MediaFoundationObjects.h"
#include "platform/mediafoundation/RgbToYuv.h"

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace auralumen
{
namespace
{

// libx264's speed preset: at the bit rates of a music video the quality gain of
// slower presets is small, and export time matters to the user. "veryfast" could
// not keep up with real time for a 1080 x 1920 picture at 30 fps on eight cores;
// "superfast" runs at about three times its speed.
constexpr const char* videoEncoderPreset = "superfast";
constexpr UINT32 defaultAudioBytesPerSecond = 16000;

// Pictures that may wait for the encoder beyond those being converted, before WriteSample
// waits for room: a few keep the encoder busy, and with throttling disabled nothing else
// would bound the memory they hold.
constexpr int queuedPicturesBeyondConverters = 2;
constexpr int byteStreamBufferSize = 65536;

// Closes the output's file: one that libavformat opened, or the context over a caller's
// byte stream, which stays open (the caller releases it). Unflushed, whatever the context
// still holds is dropped.
int closeOutputFile (AVFormatContext* context, bool flush) noexcept
{
    if (context->pb == nullptr)
        return 0;

    if ((context->flags & AVFMT_FLAG_CUSTOM_IO) == 0)
        return avio_closep (&context->pb);

    if (flush)
        avio_flush (context->pb);

    const int error = flush ? context->pb->error : 0;
    av_freep (&context->pb->buffer);
    avio_context_free (&context->pb);
    return error;
}

struct OutputDeleter
{
    void operator() (AVFormatContext* context) const noexcept
    {
        closeOutputFile (context, true);
        avformat_free_context (context);
    }
};

int writeToByteStream (void* opaque, uint8_t* data, int size)
{
    ULONG written = 0;
    const auto hr = static_cast<IMFByteStream*> (opaque)->Write (data, static_cast<ULONG> (size), &written);

    if (hr == HRESULT_FROM_WIN32 (ERROR_DISK_FULL))
        return AVERROR (ENOSPC);

    return FAILED (hr) ? AVERROR (EIO) : static_cast<int> (written);
}

int64_t seekInByteStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<IMFByteStream*> (opaque);
    QWORD position = 0;
    HRESULT hr = E_INVALIDARG;

    switch (whence & ~AVSEEK_FORCE)
    {
        case AVSEEK_SIZE:
            hr = stream->GetLength (&position);
            break;

        case SEEK_SET:
            hr = stream->Seek (msoBegin, offset, 0, &position);
            break;

        case SEEK_CUR:
            hr = stream->Seek (msoCurrent, offset, 0, &position);
            break;

        case SEEK_END:
            hr = stream->GetLength (&position);

            if (SUCCEEDED (hr))
                hr = stream->Seek (msoBegin, static_cast<LONGLONG> (position) + offset, 0, &position);

            break;

        default:
            return AVERROR (EINVAL);
    }

    return SUCCEEDED (hr) ? static_cast<int64_t> (position) : AVERROR (EIO);
}

using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

bool ratiosEqual (UINT32 aNum, UINT32 aDen, UINT32 bNum, UINT32 bDen) noexcept
{
    return static_cast<UINT64> (aNum) * bDen == static_cast<UINT64> (bNum) * aDen;
}

bool isSupportedSampleRate (const AVCodec* codec, int rate) noexcept
{
    if (codec->supported_samplerates == nullptr)
        return rate > 0;

    for (const int* r = codec->supported_samplerates; *r != 0; ++r)
        if (*r == rate)
            return true;

    return false;
}

//==============================================================================
// The sink writer over libavformat's MP4 muxer, libx264 and FFmpeg's AAC encoder.
// As the platform's, it encodes on threads of its own: WriteSample checks a sample,
// queues it and returns; a few converter threads turn the queued pictures into YUV, each
// a whole picture at a time, and the encoding thread encodes and muxes the samples in
// the order they came. A failure there shows at the next WriteSample or at Finalize.
class SinkWriter final : public QueryableComObject<IMFSinkWriter>
{
public:
    // The byte stream, if any, is the one the output's context writes to.
    SinkWriter (OutputPtr outputToUse, IMFByteStream* byteStreamToKeep)
        : byteStream (byteStreamToKeep),
          output (std::move (outputToUse)),
          packet (av_packet_alloc())
    {
    }

    ~SinkWriter() override
    {
        stopEncoding (true);
    }

    bool isUsable() const noexcept { return packet != nullptr; }

    //==============================================================================
    HRESULT AddStream (IMFMediaType* targetMediaType, DWORD* streamIndex) override
    {
        if (targetMediaType == nullptr || streamIndex == nullptr)
            return E_POINTER;

        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::configuring)
            return MF_E_INVALIDREQUEST;

        auto stream = std::make_unique<Stream>();
        GUID major {}, subtype {};

        if (FAILED (targetMediaType->GetGUID (MF_MT_MAJOR_TYPE, &major)) || FAILED (targetMediaType->GetGUID (MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;

        auto hr = MF_E_INVALIDMEDIATYPE;

        if (major == MFMediaType_Video && subtype == MFVideoFormat_H264)
            hr = describeVideoOutput (targetMediaType, *stream);
        else if (major == MFMediaType_Audio && subtype == MFAudioFormat_AAC)
            hr = describeAudioOutput (targetMediaType, *stream);

        if (FAILED (hr))
            return hr;

        stream->avStream = avformat_new_stream (output.get(), nullptr);

        if (stream->avStream == nullptr)
            return E_OUTOFMEMORY;

        *streamIndex = static_cast<DWORD> (streams.size());
        streams.push_back (std::move (stream));
        return S_OK;
    }

    HRESULT SetInputMediaType (DWORD streamIndex, IMFMediaType* inputMediaType, IMFAttributes* encodingParameters) override
    {
        if (inputMediaType == nullptr)
            return E_POINTER;

        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::configuring)
            return MF_E_INVALIDREQUEST;

        if (streamIndex >= streams.size())
            return MF_E_INVALIDSTREAMNUMBER;

        auto& stream = *streams[streamIndex];
        return stream.isVideo ? setVideoInput (inputMediaType, encodingParameters, stream)
                              : setAudioInput (inputMediaType, stream);
    }

    HRESULT BeginWriting() override
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (state != State::configuring || streams.empty())
            return MF_E_INVALIDREQUEST;

        for (auto& stream : streams)
            if (stream->encoder == nullptr)
                return MF_E_TRANSFORM_TYPE_NOT_SET;

        // The index goes in front of the media data, so a player can start
        // before the whole file has arrived.
        AVDictionary* options = nullptr;
        av_dict_set (&options, "movflags", "+faststart", 0);
        const auto result = avformat_write_header (output.get(), &options);
        av_dict_free (&options);

        if (result < 0)
            return fail (mf::hresultFromAVError (result));

        state = State::writing;

        for (auto& stream : streams)
            if (stream->isVideo)
                for (int i = 0; i < stream->converterThreads; ++i)
                    converterThreads.emplace_back ([this] { convertQueuedPictures(); });

        encodingThread = std::thread ([this] { encodeQueuedSamples(); });
        return S_OK;
    }

    HRESULT WriteSample (DWORD streamIndex, IMFSample* sample) override
    {
        if (sample == nullptr)
            return E_POINTER;

        std::unique_lock<std::mutex> hold (lock);

        if (state == State::failed)
            return failure;

        if (state != State::writing)
            return MF_E_INVALIDREQUEST;

        if (streamIndex >= streams.size())
            return MF_E_INVALIDSTREAMNUMBER;

        auto queued = std::make_shared<QueuedSample>();
        queued->streamIndex = streamIndex;

        if (FAILED (sample->GetSampleTime (&queued->time)))
            return MF_E_NO_SAMPLE_TIMESTAMP;

        // The queue holds the sample's own buffer: the caller does not touch a written sample again.
        auto hr = sample->ConvertToContiguousBuffer (queued->buffer.GetAddressOf());

        if (FAILED (hr))
            return hr;

        BYTE* data = nullptr;
        DWORD length = 0;
        hr = queued->buffer->Lock (&data, nullptr, &length);

        if (FAILED (hr))
            return hr;

        auto& stream = *streams[streamIndex];
        hr = stream.isVideo ? checkVideo (stream, data, length, queued->time)
                            : checkAudio (stream, data, length);
        queued->buffer->Unlock();

        if (hr != S_OK)
            return SUCCEEDED (hr) ? S_OK : hr;

        queued->isPicture = stream.isVideo;
        queue.push_back (std::move (queued));
        queueChanged.notify_all();

        if (stream.isVideo)
        {
            ++queuedPictures;
            const int room = stream.converterThreads + queuedPicturesBeyondConverters;
            queueChanged.wait (hold, [this, room] { return queuedPictures <= room || state == State::failed; });
        }

        return state == State::failed ? failure : S_OK;
    }

    HRESULT Finalize() override
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (state == State::failed)
                return failure;

            if (state != State::writing)
                return MF_E_INVALIDREQUEST;

            state = State::finalizing;
        }

        // What is queued is encoded first; from here on only this thread touches the encoders.
        stopEncoding (false);
        const std::lock_guard<std::mutex> guard (lock);

        if (state == State::failed)
            return failure;

        for (auto& stream : streams)
        {
            if (! stream->isVideo && stream->pendingFrames > 0)
            {
                const auto hr = encodePendingAudio (*stream, true);

                if (FAILED (hr))
                    return fail (hr);
            }

            const auto hr = sendToEncoder (*stream, nullptr);

            if (FAILED (hr))
                return fail (hr);
        }

        auto result = av_write_trailer (output.get());

        if (result < 0)
            return fail (mf::hresultFromAVError (result));

        result = closeOutputFile (output.get(), true);

        if (result < 0)
            return fail (mf::hresultFromAVError (result));

        state = State::finalized;
        return S_OK;
    }

private:
    enum class State { configuring, writing, finalizing, finalized, failed };

    struct QueuedSample
    {
        DWORD streamIndex = 0;
        LONGLONG time = 0;
        ComPtr<IMFMediaBuffer> buffer;

        // Pictures: converted by one of the converter threads before the encoding thread takes them.
        bool isPicture = false, claimed = false, converted = false;
        HRESULT conversion = S_OK;
        mf::FramePtr yuv;
    };

    struct Stream
    {
        bool isVideo = false;
        AVStream* avStream = nullptr;
        mf::CodecContextPtr encoder;
        mf::FramePtr frame;   // audio: the encoder's frame of planar samples

        // video
        int width = 0, height = 0;
        UINT32 rateNumerator = 0, rateDenominator = 1;
        UINT32 aspectNumerator = 1, aspectDenominator = 1;
        UINT32 bitRate = 0;
        LONG inputPitch = 0;
        int converterThreads = 1;
        int64_t lastPts = AV_NOPTS_VALUE;   // of the last picture accepted
        std::vector<mf::FramePtr> sparePictures;   // converted pictures to reuse, with the lock held

        // audio
        int channels = 0, sampleRate = 0;
        UINT32 bytesPerSecond = 0;
        std::vector<int16_t> pending;   // interleaved samples not yet encoded
        int pendingFrames = 0;
        int64_t nextAudioPts = AV_NOPTS_VALUE;
    };

    // With the lock held.
    HRESULT fail (HRESULT hr)
    {
        state = State::failed;
        failure = hr;
        return hr;
    }

    //==============================================================================
    // A converter thread: takes the first picture that nobody converts yet, of whichever video
    // stream, until asked to stop with none left.
    void convertQueuedPictures()
    {
        for (;;)
        {
            std::shared_ptr<QueuedSample> picture;
            mf::FramePtr yuv;

            {
                std::unique_lock<std::mutex> hold (lock);
                queueChanged.wait (hold, [this, &picture]
                {
                    for (const auto& queued : queue)
                        if (queued->isPicture && ! queued->claimed)
                        {
                            picture = queued;
                            return true;
                        }

                    return stopping;
                });

                if (picture == nullptr)
                    return;

                picture->claimed = true;
                auto& spares = streams[picture->streamIndex]->sparePictures;

                if (! spares.empty())
                {
                    yuv = std::move (spares.back());
                    spares.pop_back();
                }
            }

            const auto hr = convertPicture (*streams[picture->streamIndex], *picture, yuv);

            {
                const std::lock_guard<std::mutex> guard (lock);
                picture->yuv = std::move (yuv);
                picture->conversion = hr;
                picture->converted = true;
            }

            queueChanged.notify_all();
        }
    }

    // The encoding thread: takes the samples in order, each picture once it is converted, until
    // asked to stop with none left.
    void encodeQueuedSamples()
    {
        for (;;)
        {
            std::shared_ptr<QueuedSample> next;

            {
                std::unique_lock<std::mutex> hold (lock);
                queueChanged.wait (hold, [this]
                {
                    return queue.empty() ? stopping : (! queue.front()->isPicture || queue.front()->converted);
                });

                if (queue.empty())
                    return;

                next = std::move (queue.front());
                queue.pop_front();
            }

            auto& stream = *streams[next->streamIndex];
            const auto hr = next->isPicture ? (FAILED (next->conversion) ? next->conversion
                                                                         : sendToEncoder (stream, next->yuv.get()))
                                            : encodeAudio (stream, *next);

            {
                const std::lock_guard<std::mutex> guard (lock);

                if (next->isPicture)
                {
                    // A queue dropped meanwhile no longer counts this one.
                    queuedPictures = std::max (0, queuedPictures - 1);

                    if (next->yuv != nullptr)
                        stream.sparePictures.push_back (std::move (next->yuv));
                }

                if (FAILED (hr) && state != State::failed)
                {
                    fail (hr);
                    queue.clear();
                    queuedPictures = 0;
                }
            }

            queueChanged.notify_all();
        }
    }

    HRESULT encodeAudio (Stream& stream, const QueuedSample& queued)
    {
        BYTE* data = nullptr;
        DWORD length = 0;
        auto hr = queued.buffer->Lock (&data, nullptr, &length);

        if (FAILED (hr))
            return hr;

        hr = writeAudio (stream, data, length, queued.time);
        queued.buffer->Unlock();
        return hr;
    }

    /** Lets the converter and encoding threads finish what is queued (or drops it) and waits for them to end. */
    void stopEncoding (bool dropQueued)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;

            if (dropQueued)
            {
                queue.clear();
                queuedPictures = 0;
            }
        }

        queueChanged.notify_all();

        for (auto& thread : converterThreads)
            if (thread.joinable())
                thread.join();

        if (encodingThread.joinable())
            encodingThread.join();
    }

    //==============================================================================
    static HRESULT describeVideoOutput (IMFMediaType* type, Stream& stream)
    {
        UINT32 width = 0, height = 0;

        if (FAILED (MFGetAttributeSize (type, MF_MT_FRAME_SIZE, &width, &height))
             || width == 0 || height == 0 || width > 16384 || height > 16384
             || (width % 2) != 0 || (height % 2) != 0)   // 4:2:0 needs even sizes
            return MF_E_INVALIDMEDIATYPE;

        if (FAILED (MFGetAttributeRatio (type, MF_MT_FRAME_RATE, &stream.rateNumerator, &stream.rateDenominator))
             || stream.rateNumerator == 0 || stream.rateDenominator == 0
             || stream.rateNumerator > 0x7fffffff || stream.rateDenominator > 0x7fffffff)
            return MF_E_INVALIDMEDIATYPE;

        UINT32 interlace = MFVideoInterlace_Progressive;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_INTERLACE_MODE, &interlace)) && interlace != MFVideoInterlace_Progressive)
            return MF_E_INVALIDMEDIATYPE;   // only progressive pictures are encoded

        if (SUCCEEDED (MFGetAttributeRatio (type, MF_MT_PIXEL_ASPECT_RATIO, &stream.aspectNumerator, &stream.aspectDenominator))
             && (stream.aspectNumerator == 0 || stream.aspectDenominator == 0
                  || stream.aspectNumerator > 0x7fffffff || stream.aspectDenominator > 0x7fffffff))
            return MF_E_INVALIDMEDIATYPE;

        if (FAILED (type->GetUINT32 (MF_MT_AVG_BITRATE, &stream.bitRate)))
            stream.bitRate = 0;   // quality-based rate control

        stream.isVideo = true;
        stream.width = static_cast<int> (width);
        stream.height = static_cast<int> (height);
        return S_OK;
    }

    static HRESULT describeAudioOutput (IMFMediaType* type, Stream& stream)
    {
        UINT32 channels = 0, rate = 0, bits = 16, payload = 0;

        if (FAILED (type->GetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, &channels)) || channels == 0 || channels > 8)
            return MF_E_INVALIDMEDIATYPE;

        const auto* codec = avcodec_find_encoder (AV_CODEC_ID_AAC);

        if (codec == nullptr)
            return MF_E_TOPO_CODEC_NOT_FOUND;

        if (FAILED (type->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || rate > 0x7fffffff
             || ! isSupportedSampleRate (codec, static_cast<int> (rate)))
            return MF_E_INVALIDMEDIATYPE;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) && bits != 16)
            return MF_E_INVALIDMEDIATYPE;

        // An MP4 file holds raw AAC frames, not ADTS or LOAS streams.
        if (SUCCEEDED (type->GetUINT32 (MF_MT_AAC_PAYLOAD_TYPE, &payload)) && payload != 0)
            return MF_E_INVALIDMEDIATYPE;

        if (FAILED (type->GetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &stream.bytesPerSecond)))
            stream.bytesPerSecond = defaultAudioBytesPerSecond;

        if (stream.bytesPerSecond == 0 || stream.bytesPerSecond > 0x0fffffff)
            return MF_E_INVALIDMEDIATYPE;

        stream.isVideo = false;
        stream.channels = static_cast<int> (channels);
        stream.sampleRate = static_cast<int> (rate);
        return S_OK;
    }

    //==============================================================================
    HRESULT setVideoInput (IMFMediaType* type, IMFAttributes* encodingParameters, Stream& stream)
    {
        GUID major {}, subtype {};

        if (FAILED (type->GetGUID (MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video
             || FAILED (type->GetGUID (MF_MT_SUBTYPE, &subtype))
             || (subtype != MFVideoFormat_RGB32 && subtype != MFVideoFormat_ARGB32))
            return MF_E_INVALIDMEDIATYPE;

        // The encoder takes the pictures at the output size and rate; it does not scale.
        UINT32 width = 0, height = 0, rateNum = 0, rateDen = 0, interlace = MFVideoInterlace_Progressive;

        if (FAILED (MFGetAttributeSize (type, MF_MT_FRAME_SIZE, &width, &height))
             || width != static_cast<UINT32> (stream.width) || height != static_cast<UINT32> (stream.height))
            return MF_E_INVALIDMEDIATYPE;

        if (SUCCEEDED (MFGetAttributeRatio (type, MF_MT_FRAME_RATE, &rateNum, &rateDen))
             && (rateDen == 0 || ! ratiosEqual (rateNum, rateDen, stream.rateNumerator, stream.rateDenominator)))
            return MF_E_INVALIDMEDIATYPE;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_INTERLACE_MODE, &interlace)) && interlace != MFVideoInterlace_Progressive)
            return MF_E_INVALIDMEDIATYPE;

        const auto rowBytes = static_cast<std::int64_t> (stream.width) * 4;
        std::int64_t pitch = rowBytes;   // without a default stride the rows come top first, packed
        UINT32 stride = 0;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_DEFAULT_STRIDE, &stride)))
        {
            pitch = static_cast<INT32> (stride);

            if (std::abs (pitch) < rowBytes)
                return MF_E_INVALIDMEDIATYPE;
        }

        const auto* codec = avcodec_find_encoder_by_name ("libx264");

        if (codec == nullptr)
            codec = avcodec_find_encoder (AV_CODEC_ID_H264);

        if (codec == nullptr)
            return MF_E_TOPO_CODEC_NOT_FOUND;

        mf::CodecContextPtr encoder (avcodec_alloc_context3 (codec));

        if (encoder == nullptr)
            return E_OUTOFMEMORY;

        const AVRational frameRate { static_cast<int> (stream.rateNumerator), static_cast<int> (stream.rateDenominator) };
        encoder->width = stream.width;
        encoder->height = stream.height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->framerate = frameRate;
        encoder->time_base = av_inv_q (frameRate);
        encoder->sample_aspect_ratio = { static_cast<int> (stream.aspectNumerator), static_cast<int> (stream.aspectDenominator) };
        encoder->field_order = AV_FIELD_PROGRESSIVE;
        encoder->color_range = AVCOL_RANGE_MPEG;
        encoder->colorspace = AVCOL_SPC_BT709;
        encoder->color_primaries = AVCOL_PRI_BT709;
        encoder->color_trc = AVCOL_TRC_BT709;
        encoder->gop_size = std::max (1, static_cast<int> (std::lround (2.0 * av_q2d (frameRate))));

        // Worker threads as the encoding parameters ask, else as many as the encoder likes.
        UINT32 workerThreads = 0;

        if (encodingParameters != nullptr
             && FAILED (encodingParameters->GetUINT32 (CODECAPI_AVEncNumWorkerThreads, &workerThreads)))
            workerThreads = 0;

        encoder->thread_count = static_cast<int> (std::min<UINT32> (workerThreads, 64));

        // The average holds over any second, as with the platform's constant
        // bit rate default, rather than only over the whole file.
        if (stream.bitRate > 0)
        {
            encoder->bit_rate = stream.bitRate;
            encoder->rc_max_rate = stream.bitRate;
            encoder->rc_buffer_size = static_cast<int> (std::min<UINT32> (stream.bitRate, 0x7fffffff));
        }

        if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        av_opt_set (encoder->priv_data, "preset", videoEncoderPreset, 0);

        auto result = avcodec_open2 (encoder.get(), codec, nullptr);

        if (result < 0)
            return result == AVERROR (EINVAL) ? MF_E_INVALIDMEDIATYPE : mf::hresultFromAVError (result);

        // Converting a picture takes a tenth of encoding it: one converter keeps up with a few
        // encoder threads, a second with more.
        stream.converterThreads = workerThreads == 0 || workerThreads > 4 ? 2 : 1;

        result = avcodec_parameters_from_context (stream.avStream->codecpar, encoder.get());

        if (result < 0)
            return mf::hresultFromAVError (result);

        stream.avStream->time_base = encoder->time_base;
        stream.avStream->avg_frame_rate = frameRate;
        stream.avStream->sample_aspect_ratio = encoder->sample_aspect_ratio;

        stream.inputPitch = static_cast<LONG> (pitch);
        stream.encoder = std::move (encoder);
        return S_OK;
    }

    HRESULT setAudioInput (IMFMediaType* type, Stream& stream)
    {
        GUID major {}, subtype {};

        if (FAILED (type->GetGUID (MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Audio
             || FAILED (type->GetGUID (MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_PCM)
            return MF_E_INVALIDMEDIATYPE;

        // The encoder neither resamples nor remixes.
        UINT32 channels = 0, rate = 0, bits = 0, blockAlign = 0, bytesPerSecond = 0;
        const auto frameBytes = static_cast<UINT32> (stream.channels) * 2;

        if (FAILED (type->GetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, &channels)) || channels != static_cast<UINT32> (stream.channels)
             || FAILED (type->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) || rate != static_cast<UINT32> (stream.sampleRate)
             || FAILED (type->GetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || bits != 16)
            return MF_E_INVALIDMEDIATYPE;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlign)) && blockAlign != frameBytes)
            return MF_E_INVALIDMEDIATYPE;

        if (SUCCEEDED (type->GetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond)) && bytesPerSecond != frameBytes * rate)
            return MF_E_INVALIDMEDIATYPE;

        const auto* codec = avcodec_find_encoder (AV_CODEC_ID_AAC);

        if (codec == nullptr)
            return MF_E_TOPO_CODEC_NOT_FOUND;

        mf::CodecContextPtr encoder (avcodec_alloc_context3 (codec));
        mf::FramePtr frame (av_frame_alloc());

        if (encoder == nullptr || frame == nullptr)
            return E_OUTOFMEMORY;

        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = stream.sampleRate;
        av_channel_layout_default (&encoder->ch_layout, stream.channels);
        encoder->bit_rate = static_cast<int64_t> (stream.bytesPerSecond) * 8;
        encoder->profile = FF_PROFILE_AAC_LOW;
        encoder->time_base = { 1, stream.sampleRate };

        if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        auto result = avcodec_open2 (encoder.get(), codec, nullptr);

        if (result < 0)
            return result == AVERROR (EINVAL) ? MF_E_INVALIDMEDIATYPE : mf::hresultFromAVError (result);

        if (encoder->frame_size <= 0)
            return MF_E_INVALIDMEDIATYPE;

        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = stream.sampleRate;
        frame->nb_samples = encoder->frame_size;
        result = av_channel_layout_copy (&frame->ch_layout, &encoder->ch_layout);

        if (result >= 0)
            result = av_frame_get_buffer (frame.get(), 0);

        if (result < 0)
            return mf::hresultFromAVError (result);

        result = avcodec_parameters_from_context (stream.avStream->codecpar, encoder.get());

        if (result < 0)
            return mf::hresultFromAVError (result);

        stream.avStream->time_base = encoder->time_base;
        stream.pending.reserve (static_cast<size_t> (encoder->frame_size * stream.channels * 4));
        stream.encoder = std::move (encoder);
        stream.frame = std::move (frame);
        return S_OK;
    }

    //==============================================================================
    static int64_t picturePts (const Stream& stream, LONGLONG time) noexcept
    {
        // Time stamps go onto the frame grid.
        return av_rescale_q_rnd (time, mf::hundredNanoseconds, stream.encoder->time_base,
                                 static_cast<AVRounding> (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    // On the calling thread, with the lock held: whether the picture can be taken.
    static HRESULT checkVideo (Stream& stream, const BYTE* data, DWORD length, LONGLONG time)
    {
        const auto absolutePitch = static_cast<std::int64_t> (std::abs (static_cast<std::int64_t> (stream.inputPitch)));

        if (data == nullptr || static_cast<std::int64_t> (length) < absolutePitch * stream.height)
            return MF_E_BUFFERTOOSMALL;

        // Two pictures in one frame slot cannot both be shown.
        const auto pts = picturePts (stream, time);

        if (stream.lastPts != AV_NOPTS_VALUE && pts <= stream.lastPts)
            return MF_E_INVALID_TIMESTAMP;

        stream.lastPts = pts;
        return S_OK;
    }

    // On the calling thread, with the lock held: S_FALSE for an empty block, which needs no encoding.
    static HRESULT checkAudio (const Stream& stream, const BYTE* data, DWORD length)
    {
        const auto frameBytes = static_cast<DWORD> (stream.channels) * 2;

        if (length % frameBytes != 0)
            return E_INVALIDARG;

        if (length == 0)
            return S_FALSE;

        return data == nullptr ? E_POINTER : S_OK;
    }

    // On a converter thread: the picture in limited-range BT.709 YUV, as the stream is tagged,
    // stamped, into yuv (a spare picture, or a new one when yuv is empty).
    static HRESULT convertPicture (const Stream& stream, const QueuedSample& picture, mf::FramePtr& yuv)
    {
        if (yuv == nullptr)
        {
            yuv.reset (av_frame_alloc());

            if (yuv == nullptr)
                return E_OUTOFMEMORY;

            yuv->format = AV_PIX_FMT_YUV420P;
            yuv->width = stream.width;
            yuv->height = stream.height;

            if (const auto result = av_frame_get_buffer (yuv.get(), 0); result < 0)
                return mf::hresultFromAVError (result);
        }

        // The encoder may still hold the last picture it was given in this memory.
        if (const auto result = av_frame_make_writable (yuv.get()); result < 0)
            return mf::hresultFromAVError (result);

        BYTE* data = nullptr;
        DWORD length = 0;
        const auto hr = picture.buffer->Lock (&data, nullptr, &length);

        if (FAILED (hr))
            return hr;

        const auto absolutePitch = static_cast<std::int64_t> (std::abs (static_cast<std::int64_t> (stream.inputPitch)));
        const BYTE* topRow = stream.inputPitch >= 0 ? data : data + (stream.height - 1) * absolutePitch;

        mf::convertBgrxToYuv420 (topRow, stream.inputPitch, stream.width, stream.height,
                                 yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                                 yuv->data[2], yuv->linesize[2]);
        picture.buffer->Unlock();

        yuv->pts = picturePts (stream, picture.time);
        return S_OK;
    }

    // On the encoding thread: the block joins the samples waiting for a whole encoder frame.
    HRESULT writeAudio (Stream& stream, const BYTE* data, DWORD length, LONGLONG time)
    {
        const auto frameBytes = static_cast<DWORD> (stream.channels) * 2;

        // The blocks follow one another; the first one's time stamp places the stream.
        if (stream.nextAudioPts == AV_NOPTS_VALUE)
            stream.nextAudioPts = av_rescale_q_rnd (time, mf::hundredNanoseconds, { 1, stream.sampleRate },
                                                    static_cast<AVRounding> (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));

        const auto sampleCount = static_cast<size_t> (length / 2);
        const auto oldSize = stream.pending.size();
        stream.pending.resize (oldSize + sampleCount);
        std::memcpy (stream.pending.data() + oldSize, data, length);
        stream.pendingFrames += static_cast<int> (length / frameBytes);

        return encodePendingAudio (stream, false);
    }

    // Regroups the interleaved 16-bit samples into the encoder's frames of planar floats.
    HRESULT encodePendingAudio (Stream& stream, bool includePartialFrame)
    {
        const auto frameSize = stream.encoder->frame_size;
        const bool smallLastFrameAllowed = (stream.encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        int consumed = 0;

        while (stream.pendingFrames - consumed >= frameSize
                || (includePartialFrame && stream.pendingFrames - consumed > 0))
        {
            const auto available = std::min (frameSize, stream.pendingFrames - consumed);
            auto result = av_frame_make_writable (stream.frame.get());

            if (result < 0)
                return mf::hresultFromAVError (result);

            auto& frame = *stream.frame;
            frame.nb_samples = (available < frameSize && ! smallLastFrameAllowed) ? frameSize : available;

            const auto* interleaved = stream.pending.data() + static_cast<size_t> (consumed) * static_cast<size_t> (stream.channels);

            for (int channel = 0; channel < stream.channels; ++channel)
            {
                auto* planar = reinterpret_cast<float*> (frame.extended_data[channel]);

                for (int i = 0; i < available; ++i)
                    planar[i] = static_cast<float> (interleaved[i * stream.channels + channel]) * (1.0f / 32768.0f);

                for (int i = available; i < frame.nb_samples; ++i)
                    planar[i] = 0.0f;
            }

            frame.pts = stream.nextAudioPts;
            stream.nextAudioPts += available;
            consumed += available;

            const auto hr = sendToEncoder (stream, &frame);

            if (FAILED (hr))
                return hr;
        }

        if (consumed > 0)
        {
            stream.pending.erase (stream.pending.begin(),
                                  stream.pending.begin() + static_cast<std::ptrdiff_t> (consumed) * stream.channels);
            stream.pendingFrames -= consumed;
        }

        return S_OK;
    }

    // Sends one frame (or the end, for null) and writes every packet that comes out.
    HRESULT sendToEncoder (Stream& stream, const AVFrame* frame)
    {
        auto result = avcodec_send_frame (stream.encoder.get(), frame);

        if (result < 0)
            return mf::hresultFromAVError (result);

        for (;;)
        {
            result = avcodec_receive_packet (stream.encoder.get(), packet.get());

            if (result == AVERROR (EAGAIN) || result == AVERROR_EOF)
                return S_OK;

            if (result < 0)
                return mf::hresultFromAVError (result);

            av_packet_rescale_ts (packet.get(), stream.encoder->time_base, stream.avStream->time_base);
            packet->stream_index = stream.avStream->index;
            result = av_interleaved_write_frame (output.get(), packet.get());

            if (result < 0)
                return mf::hresultFromAVError (result);
        }
    }

    //==============================================================================
    // The lock guards the state, the failure, the queue with its samples' conversion state,
    // the spare pictures and the streams' time-stamp checks; the encoders, the muxer and the
    // packet belong to the encoding thread while it runs.
    std::mutex lock;
    std::condition_variable queueChanged;
    ComPtr<IMFByteStream> byteStream;   // outlives the context that writes to it
    OutputPtr output;
    mf::PacketPtr packet;
    std::vector<std::unique_ptr<Stream>> streams;
    State state = State::configuring;
    HRESULT failure = S_OK;
    std::deque<std::shared_ptr<QueuedSample>> queue;
    int queuedPictures = 0;
    bool stopping = false;
    std::vector<std::thread> converterThreads;
    std::thread encodingThread;
};

} // namespace

//==============================================================================
HRESULT MFCreateSinkWriterFromURL (LPCWSTR outputUrl, IMFByteStream* byteStream,
                                   IMFAttributes*, IMFSinkWriter** sinkWriter)
{
    if (sinkWriter == nullptr)
        return E_POINTER;

    *sinkWriter = nullptr;

    if (! mf::isStarted())
        return MF_E_PLATFORM_NOT_INITIALIZED;

    if (byteStream != nullptr)
    {
        DWORD capabilities = 0;
        const auto hr = byteStream->GetCapabilities (&capabilities);

        if (FAILED (hr))
            return hr;

        if ((capabilities & MFBYTESTREAM_IS_WRITABLE) == 0)
            return E_ACCESSDENIED;

        if ((capabilities & MFBYTESTREAM_IS_SEEKABLE) == 0)
            return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }

    const auto fileUrl = mf::fileUrlForFFmpeg (outputUrl);

    if (fileUrl.empty())
        return E_INVALIDARG;

    const auto extension = juce::File::createFileWithoutCheckingPath (mf::localPathOf (fileUrl)).getFileExtension().toLowerCase();

    if (extension != ".mp4" && extension != ".m4v" && extension != ".m4a")
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;

    AVFormatContext* rawContext = nullptr;
    auto result = avformat_alloc_output_context2 (&rawContext, nullptr, "mp4", fileUrl.c_str());

    if (result < 0 || rawContext == nullptr)
        return result < 0 ? mf::hresultFromAVError (result) : E_OUTOFMEMORY;

    OutputPtr output (rawContext);

    if (byteStream != nullptr)
    {
        auto* buffer = static_cast<unsigned char*> (av_malloc (byteStreamBufferSize));

        if (buffer == nullptr)
            return E_OUTOFMEMORY;

        output->pb = avio_alloc_context (buffer, byteStreamBufferSize, 1, byteStream, nullptr,
                                         writeToByteStream, seekInByteStream);

        if (output->pb == nullptr)
        {
            av_free (buffer);
            return E_OUTOFMEMORY;
        }

        output->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    else
    {
        result = avio_open2 (&output->pb, fileUrl.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);

        // Creating a file fails with "no such entry" only when its folder is missing.
        if (result == AVERROR (ENOENT))
            return HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND);

        if (result < 0)
            return mf::hresultFromAVError (result);
    }

    ComPtr<SinkWriter> writer;

    try
    {
        writer.Attach (new SinkWriter (std::move (output), byteStream));
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }

    if (! writer->isUsable())
        return E_OUTOFMEMORY;

    *sinkWriter = writer.Detach();
    return S_OK;
}

} // namespace auralumen
