/*
 * Drives a Media Foundation sink writer to produce an MP4 file. createSinkWriter sets up an H.264
 * stream fed with RGB32 frames and an AAC stream fed with 16-bit stereo PCM, then begins writing
 * and returns both stream indices. writeVideoFrame and writeAudioBlock then use those indices:
 * each copies caller data into a new memory buffer and wraps it in a sample stamped in mp4 ticks.
 * Every step returns an empty string on success, or error text naming the failed step, so callers
 * test isNotEmpty and stop at the first failure.
 */
#include "media/Mp4Writer.h"

#include "render/HResultError.h"

#include <algorithm>
#include <cstring>

namespace auralumen
{

int exportVideoBitRate (int requestedBitsPerSecond) noexcept
{
    // Bit rates at or below one million become one million; the default of 12000000 passes
    // unchanged.
    return requestedBitsPerSecond <= 1000000 ? 1000000 : requestedBitsPerSecond;
}

int exportAudioBytesPerSecond (int requestedBitsPerSecond) noexcept
{
    // Bits are turned into bytes, then clamped to 12000..40000: 256000 bits gives 32000, 64000
    // gives 8000 and is raised to 12000, and 512000 is capped at 40000.
    const int bytes = requestedBitsPerSecond / 8;

    if (bytes > 40000)
        return 40000;

    return bytes < 12000 ? 12000 : bytes;
}

std::int64_t videoFrameTime (std::int64_t frameIndex, int fps) noexcept
{
    // Multiplying before dividing stamps each frame exactly from its index, so rounding does not
    // build up over a long export.
    return frameIndex * mp4TicksPerSecond / fps;
}

std::int64_t videoFrameDuration (int fps) noexcept
{
    return mp4TicksPerSecond / fps;
}

std::int64_t audioBlockTime (std::int64_t position, int sampleRate) noexcept
{
    return position * mp4TicksPerSecond / sampleRate;
}

std::int64_t audioBlockDuration (int count, int sampleRate) noexcept
{
    // count is widened to 64 bits before the multiply, like position in audioBlockTime.
    return static_cast<std::int64_t> (count) * mp4TicksPerSecond / sampleRate;
}

juce::String checkedMediaCall (IMFMediaType* type, REFGUID key, REFGUID value, const juce::String& step)
{
    const auto hr = type->SetGUID (key, value);
    // An empty string signals success, the same convention as every function here.
    return FAILED (hr) ? formatHResultError (step, hr) : juce::String();
}

namespace
{

juce::String failure (const juce::String& step, HRESULT hr)
{
    return formatHResultError (step, hr);
}

// Frame size, rate, square pixels and progressive scan, shared by the H.264 output and RGB32 input types.
void setPictureAttributes (IMFMediaType* type, const ExportPreset& preset)
{
    type->SetUINT32 (MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    MFSetAttributeSize (type, MF_MT_FRAME_SIZE, static_cast<UINT32> (preset.width), static_cast<UINT32> (preset.height));
    MFSetAttributeRatio (type, MF_MT_FRAME_RATE, static_cast<UINT32> (preset.fps), 1);
    MFSetAttributeRatio (type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
}

void setAudioAttributes (IMFMediaType* type, std::uint32_t sampleRate)
{
    // Two channels of 16 bits each give the 4-byte frames that the PCM input's block alignment
    // relies on.
    type->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    type->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
}

// One buffer holding a copy of the bytes, wrapped in a stamped sample and written.
struct SampleSteps
{
    // The names of the four stages, used in error text so that a failure says which call and which
    // stream went wrong.
    const char* createBuffer;
    const char* lockBuffer;
    const char* createSample;
    const char* writeSample;
};

template <typename FillFunction>
juce::String writeSample (IMFSinkWriter* sinkWriter, DWORD streamIndex, DWORD length, const SampleSteps& steps,
                          std::int64_t time, std::int64_t duration, FillFunction&& fill)
{
    ComPtr<IMFMediaBuffer> buffer;
    auto hr = MFCreateMemoryBuffer (length, buffer.GetAddressOf());

    if (FAILED (hr))
        return failure (steps.createBuffer, hr);

    BYTE* destination = nullptr;
    hr = buffer->Lock (&destination, nullptr, nullptr);

    if (FAILED (hr))
        return failure (steps.lockBuffer, hr);

    // fill must write exactly length bytes. SetCurrentLength is what marks them as valid data,
    // because a new memory buffer starts with a current length of 0.
    fill (destination);
    buffer->Unlock();
    buffer->SetCurrentLength (length);

    ComPtr<IMFSample> sample;
    hr = MFCreateSample (sample.GetAddressOf());

    if (FAILED (hr))
        return failure (steps.createSample, hr);

    sample->AddBuffer (buffer.Get());
    // Time and duration are in mp4 ticks, computed by the helpers above.
    sample->SetSampleTime (time);
    sample->SetSampleDuration (duration);

    hr = sinkWriter->WriteSample (streamIndex, sample.Get());
    return FAILED (hr) ? failure (steps.writeSample, hr) : juce::String();
}

} // namespace

juce::String createSinkWriter (const ExportJob& job, std::uint32_t outputSampleRate,
                               ComPtr<IMFSinkWriter>& sinkWriter,
                               DWORD& videoStreamIndex, DWORD& audioStreamIndex,
                               IMFByteStream* outputFile, int encoderThreads)
{
    ComPtr<IMFAttributes> attributes;
    // Sized for the two attributes set just below.
    auto hr = MFCreateAttributes (attributes.GetAddressOf(), 2);

    if (FAILED (hr))
        return failure ("MFCreateAttributes", hr);

    attributes->SetUINT32 (MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1);
    // Disabling throttling keeps WriteSample from holding the caller back when samples arrive
    // faster than they are encoded.
    attributes->SetUINT32 (MF_SINK_WRITER_DISABLE_THROTTLING, 1);

    // The writer writes into the given byte stream, and the output path is passed as its URL.
    hr = MFCreateSinkWriterFromURL (job.outputFile.toWideCharPointer(), outputFile, attributes.Get(),
                                    sinkWriter.ReleaseAndGetAddressOf());

    if (FAILED (hr))
        return failure ("MFCreateSinkWriterFromURL", hr);

    const auto& preset = job.preset;

    // Video: H.264 out, RGB32 in.
    ComPtr<IMFMediaType> videoOutput;
    hr = MFCreateMediaType (videoOutput.GetAddressOf());

    if (FAILED (hr))
        return failure ("MFCreateMediaType(video output)", hr);

    if (auto error = checkedMediaCall (videoOutput.Get(), MF_MT_MAJOR_TYPE, MFMediaType_Video, "Set video major type"); error.isNotEmpty())
        return error;

    if (auto error = checkedMediaCall (videoOutput.Get(), MF_MT_SUBTYPE, MFVideoFormat_H264, "Set H.264 subtype"); error.isNotEmpty())
        return error;

    // The requested rate is first raised to the one-million floor.
    videoOutput->SetUINT32 (MF_MT_AVG_BITRATE, static_cast<UINT32> (exportVideoBitRate (job.videoBitRate)));
    setPictureAttributes (videoOutput.Get(), preset);

    // The index returned here is the one writeVideoFrame must be given later.
    hr = sinkWriter->AddStream (videoOutput.Get(), &videoStreamIndex);

    if (FAILED (hr))
        return failure ("Add H.264 stream", hr);

    ComPtr<IMFMediaType> videoInput;
    hr = MFCreateMediaType (videoInput.GetAddressOf());

    if (FAILED (hr))
        return failure ("MFCreateMediaType(video input)", hr);

    videoInput->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
    videoInput->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    setPictureAttributes (videoInput.Get(), preset);

    // The encoder's threads are part of the exporter's budget, so it is told how many it may use.
    ComPtr<IMFAttributes> encodingParameters;

    // The worker count is only passed when it is positive and the attribute store was created;
    // otherwise null parameters leave the encoder's thread count unset.
    if (encoderThreads > 0 && SUCCEEDED (MFCreateAttributes (encodingParameters.GetAddressOf(), 1)))
        encodingParameters->SetUINT32 (CODECAPI_AVEncNumWorkerThreads, static_cast<UINT32> (encoderThreads));

    hr = sinkWriter->SetInputMediaType (videoStreamIndex, videoInput.Get(), encodingParameters.Get());

    if (FAILED (hr))
        return failure ("Set RGB32 video input", hr);

    // Audio: AAC-LC out, 16-bit stereo PCM in.
    ComPtr<IMFMediaType> audioOutput;
    hr = MFCreateMediaType (audioOutput.GetAddressOf());

    if (FAILED (hr))
        return failure ("MFCreateMediaType(audio output)", hr);

    audioOutput->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audioOutput->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_AAC);
    setAudioAttributes (audioOutput.Get(), outputSampleRate);
    // The requested bit rate becomes bytes per second, clamped to the range set in
    // exportAudioBytesPerSecond.
    audioOutput->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32> (exportAudioBytesPerSecond (job.audioBitRate)));
    audioOutput->SetUINT32 (MF_MT_AAC_PAYLOAD_TYPE, 0);
    audioOutput->SetUINT32 (MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);

