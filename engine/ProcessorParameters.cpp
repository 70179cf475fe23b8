/*
 * Declares the processor's parameters and reads their live values back. createParameterLayout
 * registers twelve percent controls, a style choice and an Auto Director switch. rawParameterValue
 * reads a parameter's atomic raw value by ID, and getCurrentStyleName and getVisualControls build
 * on it for the rest of the processor.
 */
#include "engine/AuralumenAudioProcessor.h"
#include "engine/OnOffParameter.h"

using namespace auralumen;

juce::AudioProcessorValueTreeState::ParameterLayout AuralumenAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Each percent control spans 0 to 1 in steps of 0.001 with no skew, and its text function also
    // receives that control's default.
    auto addPercentParameter = [&layout] (const char* id, const char* name, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name,
            juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f, 1.0f, false),
            defaultValue,
            juce::AudioParameterFloatAttributes()
                .withLabel ("%")
                .withStringFromValueFunction ([defaultValue] (float value, int maximumLength)
                                              { return percentValueToText (value, maximumLength, defaultValue); })
                .withValueFromStringFunction (percentTextToValue)));
    };

    // The IDs carry version 1 and are the keys that saved states and hosts use, so renaming one
    // loses its stored value.
    addPercentParameter ("intensity",   "Intensity",         0.62f);
    addPercentParameter ("motion",      "Motion",            0.55f);
    addPercentParameter ("chaos",       "Chaos",             0.28f);
    addPercentParameter ("colour",      "Colour",            0.50f);
    addPercentParameter ("effects",     "FX",                0.48f);
    addPercentParameter ("cut_rate",    "Cut Rate",          0.42f);
    addPercentParameter ("reactivity",  "Music Reactivity",  0.82f);
    addPercentParameter ("kick_react",  "Kick to Punch",     0.88f);
    addPercentParameter ("snare_react", "Snare to Edit",     0.76f);
    addPercentParameter ("hat_react",   "Hi-Hat to Detail",  0.68f);
    addPercentParameter ("bass_react",  "Bass to Warp",      0.84f);
    addPercentParameter ("vocal_react", "Vocal Focus",       0.62f);

    // Style defaults to index 0 of the style names.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "style", 1 }, "Style",
                                                              auralumen::getStyleNames(), 0));
    // OnOffParameter makes a host always read back exactly 0 or 1; it defaults to on.
    layout.add (std::make_unique<OnOffParameter> (juce::ParameterID { "auto_director", 1 }, "Auto Director", true));
    return layout;
}

const juce::StringArray& AuralumenAudioProcessor::getStyleNames()
{
    return auralumen::getStyleNames();
}

float AuralumenAudioProcessor::rawParameterValue (const juce::String& parameterId) const
{
    // An unknown ID gives no pointer, and the value falls back to 0.0f.
    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load (std::memory_order_relaxed);

    return 0.0f;
}

juce::String AuralumenAudioProcessor::getCurrentStyleName() const
{
    return getStyleNames()[styleIndexFromRawValue (rawParameterValue ("style"))];
}

VisualControls AuralumenAudioProcessor::getVisualControls() const
{
    VisualControls controls;

    // This relies on visualControlParameterIds listing its IDs in the order of
    // VisualControls::fields; each raw value is written through the member pointer at the same
    // index.
    for (int i = 0; i < VisualControls::numControls; ++i)
        controls.*VisualControls::fields[i] = rawParameterValue (visualControlParameterIds[i]);

    // Clamped after reading, so the controls returned stay within clampVisualControls' limits
    // whatever the raw values hold.
    clampVisualControls (controls);
    return controls;
}
