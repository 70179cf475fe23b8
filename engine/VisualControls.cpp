#include "engine/VisualControls.h"

#include <cmath>

namespace auralumen
{

const char* const visualControlParameterIds[VisualControls::numControls] = {
    "intensity", "motion", "chaos", "colour", "effects", "cut_rate",
    "reactivity", "kick_react", "snare_react", "hat_react", "bass_react", "vocal_react"
};

void clampVisualControls (VisualControls& controls) noexcept
{
    for (auto field : VisualControls::fields)
    {
        auto& value = controls.*field;

        // Written as two comparisons so that NaN passes through untouched.
        if (value < 0.0f)
            value = 0.0f;
        else if (value > 1.0f)
            value = 1.0f;
    }
}

const juce::StringArray& getStyleNames()
{
    // A function-local static is built exactly once, safely, whichever thread asks first.
    static const juce::StringArray names {
        "AUTO", "NEON PULSE", "CHROME DREAM", "ABSTRACT SIGNAL", "DARK MATTER",
        "SOURCE REMIX", "CINEMATIC", "DARK", "PSYCHEDELIC", "CYBERPUNK",
        "RETRO VHS", "ANALOG", "FILM", "ABSTRACT", "MINIMAL",
        "INDUSTRIAL", "UNDERGROUND HIP-HOP", "TRAP", "TECHNO", "HOUSE",
        "DRUM & BASS", "DUB / REGGAE", "AMBIENT", "HORROR", "SURREAL",
        "DREAM", "ANIME-INSPIRED", "SCI-FI", "GLITCH", "EXPERIMENTAL",
        "MACHINE DREAM 3D"
    };
    return names;
}

int styleIndexFromRawValue (float rawValue) noexcept
{
    const float rounded = std::nearbyint (rawValue);

    // Compared as floats first so that huge or NaN values never reach the int conversion.
    if (! (rounded > 0.0f))
        return 0;

    return rounded >= (float) lastStyleIndex ? lastStyleIndex : (int) rounded;
}

juce::String percentValueToText (float value, int /*maximumLength*/)
{
    const float scaled = value * 100.0f;
    // nearbyint rounds to nearest with ties to even in the default rounding mode.
    return juce::String ((juce::int64) std::nearbyint (scaled));
}

float percentTextToValue (const juce::String& text)
{
    return (float) text.getDoubleValue() / 100.0f;
}

} // namespace auralumen
