#pragma once

// Audio files made at test time: a known signal written as WAV with the framework's writer,
// then encoded into the other formats with the ffmpeg command.

#include "SharedTestMedia.h"
#include "TestTempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace auralumen::testfiles
{

/** A scratch folder of its own, deleted with the object. */
using TempFolder = auralumen::test::TempFolder;

/** Channel c is a sine of its own frequency, so that a swapped channel shows. Channel 3 of
    six is the low-frequency channel, which AAC codes only up to about 120 Hz. */
inline float testSignal (int channel, juce::int64 index, double sampleRate)
{
    static constexpr double frequencies[] = { 220.0, 330.0, 440.0, 55.0, 550.0, 660.0, 770.0, 880.0 };
    const double frequency = frequencies[channel % 8];
    return (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) index / sampleRate));
}

inline juce::AudioBuffer<float> makeTestSignal (int channels, int length, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, testSignal (c, i, sampleRate));
    return buffer;
}

/** 32-bit float WAV, so that the source of every encoding is the signal itself. */
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                      int bitsPerSample = 32)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;

    out.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

using auralumen::test::runFfmpeg;

/** Encodes source into destination with the given codec arguments. */
inline bool encode (const juce::File& source, const juce::File& destination, const juce::StringArray& codecArguments)
{
    juce::StringArray arguments { "-i", source.getFullPathName() };
    arguments.addArray (codecArguments);
    arguments.add (destination.getFullPathName());
    return runFfmpeg (arguments);
}

/** Samples per channel that the ffmpeg command decodes from the file, or -1. */
inline juce::int64 ffmpegDecodedLength (const juce::File& file, int channels, const TempFolder& temp)
{
    const auto raw = temp.file ("decoded.raw");
    if (! runFfmpeg ({ "-i", file.getFullPathName(), "-f", "f32le", "-acodec", "pcm_f32le", raw.getFullPathName() }))
        return -1;

    const auto bytes = raw.getSize();
    raw.deleteFile();
    return bytes / (juce::int64) (4 * channels);
}

/** A long MP3 of silence, made quickly: one minute is encoded and then repeated without
    encoding again. The MP3 writer's header states the length, as a player would show it. */
inline bool writeLongMp3 (const juce::File& file, int minutes, int rate, int channels, const TempFolder& temp)
{
    const auto piece = temp.file ("minute-" + juce::String (rate) + "-" + juce::String (channels) + ".mp3");
    const juce::String layout = channels == 1 ? "mono" : "stereo";

    if (! piece.existsAsFile()
        && ! runFfmpeg ({ "-f", "lavfi", "-i", "anullsrc=r=" + juce::String (rate) + ":cl=" + layout, "-t", "60",
                          "-c:a", "libmp3lame", "-b:a", "32k", piece.getFullPathName() }))
        return false;

    return runFfmpeg ({ "-stream_loop", juce::String (minutes - 1), "-i", piece.getFullPathName(), "-c", "copy",
                        file.getFullPathName() });
}

/** A PCM WAV header whose data chunk claims `dataBytes` bytes while the file holds only a few:
    the framework's reader takes the length from the header and reads zeros past the file. */
inline bool writeWavHeaderClaiming (const juce::File& file, int channels, double sampleRate, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    const int bytesPerFrame = channels; // 8-bit samples
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) sampleRate * bytesPerFrame);
    out.writeShort ((short) bytesPerFrame);
    out.writeShort (8);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (int i = 0; i < 64; ++i)
        out.writeByte ((char) 0x80);

    return file.replaceWithData (out.getData(), out.getDataSize());
}

} // namespace auralumen::testfiles
