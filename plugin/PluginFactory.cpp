#include "engine/AuralumenAudioProcessor.h"

// Both wrappers create the processor through this factory function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AuralumenAudioProcessor();
}
