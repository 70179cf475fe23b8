#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace auralumen
{

/** Registers every audio format the program reads: the framework's basic formats (WAV, the
    default, AIFF, FLAC, Ogg Vorbis), then FFmpeg for MP3, AAC, M4A and whatever else those
    cannot read. Standalone playback, the editor's check of a chosen file and the exporter all
    use it, so a file that the editor accepts is one that playback and export can decode. */
void registerAudioFormats (juce::AudioFormatManager& manager);

} // namespace auralumen
