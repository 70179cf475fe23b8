#include "platform/ffmpeg/FFmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace auralumen
{

namespace
{
    const char* const ffmpegFormatName = "FFmpeg audio file";

    // Samples kept behind the decoding position, so that a read which steps back a little
    // (a caller re-reading the overlap between two blocks) needs no new decoding.
    constexpr int historySamples = 32768;

    constexpr int ioBufferSize = 32768;

    // Frames decoded when a stream is opened: enough to learn its rate and channels and to
    // tell a stream that decodes from noise that happens to look like one.
    constexpr int probeFrames = 16;

    int readFromStream (void* opaque, uint8_t* data, int size)
    {
        auto& stream = *static_cast<juce::InputStream*> (opaque);
        const int bytesRead = stream.read (data, size);
        return bytesRead > 0 ? bytesRead : AVERROR_EOF;
    }

    int64_t seekInStream (void* opaque, int64_t offset, int whence)
    {
        auto& stream = *static_cast<juce::InputStream*> (opaque);
        const juce::int64 total = stream.getTotalLength();
        juce::int64 target = 0;

        switch (whence & ~AVSEEK_FORCE)
        {
            case AVSEEK_SIZE: return total >= 0 ? total : AVERROR (ENOSYS);
            case SEEK_SET:    target = offset; break;
            case SEEK_CUR:    target = stream.getPosition() + offset; break;
            case SEEK_END:
                if (total < 0)
                    return AVERROR (ENOSYS);
                target = total + offset;
                break;
            default:          return AVERROR (EINVAL);
        }

        if (target < 0 || ! stream.setPosition (target))
            return AVERROR (EIO);

        return stream.getPosition();
    }
}

//==============================================================================
struct FFmpegAudioFormatReader::Decoder
{
    explicit Decoder (juce::InputStream& s) : stream (s)
    {
        if (auto* file = dynamic_cast<juce::FileInputStream*> (&stream))
            nameHint = file->getFile().getFileName();
    }

    ~Decoder() { closeContainer(); }

    //==============================================================================
    /** Opens the container at its first byte and the decoder of its best audio stream. */
    bool openContainer()
    {
        closeContainer();

        if (! stream.setPosition (0))
            return false;

        auto* ioBuffer = static_cast<unsigned char*> (av_malloc (ioBufferSize));
        if (ioBuffer == nullptr)
            return false;

        io = avio_alloc_context (ioBuffer, ioBufferSize, 0, &stream, readFromStream, nullptr, seekInStream);
        if (io == nullptr)
        {
            av_free (ioBuffer);
            return false;
        }

        format = avformat_alloc_context();
        if (format == nullptr)
            return false;

        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        // The file name only helps the probe; the bytes come through the stream.
        if (avformat_open_input (&format, nameHint.toRawUTF8(), nullptr, nullptr) < 0)
            return false; // the context has been freed and nulled

        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        const AVCodec* codecType = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &codecType, 0);
        if (streamIndex < 0 || codecType == nullptr)
            return false;

        for (unsigned int i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        codec = avcodec_alloc_context3 (codecType);
        if (codec == nullptr
            || avcodec_parameters_to_context (codec, format->streams[streamIndex]->codecpar) < 0)
            return false;

        // One thread: frames come out of the decoder as soon as their packet goes in.
        codec->thread_count = 1;
        codec->pkt_timebase = format->streams[streamIndex]->time_base;

        if (avcodec_open2 (codec, codecType, nullptr) < 0)
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        draining = false;
        readFailed = false;
        decodeErrors = 0;
        return packet != nullptr && frame != nullptr;
    }

    void closeContainer()
    {
        swr_free (&converter);
        converterFormat = -1;
        converterChannels = 0;
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);

        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }

        streamIndex = -1;
    }

    //==============================================================================
    /** Leaves the next frame of the stream's own rate in `frame`; false at the end. */
    bool receiveFrame()
    {
        for (;;)
        {
            const int received = avcodec_receive_frame (codec, frame);

            if (received == 0)
            {
                // A frame at another rate (a stream that changes rate midway) cannot join
                // the sample count; it is skipped the same way in every pass.
                if (sampleRate == 0 || frame->sample_rate == sampleRate)
                    return true;

                av_frame_unref (frame);
                continue;
            }

            if (received == AVERROR_EOF || draining)
                return false;

            if (received != AVERROR (EAGAIN))
                ++decodeErrors;

            const int read = av_read_frame (format, packet);

            if (read < 0)
            {
                if (read != AVERROR_EOF)
                    readFailed = true;

                draining = true;
                avcodec_send_packet (codec, nullptr);
                continue;
            }

            if (packet->stream_index == streamIndex && avcodec_send_packet (codec, packet) < 0)
                ++decodeErrors;

            av_packet_unref (packet);
        }
    }

    /** Decodes the first frames: the stream's rate and channel count, and whether it is audio
        that decodes at all. */
    bool probeStart()
    {
        int frames = 0;

        while (frames < probeFrames && receiveFrame())
        {
            if (sampleRate == 0)
            {
                sampleRate = frame->sample_rate;
                numChannels = frame->ch_layout.nb_channels;
            }

            ++frames;
            av_frame_unref (frame);
        }

        return ! readFailed && frames > 0 && sampleRate > 0 && numChannels > 0 && decodeErrors <= frames;
    }

    /** The length as the container states or estimates it, in samples; 0 when it gives none. */
    juce::int64 estimateLength() const
    {
        const auto* audio = format->streams[streamIndex];

        if (audio->duration != AV_NOPTS_VALUE && audio->duration > 0)
            return av_rescale_q (audio->duration, audio->time_base, AVRational { 1, sampleRate });

        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return av_rescale (format->duration, sampleRate, AV_TIME_BASE);

        return 0;
    }

    /** Decodes the whole stream from its start to learn its exact length. */
    bool countSamples (const std::function<bool()>& shouldStop)
    {
        windowStart = windowEnd = 0;

        if (! openContainer())
            return false;

        juce::int64 total = 0;
        int frames = 0;

        for (;;)
        {
            if (shouldStop != nullptr && shouldStop())
                return false;

            if (! receiveFrame())
                break;

            total += frame->nb_samples;
            ++frames;
            av_frame_unref (frame);
        }

        // A stream whose packets mostly fail to decode is not audio that merely has a flaw.
        if (readFailed || total <= 0 || decodeErrors > frames)
            return false;

        length = total;
        counted = true;
        return true;
    }

    //==============================================================================
    bool prepareConverter()
    {
        const int channelsIn = frame->ch_layout.nb_channels;

        if (converter != nullptr && frame->format == converterFormat && channelsIn == converterChannels)
            return true;

        swr_free (&converter);

        AVChannelLayout out {}, in {};
        av_channel_layout_default (&out, numChannels);

        // The same count keeps every channel where it is; another count is mixed into ours.
        if (channelsIn == numChannels || frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default (&in, channelsIn);
        else
            av_channel_layout_copy (&in, &frame->ch_layout);

        const bool ok = swr_alloc_set_opts2 (&converter, &out, AV_SAMPLE_FMT_FLTP, sampleRate,
                                             &in, (AVSampleFormat) frame->format, sampleRate, 0, nullptr) >= 0
                        && swr_init (converter) >= 0;

        av_channel_layout_uninit (&in);
        av_channel_layout_uninit (&out);

        if (! ok)
        {
            swr_free (&converter);
            return false;
        }

        converterFormat = frame->format;
        converterChannels = channelsIn;
        return true;
    }

    /** Makes room for n more samples, dropping all but the most recent history. */
    void makeRoom (int n)
    {
        const int used = (int) (windowEnd - windowStart);

        if (used + n <= window.getNumSamples())
            return;

        const int keep = juce::jmin (used, historySamples);
        const int drop = used - keep;

        if (drop > 0)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto* data = window.getWritePointer (c);
                std::memmove (data, data + drop, (size_t) keep * sizeof (float));
            }

            windowStart += drop;
        }

        if (keep + n > window.getNumSamples())
            window.setSize (numChannels, keep + n + historySamples, true, false, true);
    }

    /** Appends the decoded frame to the kept samples, as planar float. */
    bool appendFrame (juce::int64 wantedFrom)
    {
        const int n = frame->nb_samples;

        // Samples that nobody will read and that history would drop anyway are only counted.
        if (windowEnd + n + historySamples <= wantedFrom)
        {
            windowStart = windowEnd = windowEnd + n;
            return true;
        }

        if (! prepareConverter())
            return false;

        makeRoom (n);

        const int used = (int) (windowEnd - windowStart);
        outputPointers.resize ((size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
            outputPointers[(size_t) c] = reinterpret_cast<uint8_t*> (window.getWritePointer (c, used));

        const int converted = swr_convert (converter, outputPointers.data(), n,
                                           const_cast<const uint8_t**> (frame->extended_data), n);
        if (converted != n)
            return false;

        windowEnd += n;
        return true;
    }

    bool restart()
    {
        ++restarts;
        windowStart = windowEnd = 0;
        return openContainer();
    }

    bool read (float* const* dest, int numDest, int destOffset, juce::int64 start, int count)
    {
        const juce::int64 end = start + count;
        juce::int64 pos = start;

        while (pos < end)
        {
            if (pos >= windowStart && pos < windowEnd)
            {
                const int n = (int) (juce::jmin (end, windowEnd) - pos);
                const int from = (int) (pos - windowStart);
                const int to = destOffset + (int) (pos - start);

                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::memcpy (dest[c] + to, window.getReadPointer (c, from), (size_t) n * sizeof (float));

                pos += n;
                continue;
            }

            if (pos < windowStart)
            {
                if (! restart())
                    return false;

                continue;
            }

            if (format == nullptr)
                return false;

            if (! receiveFrame())
            {
                // Short of a counted length the stream has lost samples; short of an estimate,
                // the estimate was long, and what lies beyond the stream is silence.
                if (counted || readFailed)
                    return false;

                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::fill (dest[c] + destOffset + (pos - start), dest[c] + destOffset + count, 0.0f);

                return true;
            }

            const bool appended = appendFrame (pos);
            av_frame_unref (frame);

            if (! appended)
                return false;
        }

        return true;
    }

    //==============================================================================
    juce::InputStream& stream;
    juce::String nameHint;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;
    int converterFormat = -1, converterChannels = 0;
    int streamIndex = -1;
    bool draining = false, readFailed = false;
    int decodeErrors = 0;

    int sampleRate = 0, numChannels = 0;
    juce::int64 length = 0;
    bool counted = false;

    juce::AudioBuffer<float> window;               // samples [windowStart, windowEnd) of the stream
    juce::int64 windowStart = 0, windowEnd = 0;
    std::vector<uint8_t*> outputPointers;
    int restarts = 0;
};

//==============================================================================
FFmpegAudioFormatReader::FFmpegAudioFormatReader (juce::InputStream* sourceStream)
    : AudioFormatReader (sourceStream, ffmpegFormatName)
{
}

FFmpegAudioFormatReader::~FFmpegAudioFormatReader()
{
    decoder.reset(); // before the base deletes the stream it reads from
}

std::unique_ptr<FFmpegAudioFormatReader> FFmpegAudioFormatReader::open (juce::InputStream* sourceStream,
                                                                        bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return {};

    std::unique_ptr<FFmpegAudioFormatReader> reader (new FFmpegAudioFormatReader (sourceStream));
    auto d = std::make_unique<Decoder> (*sourceStream);

    if (d->openContainer() && d->probeStart() && d->openContainer())
    {
        d->window.setSize (d->numChannels, 2 * historySamples);
        reader->sampleRate = (double) d->sampleRate;
        reader->lengthInSamples = d->estimateLength();
        reader->numChannels = (unsigned int) d->numChannels;
        reader->bitsPerSample = 32;
        reader->usesFloatingPointData = true;
        reader->decoder = std::move (d);
        return reader;
    }

    d.reset();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return {};
}

bool FFmpegAudioFormatReader::readSamples (int* const* destChannels, int numDestChannels,
                                           int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                           int numSamples)
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    const int channels = juce::jmin (numDestChannels, (int) numChannels);
    auto* const* dest = reinterpret_cast<float* const*> (destChannels);

    if (decoder->read (dest, channels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return true;

    // Whatever could not be decoded reads as silence; the caller learns of it from the result.
    for (int c = 0; c < channels; ++c)
        if (dest[c] != nullptr)
            juce::FloatVectorOperations::clear (dest[c] + startOffsetInDestBuffer, numSamples);

    return false;
}

bool FFmpegAudioFormatReader::countLength (const std::function<bool()>& shouldStop)
{
    if (decoder->counted)
        return true;

    const bool ok = decoder->countSamples (shouldStop);

    if (ok)
        lengthInSamples = decoder->length;

    // Whatever happened, the next read starts from the beginning of the stream; a container
    // that does not open again leaves nothing counted.
    decoder->windowStart = decoder->windowEnd = 0;

    if (! decoder->openContainer())
    {
        decoder->counted = false;
        return false;
    }

    return ok;
}

bool FFmpegAudioFormatReader::isLengthExact() const noexcept
{
    return decoder->counted;
}

int FFmpegAudioFormatReader::getNumRestarts() const noexcept
{
    return decoder->restarts;
}

//==============================================================================
FFmpegAudioFormat::FFmpegAudioFormat()
    : AudioFormat (ffmpegFormatName, juce::StringArray { ".mp3", ".aac", ".m4a" })
{
    // The program keeps no log: FFmpeg's notes on the files it reads are not wanted, and its
    // failures reach the user as results. A level someone chose quieter stays.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level (AV_LOG_ERROR);
}

FFmpegAudioFormat::~FFmpegAudioFormat() = default;

bool FFmpegAudioFormat::canHandleFile (const juce::File& fileToTest)
{
    return fileToTest.existsAsFile();
}

juce::Array<int> FFmpegAudioFormat::getPossibleSampleRates() { return {}; }
juce::Array<int> FFmpegAudioFormat::getPossibleBitDepths() { return {}; }
bool FFmpegAudioFormat::canDoStereo() { return true; }
bool FFmpegAudioFormat::canDoMono() { return true; }
bool FFmpegAudioFormat::isCompressed() { return true; }

juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    return FFmpegAudioFormatReader::open (sourceStream, deleteStreamIfOpeningFails).release();
}

juce::AudioFormatWriter* FFmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace auralumen
