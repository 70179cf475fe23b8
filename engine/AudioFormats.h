#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace auralumen
{

/** Registers every audio format the program reads: the framework's basic formats (WAV, the
    default, AIFF, FLAC, Ogg Vorbis), then FFmpeg for MP3, AAC, M4A and whatever else those
    cannot read. Standalone playback, the editor's check of a chosen file and the exporter all
    use it, so a file that the editor accepts is one that playback and export can decode.

    Opening a reader is quick for every format, whatever the file's length: a compressed
    file's length is then the container's estimate (see countExactLength). A WAV or AIFF file
    whose header claims more samples than the file holds opens with the claimed length, and
    a read that reaches past the end of the file fails rather than giving silence. */
void registerAudioFormats (juce::AudioFormatManager& manager);

/** True when the reader's lengthInSamples is exact: always for the framework's readers, for
    an FFmpeg reader only once countExactLength has succeeded (before, it is the container's
    estimate, possibly 0 when the container gives none). */
bool hasExactLength (const juce::AudioFormatReader& reader);

/** Makes the reader's length exact. A compressed file is decoded through once for it, which
    takes seconds for a long one, so this belongs on a worker thread; shouldStop is asked
    before every frame. False when stopped or when the stream turns out not to decode; true
    at once for a reader whose length is already exact. */
bool countExactLength (juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop);

} // namespace auralumen
