#pragma once

#include <juce_core/juce_core.h>

namespace auralumen
{

/** The twelve visual controls, in parameter order. Each lies in 0..1. */
struct VisualControls
{
    float intensity  = 0.62f;
    float motion     = 0.55f;
    float chaos      = 0.28f;
    float colour     = 0.50f;
    float effects    = 0.48f;
    float cutRate    = 0.42f;
    float reactivity = 0.82f;
    float kickReact  = 0.88f;
    float snareReact = 0.76f;
    float hatReact   = 0.68f;
    float bassReact  = 0.84f;
    float vocalReact = 0.62f;

    static constexpr int numControls = 12;

    /** Pointers to the fields in parameter order, for code that walks all twelve. */
    static constexpr float VisualControls::* fields[numControls] = {
        &VisualControls::intensity,  &VisualControls::motion,     &VisualControls::chaos,
        &VisualControls::colour,     &VisualControls::effects,    &VisualControls::cutRate,
        &VisualControls::reactivity, &VisualControls::kickReact,  &VisualControls::snareReact,
        &VisualControls::hatReact,   &VisualControls::bassReact,  &VisualControls::vocalReact
    };
};

/** Parameter IDs of the twelve controls, in the order of VisualControls::fields. */
extern const char* const visualControlParameterIds[VisualControls::numControls];

/** Limits every control to 0..1 in place; a NaN stays as it is. */
void clampVisualControls (VisualControls& controls) noexcept;

/** The 31 style names, "AUTO" first; built once and shared for the process's lifetime. */
const juce::StringArray& getStyleNames();

/** Index of the last style name. */
constexpr int lastStyleIndex = 30;

/** The style index that a raw `style` parameter value selects: rounded (ties to even), limited to 0..30. */
int styleIndexFromRawValue (float rawValue) noexcept;

/** Percent text of a 0..1 value: the nearest integer of value * 100, ties to even, no sign.
    A value whose percentage is no number or beyond 64 bits shows the default instead (each
    percent parameter passes its own). */
juce::String percentValueToText (float value, int maximumLength, float defaultValue = 0.0f);

/** Reads the leading number of a percent text and divides it by 100 (unclamped). */
float percentTextToValue (const juce::String& text);

} // namespace auralumen
