/*
 * Checks that the plug-in, loaded through JUCE's VST3 host by the shared fixture, exposes its
 * parameters in a fixed order with the expected names, labels, defaults, text formatting and text
 * parsing. Each parameter is found by recomputing its host ID from the string ID with hostIdFor
 * and comparing it with the ID the hosted parameter reports. Every test reads the same plugin()
 * instance.
 */
#include "SharedPluginTest.h"

#include <gtest/gtest.h>

using namespace auralumen::vst3host;

namespace
{
    // One expected percent parameter: its string ID, the name the host shows, its normalised
    // default, and the text shown at that default.
    struct PercentRow
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* defaultText;
    };

    // Each default text is the default times 100 as a whole number, e.g. 0.62 gives "62".
    const PercentRow percentParameters[] = {
        { "intensity",   "Intensity",        0.62f, "62" },
        { "motion",      "Motion",           0.55f, "55" },
        { "chaos",       "Chaos",            0.28f, "28" },
        { "colour",      "Colour",           0.50f, "50" },
        { "effects",     "FX",               0.48f, "48" },
        { "cut_rate",    "Cut Rate",         0.42f, "42" },
        { "reactivity",  "Music Reactivity", 0.82f, "82" },
        { "kick_react",  "Kick to Punch",    0.88f, "88" },
        { "snare_react", "Snare to Edit",    0.76f, "76" },
        { "hat_react",   "Hi-Hat to Detail", 0.68f, "68" },
        { "bass_react",  "Bass to Warp",     0.84f, "84" },
        { "vocal_react", "Vocal Focus",      0.62f, "62" },
    };

    // The wrapper turns each string ID into the 31-bit VST3 ID that hosts store in
    // their projects and automation, so renaming an ID breaks every saved song.
    juce::String hostIdFor (const char* parameterId)
    {
        // Masking with 0x7fffffff clears the hash's top bit, so the decimal string is never
        // negative and fits in 31 bits.
        return juce::String ((juce::uint32) juce::String (parameterId).hashCode() & 0x7fffffffu);
    }

    // Allows for float rounding when a normalised value such as 0.62f passes through the host and
    // back.
    constexpr float normalisedTolerance = 1.0e-6f;
}

class Vst3Parameters : public SharedPluginTest<>
{
protected:
    // Scans the list in order, skipping parameters that are not HostedAudioProcessorParameter, and
    // returns nullptr when no ID matches, which is why callers assert on the result before using
    // it.
    juce::AudioProcessorParameter* findById (const char* id)
    {
        for (auto* p : plugin().getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withId->getParameterID() == hostIdFor (id))
                    return p;

        return nullptr;
    }
};

TEST_F (Vst3Parameters, HostListsTheFourteenParametersInOrderThenTheWrappersBypass)
{
    const auto& params = plugin().getParameters();
    // Fourteen plug-in parameters plus the bypass that the wrapper appends makes 15.
    ASSERT_EQ (params.size(), 15);

    const char* const ids[] = { "intensity", "motion", "chaos", "colour", "effects", "cut_rate", "reactivity",
                                "kick_react", "snare_react", "hat_react", "bass_react", "vocal_react",
                                "style", "auto_director" };

    // Only the first 14 are matched by ID; the bypass is checked below by pointer identity with
    // the last entry.
    for (int i = 0; i < 14; ++i)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), hostIdFor (ids[i])) << "position " << i << " should be " << ids[i];
        EXPECT_TRUE (hosted->isAutomatable()) << ids[i];
    }

    auto* bypass = plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, params[14]);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (bypass->getNumSteps(), 2);
}

TEST_F (Vst3Parameters, PercentParametersShowTheirDefaultsInPercent)
{
    for (const auto& row : percentParameters)
    {
        SCOPED_TRACE (row.id);
        auto* p = findById (row.id);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "%");
        // Checking getValue as well as the default requires the instance to still be at its
        // defaults when this test runs.
        EXPECT_NEAR (p->getDefaultValue(), row.defaultValue, normalisedTolerance);
        EXPECT_NEAR (p->getValue(), row.defaultValue, normalisedTolerance);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_FALSE (p->isDiscrete());
    }
}

