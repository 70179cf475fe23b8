#include "engine/AudioFormats.h"

#include "platform/ffmpeg/FFmpegAudioFormat.h"

namespace auralumen
{

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerBasicFormats();
    manager.registerFormat (new FFmpegAudioFormat(), false);
}

} // namespace auralumen
