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

juce::String percentValueToText (float value, int maximumLength, float defaultValue)
{
    // nearbyint rounds to nearest with ties to even in the default rounding mode.
    const float rounded = std::nearbyint (value * 100.0f);

    // A NaN (which the framework's ranges pass on unclamped), an infinity or a percentage beyond
    // 64 bits has no integer to convert to: such a value shows the default instead.
    constexpr float twoToThe63 = 9223372036854775808.0f;

    // (A default that is no number itself falls back to 0.)
    if (! (std::abs (rounded) < twoToThe63))
        return percentValueToText (defaultValue, maximumLength, 0.0f);

    return juce::String ((juce::int64) rounded);
}

float percentTextToValue (const juce::String& text)
{
    return (float) text.getDoubleValue() / 100.0f;
}

} // namespace auralumen