TEST_F (Vst3Parameters, PercentTextRoundsHalvesToEven)
{
    auto* intensity = findById ("intensity");
    ASSERT_NE (intensity, nullptr);

    struct Case { float normalised; const char* text; };
    // Each case is normalised times 100 then rounded: 0.004 gives 0.4 and "0", while the exact
    // ties 62.5 and 87.5 go to the even neighbours 62 and 88.
    const Case cases[] = {
        { 0.0f, "0" }, { 1.0f, "100" }, { 0.62f, "62" },
        { 0.625f, "62" },   // 62.5 exactly: a tie goes to the even integer, not up
        { 0.875f, "88" },   // 87.5 exactly
        { 0.004f, "0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (intensity->getText (c.normalised, 1024), c.text) << "value " << c.normalised;
}

TEST_F (Vst3Parameters, TypedPercentTextBecomesANormalisedValue)
{
    auto* motion = findById ("motion");
    ASSERT_NE (motion, nullptr);

    // Typed text is read as a percent and divided by 100, with or without a "%" suffix; text that
    // is not a number gives 0, and values outside 0 to 100 are clamped to 0 or 1.
    EXPECT_NEAR (motion->getValueForText ("62"), 0.62f, normalisedTolerance);
    EXPECT_NEAR (motion->getValueForText ("62%"), 0.62f, normalisedTolerance);
    EXPECT_NEAR (motion->getValueForText ("7.5"), 0.075f, normalisedTolerance);
    EXPECT_EQ (motion->getValueForText ("abc"), 0.0f);
    EXPECT_EQ (motion->getValueForText ("150"), 1.0f) << "the range limits values above 100 %";
    EXPECT_EQ (motion->getValueForText ("-20"), 0.0f);
}

TEST_F (Vst3Parameters, StyleIsAChoiceOfThirtyOneStylesStartingAtAuto)
{
    auto* style = findById ("style");
    ASSERT_NE (style, nullptr);

    EXPECT_EQ (style->getName (100), "Style");
    EXPECT_EQ (style->getLabel(), "");
    EXPECT_TRUE (style->isDiscrete());
    // 31 steps are indices 0 to 30, so an index's normalised value is index / 30, e.g. 16 gives
    // about 0.533.
    EXPECT_EQ (style->getNumSteps(), 31);
    EXPECT_EQ (style->getDefaultValue(), 0.0f);
    EXPECT_EQ (style->getValue(), 0.0f);
    EXPECT_EQ (style->getCurrentValueAsText(), "AUTO");

    struct Case { int index; const char* name; };
    const Case cases[] = { { 0, "AUTO" }, { 1, "NEON PULSE" }, { 16, "UNDERGROUND HIP-HOP" },
                           { 20, "DRUM & BASS" }, { 26, "ANIME-INSPIRED" }, { 30, "MACHINE DREAM 3D" } };

    for (const auto& c : cases)
        EXPECT_EQ (style->getText ((float) c.index / 30.0f, 1024), c.name) << "index " << c.index;
}

TEST_F (Vst3Parameters, AutoDirectorIsASwitchThatStartsOn)
{
    auto* autoDirector = findById ("auto_director");
    ASSERT_NE (autoDirector, nullptr);

    EXPECT_EQ (autoDirector->getName (100), "Auto Director");
    EXPECT_TRUE (autoDirector->isDiscrete());
    EXPECT_EQ (autoDirector->getNumSteps(), 2);
    // A two-step switch whose default of 1 is the on position.
    EXPECT_EQ (autoDirector->getDefaultValue(), 1.0f);
    EXPECT_EQ (autoDirector->getValue(), 1.0f);
}
