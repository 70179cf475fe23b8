/*
 * Times two Media Foundation paths: decoding a prepared 1080p30 file to RGB32 through a source
 * reader, and encoding 1080 x 1920 H.264 with AAC audio through a sink writer. Each benchmark
 * builds its reader or writer anew in every iteration, so setup is part of the time, and counts
 * frames across all iterations. Inputs made before the loop (the source file, the encoder's
 * pictures and tone) are outside the timed part. Both report frames/s as a rate over the whole
 * run.
 */
#include "platform/mediafoundation/ScopedMediaFoundation.h"

#include "BenchVideoSource.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

using namespace auralumen;

namespace
{
    // Media Foundation gives times in 100-nanosecond units, so one second is 10,000,000 of them.
    constexpr LONGLONG oneSecond = 10000000;
}

// Sequential decoding to RGB32, with each picture locked and touched as a reader would.
static void BM_SourceReaderDecode1080p30ToRgb32 (benchmark::State& state)
{
    auto& source = bench::Video1080p30Source::get();

    // Without the prepared file there is nothing to decode, so the run is skipped with an error.
    if (! source.ready)
    {
        state.SkipWithError ("ffmpeg could not make the source file");
        return;
    }

    // Declared before the loop, so every COM pointer made inside an iteration is released before
    // this goes out of scope.
    ScopedMediaFoundation mediaFoundation;
    int64_t frames = 0;

    for (auto _ : state)
    {
        ComPtr<IMFAttributes> attributes;
        MFCreateAttributes (attributes.GetAddressOf(), 1);
        // Lets the reader convert the decoder's output itself, which the RGB32 output type set
        // below depends on.
        attributes->SetUINT32 (MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);

        ComPtr<IMFSourceReader> reader;
        MFCreateSourceReaderFromURL (source.file.getFullPathName().toWideCharPointer(), attributes.Get(), reader.GetAddressOf());
        // Every stream is deselected first, then only the first video stream is selected again, so
        // any audio in the file is not decoded.
        reader->SetStreamSelection (MF_SOURCE_READER_ALL_STREAMS, 0);
        reader->SetStreamSelection (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1);

        ComPtr<IMFMediaType> type;
        MFCreateMediaType (type.GetAddressOf());
        type->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        // The type gives only the major type and subtype; the reader takes the frame size and rate
        // from the stream.
        reader->SetCurrentMediaType (MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.Get());

        for (;;)
        {
            DWORD flags = 0;
            LONGLONG time = 0;
            ComPtr<IMFSample> sample;

            // The loop ends on a failed read or at the end of the stream.
            if (FAILED (reader->ReadSample (MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &time, sample.GetAddressOf()))
                 || (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
                break;

            ComPtr<IMFMediaBuffer> buffer;
            // One contiguous buffer even when the sample holds several; the middle byte is read so
            // the picture's memory is actually touched.
            sample->ConvertToContiguousBuffer (buffer.GetAddressOf());
            BYTE* data = nullptr;
            DWORD length = 0;
            buffer->Lock (&data, nullptr, &length);
            benchmark::DoNotOptimize (data[length / 2]);
            buffer->Unlock();
            ++frames;
        }
    }

    // kIsRate divides the frames of both iterations by the elapsed time.
    state.counters["frames/s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

BENCHMARK (BM_SourceReaderDecode1080p30ToRgb32)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

// Encoding the vertical export shape: 1080 x 1920 RGB32 at 30 fps and 12 Mb/s with
// 48 kHz stereo AAC, the pictures changing every frame.
static void BM_SinkWriterEncode1080x1920At12Mbps (benchmark::State& state)
{
    constexpr int width = 1080, height = 1920, fps = 30, framesPerClip = 90;
    constexpr UINT32 rate = 48000;

    // A few distinct pictures, prepared up front: moving gradients with detail.
    std::vector<std::vector<BYTE>> pictures;
    // A fixed seed gives the same noise, and so the same encoding work, on every run.
    juce::Random random (3);

    for (int p = 0; p < 8; ++p)
    {
        std::vector<BYTE> pixels ((size_t) width * height * 4);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                auto* px = pixels.data() + ((size_t) y * width + (size_t) x) * 4;
                px[0] = (BYTE) (x + p * 9);
                px[1] = (BYTE) (y / 2 + p * 5);
                px[2] = (BYTE) ((x ^ y) + p * 13);
                px[3] = 255;

                // One 64 x 64 tile in eight along each diagonal band gets a noisy second byte; for
                // p = 0, tiles (0,0) and (3,5) qualify, and each p shifts the pattern.
                if (((x / 64 + y / 64 + p) & 7) == 0)
                    px[1] = (BYTE) random.nextInt (256);
            }

        pictures.push_back (std::move (pixels));
    }

    // 1024 interleaved stereo frames with the same 16-bit sample in both channels.
    std::vector<int16_t> tone ((size_t) 1024 * 2);

    for (int i = 0; i < 1024; ++i)
        tone[(size_t) i * 2] = tone[(size_t) i * 2 + 1] = (int16_t) std::lrint (8000.0 * std::sin (0.05 * i));

    // A fresh folder name keeps existing files untouched; the folder is deleted after the run.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-mf-bench-out", "");
    folder.createDirectory();
    const auto file = folder.getChildFile ("vertical.mp4");

    ScopedMediaFoundation mediaFoundation;
    int64_t frames = 0;

    // Copies the data into a new buffer; SetCurrentLength is what tells the writer how many bytes
    // are valid.
    const auto write = [] (IMFSinkWriter* writer, DWORD stream, const void* data, DWORD length, LONGLONG time, LONGLONG duration)
    {
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateMemoryBuffer (length, buffer.GetAddressOf());
        BYTE* destination = nullptr;
        buffer->Lock (&destination, nullptr, nullptr);
        std::memcpy (destination, data, length);
        buffer->Unlock();
        buffer->SetCurrentLength (length);
        ComPtr<IMFSample> sample;
        MFCreateSample (sample.GetAddressOf());
        sample->AddBuffer (buffer.Get());
        sample->SetSampleTime (time);
        sample->SetSampleDuration (duration);
        return writer->WriteSample (stream, sample.Get());
    };

    for (auto _ : state)
    {
        ComPtr<IMFSinkWriter> writer;
        MFCreateSinkWriterFromURL (file.getFullPathName().toWideCharPointer(), nullptr, nullptr, writer.GetAddressOf());

        ComPtr<IMFMediaType> videoOut, videoIn, audioOut, audioIn;
        MFCreateMediaType (videoOut.GetAddressOf());
        videoOut->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
        videoOut->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_H264);
        videoOut->SetUINT32 (MF_MT_AVG_BITRATE, 12000000);
        videoOut->SetUINT32 (MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        MFSetAttributeSize (videoOut.Get(), MF_MT_FRAME_SIZE, width, height);
        MFSetAttributeRatio (videoOut.Get(), MF_MT_FRAME_RATE, fps, 1);
        MFSetAttributeRatio (videoOut.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        DWORD video = 0, audio = 0;
        writer->AddStream (videoOut.Get(), &video);

        MFCreateMediaType (videoIn.GetAddressOf());
        videoIn->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Video);
        videoIn->SetGUID (MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        MFSetAttributeSize (videoIn.Get(), MF_MT_FRAME_SIZE, width, height);
        MFSetAttributeRatio (videoIn.Get(), MF_MT_FRAME_RATE, fps, 1);
        writer->SetInputMediaType (video, videoIn.Get(), nullptr);

        MFCreateMediaType (audioOut.GetAddressOf());
        audioOut->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        audioOut->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_AAC);
        audioOut->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
        audioOut->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        audioOut->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        // 32,000 bytes per second, 256 kb/s.
        audioOut->SetUINT32 (MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 32000);
        writer->AddStream (audioOut.Get(), &audio);

        MFCreateMediaType (audioIn.GetAddressOf());
        audioIn->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        audioIn->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_PCM);
        audioIn->SetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, 2);
        audioIn->SetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        audioIn->SetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        writer->SetInputMediaType (audio, audioIn.Get(), nullptr);

        // Only BeginWriting is checked; when it fails the loop stops and no frames are added.
        if (FAILED (writer->BeginWriting()))
        {
            state.SkipWithError ("BeginWriting failed");
            break;
        }

        LONGLONG samples = 0;

        for (int f = 0; f < framesPerClip; ++f)
        {
            // Audio up to the end of frame f is written before its picture: 1600 samples per
            // frame, e.g. 1024 then 576 for frame 0.
            const LONGLONG target = (LONGLONG) (f + 1) * rate / fps;

            while (samples < target)
            {
                const auto count = (int) std::min<LONGLONG> (target - samples, 1024);
                // Four bytes per frame (two channels of 16 bits); 1024 samples last 213,333 units.
                write (writer.Get(), audio, tone.data(), (DWORD) count * 4, samples * oneSecond / rate, (LONGLONG) count * oneSecond / rate);
                samples += count;
            }

            const auto& picture = pictures[(size_t) f % pictures.size()];
            // The eight pictures repeat in turn, one every 333,333 units.
            write (writer.Get(), video, picture.data(), (DWORD) picture.size(), (LONGLONG) f * oneSecond / fps, oneSecond / fps);
            ++frames;
        }

        // Finalize completes the file; the next iteration writes the same path again.
        writer->Finalize();
    }

    state.counters["frames/s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
    folder.deleteRecursively();
}

// Two fixed iterations of 90 frames each, on wall-clock time.
BENCHMARK (BM_SinkWriterEncode1080x1920At12Mbps)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
