#pragma once

#include "media/ExportPresets.h"
#include "platform/com/ComPtr.h"
#include "platform/mediafoundation/MediaFoundation.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace auralumen
{

/*
    The MP4 writer of one export job: one H.264 stream fed with 32-bit RGB frames and one
    AAC-LC stream fed with 16-bit stereo PCM, through the Media Foundation sink writer.

    Every operation returns an error text, empty on success; a failing platform call is
    reported as formatHResultError of its step. The calling thread must hold a
    ScopedMediaFoundation from before createSinkWriter until the sink writer is released.
*/

/** Media Foundation's time unit: 100 ns. */
constexpr std::int64_t mp4TicksPerSecond = 10000000;

/** The H.264 average bit rate the encoder is given: at least 1000000 bits per second. */
int exportVideoBitRate (int requestedBitsPerSecond) noexcept;

/** The AAC average bytes per second: the bit rate / 8, held inside [12000, 40000]. */
int exportAudioBytesPerSecond (int requestedBitsPerSecond) noexcept;

/** Time stamp and duration of video frame frameIndex, in 100 ns units (truncating). */
std::int64_t videoFrameTime (std::int64_t frameIndex, int fps) noexcept;
std::int64_t videoFrameDuration (int fps) noexcept;

/** Time stamp of an audio block starting at output sample position, and the duration of
    count sample frames, in 100 ns units (truncating). */
std::int64_t audioBlockTime (std::int64_t position, int sampleRate) noexcept;
std::int64_t audioBlockDuration (int count, int sampleRate) noexcept;

/** Sets one GUID attribute; the step's error text when that fails, else empty. */
juce::String checkedMediaCall (IMFMediaType* type, REFGUID key, REFGUID value, const juce::String& step);

/** Opens job.outputFile with the H.264 stream (the job's size, rate and video bit rate) and
    the AAC stream (stereo at outputSampleRate, the job's audio bit rate) and begins writing.
    Given outputFile, the writer writes into that already opened file (MFCreateFile of
    job.outputFile); without it, the writer creates the file, replacing one that is there.
    The writer is stored into sinkWriter as soon as it exists, so the caller releases it on
    failure too. encoderThreads, when above 0, is the H.264 encoder's number of worker threads;
    otherwise the encoder chooses. */
juce::String createSinkWriter (const ExportJob& job, std::uint32_t outputSampleRate,
                               ComPtr<IMFSinkWriter>& sinkWriter,
                               DWORD& videoStreamIndex, DWORD& audioStreamIndex,
                               IMFByteStream* outputFile = nullptr, int encoderThreads = 0);

/** Writes one ARGB picture (top row first) as frame frameIndex of a stream at fps. */
juce::String writeVideoFrame (IMFSinkWriter* sinkWriter, DWORD videoStreamIndex, const juce::Image& image,
                              std::int64_t frameIndex, int fps);

/** Writes count interleaved 16-bit stereo sample frames starting at output sample position. */
juce::String writeAudioBlock (IMFSinkWriter* sinkWriter, DWORD audioStreamIndex, const std::int16_t* interleaved,
                              int count, std::int64_t position, int sampleRate);

} // namespace auralumen
