#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace auralumen
{

/**
    The framework's on/off parameter, reading back exactly 0 or 1.

    JUCE 7.0.5's AudioParameterBool keeps any value a host sends (0.68, say) while its raw value
    and its saved state say 1; a restore that finds the stored 1 equal to the raw value then leaves
    the in-between value in place. Reading back the step that the value selects, as the choice and
    the stepped floats do, keeps what a host reads equal to what the state holds.
*/
class OnOffParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnOffParameter)
};

} // namespace auralumen