    hr = sinkWriter->AddStream (audioOutput.Get(), &audioStreamIndex);

    if (FAILED (hr))
        return failure ("Add AAC stream", hr);

    ComPtr<IMFMediaType> audioInput;
    hr = MFCreateMediaType (audioInput.GetAddressOf());

    if (FAILED (hr))
        return failure ("MFCreateMediaType(audio input)", hr);

    audioInput->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audioInput->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_PCM);
    setAudioAttributes (audioInput.Get(), outputSampleRate);
    // One frame is 2 channels of 2 bytes, so 48000 Hz gives 192000 bytes per second.
    audioInput->SetUINT32 (MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
    audioInput->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, outputSampleRate * 4);

    hr = sinkWriter->SetInputMediaType (audioStreamIndex, audioInput.Get(), nullptr);

    if (FAILED (hr))
        return failure ("Set PCM audio input", hr);

    // Both streams must be fully typed before BeginWriting; samples can only be written after it
    // succeeds.
    hr = sinkWriter->BeginWriting();
    return FAILED (hr) ? failure ("BeginWriting", hr) : juce::String();
}

juce::String writeVideoFrame (IMFSinkWriter* sinkWriter, DWORD videoStreamIndex, const juce::Image& image,
                              std::int64_t frameIndex, int fps)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    // Rows are copied packed at width * 4 bytes, top row first, whatever the image's own line
    // stride.
    const auto rowBytes = static_cast<size_t> (width) * 4;
    const auto length = static_cast<DWORD> (rowBytes * static_cast<size_t> (height));

    static constexpr SampleSteps steps { "MFCreateMemoryBuffer(video)", "Lock video buffer",
                                         "MFCreateSample(video)", "Write H.264 frame" };

    return writeSample (sinkWriter, videoStreamIndex, length, steps,
                        videoFrameTime (frameIndex, fps), videoFrameDuration (fps),
                        [&] (BYTE* destination)
                        {
                            // A zero-height image still writes a sample, with an empty buffer.
                            if (height <= 0)
                                return;

                            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

                            for (int y = 0; y < height; ++y)
                                std::memcpy (destination + rowBytes * static_cast<size_t> (y), pixels.getLinePointer (y), rowBytes);
                        });
}

juce::String writeAudioBlock (IMFSinkWriter* sinkWriter, DWORD audioStreamIndex, const std::int16_t* interleaved,
                              int count, std::int64_t position, int sampleRate)
{
    // count is in stereo frames of 4 bytes each; a negative count gives length 0.
    const auto length = static_cast<DWORD> (std::max (count, 0)) * 4;

    static constexpr SampleSteps steps { "MFCreateMemoryBuffer(audio)", "Lock audio buffer",
                                         "MFCreateSample(audio)", "Write AAC sample" };

    return writeSample (sinkWriter, audioStreamIndex, length, steps,
                        audioBlockTime (position, sampleRate), audioBlockDuration (count, sampleRate),
                        [&] (BYTE* destination) { std::memcpy (destination, interleaved, length); });
}

} // namespace auralumen
