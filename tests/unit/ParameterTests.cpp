/*
 * Checks the processor's parameter layout and the helpers that turn parameter values into text,
 * raw values, style indices and VisualControls. percentParameters lists the twelve percent
 * parameters in declaration order with their ids, names and defaults; the style choice and the
 * auto_director switch follow at indices 12 and 13. The value-to-text and text-to-value helpers
 * are tested directly and again through the parameters, with NaN, infinite, huge and out-of-range
 * input.
 */
#include "engine/AuralumenAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace auralumen;

namespace
{
    struct ParameterRow
    {
        const char* id;
        const char* name;
        float defaultValue;
    };

    // Row i is compared with parameter i, so the rows must stay in the processor's declaration
    // order.
    const ParameterRow percentParameters[] = {
        { "intensity",   "Intensity",        0.62f },
        { "motion",      "Motion",           0.55f },
        { "chaos",       "Chaos",            0.28f },
        { "colour",      "Colour",           0.50f },
        { "effects",     "FX",               0.48f },
        { "cut_rate",    "Cut Rate",         0.42f },
        { "reactivity",  "Music Reactivity", 0.82f },
        { "kick_react",  "Kick to Punch",    0.88f },
        { "snare_react", "Snare to Edit",    0.76f },
        { "hat_react",   "Hi-Hat to Detail", 0.68f },
        { "bass_react",  "Bass to Warp",     0.84f },
        { "vocal_react", "Vocal Focus",      0.62f },
    };
}

TEST (Parameters, LayoutDeclaresTheFourteenParametersInOrder)
{
    AuralumenAudioProcessor processor;
    const auto& params = processor.getParameters().processor.getParameters();
    ASSERT_EQ (params.size(), 14);

    for (int i = 0; i < 12; ++i)
    {
        const auto& row = percentParameters[i];
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "%");
        EXPECT_FLOAT_EQ (p->get(), row.defaultValue) << row.id;
        EXPECT_EQ (p->range.start, 0.0f);
        EXPECT_EQ (p->range.end, 1.0f);
        // An interval of 0.001 means each percent parameter moves in steps of a tenth of a
        // percent.
        EXPECT_FLOAT_EQ (p->range.interval, 0.001f);
        // The displayed text is the default in percent, rounded: 0.62 gives "62".
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (juce::roundToInt (row.defaultValue * 100.0f)));
    }

    auto* style = dynamic_cast<juce::AudioParameterChoice*> (params[12]);
    ASSERT_NE (style, nullptr);
    EXPECT_EQ (style->getParameterID(), "style");
    EXPECT_EQ (style->getName (100), "Style");
    EXPECT_EQ (style->choices, getStyleNames());
    EXPECT_EQ (style->getIndex(), 0);

    auto* autoDirector = dynamic_cast<juce::AudioParameterBool*> (params[13]);
    ASSERT_NE (autoDirector, nullptr);
    EXPECT_EQ (autoDirector->getParameterID(), "auto_director");
    EXPECT_EQ (autoDirector->getName (100), "Auto Director");
    EXPECT_TRUE (autoDirector->get());
}

TEST (Parameters, AHostValueReadsBackAsTheStepItSelects)
{
    // Whatever a host sends, every parameter reads back the value that its state and its raw value hold,
    // as the style choice and the stepped floats do by themselves.
    AuralumenAudioProcessor processor;
    auto& apvts = processor.getParameters();

    // The values include ones between steps and ones near 0.5. Each parameter's stored value must
    // equal its raw value mapped back to 0..1; for example, auto_director sent 0.68 reads 1.0, and
    // so does its raw value.
    for (const float sent : { 0.68f, 0.3f, 0.5f, 0.49999f, 0.123456f, 0.0f, 1.0f })
        for (auto* id : { "intensity", "cut_rate", "style", "auto_director" })
        {
            auto* parameter = apvts.getParameter (id);
            parameter->setValueNotifyingHost (sent);
            EXPECT_EQ (parameter->getValue(), parameter->convertTo0to1 (processor.rawParameterValue (id)))
                << id << " sent " << sent;
        }

    auto* autoDirector = apvts.getParameter ("auto_director");
    autoDirector->setValueNotifyingHost (0.68f);
    EXPECT_EQ (autoDirector->getValue(), 1.0f);
    EXPECT_EQ (autoDirector->getCurrentValueAsText(), "On");
    autoDirector->setValueNotifyingHost (0.3f);
    EXPECT_EQ (autoDirector->getValue(), 0.0f);
    EXPECT_EQ (autoDirector->getCurrentValueAsText(), "Off");
}

TEST (Parameters, FreshProcessorReportsAutoAndDefaults)
{
    AuralumenAudioProcessor processor;
    EXPECT_EQ (processor.getCurrentStyleName(), "AUTO");

    // A default-constructed VisualControls is the reference, compared field by field through the
    // member pointers in VisualControls::fields.
    const VisualControls expected;
    const auto controls = processor.getVisualControls();
    for (auto field : VisualControls::fields)
        EXPECT_FLOAT_EQ (controls.*field, expected.*field);
}

TEST (Parameters, ControlsFollowTheParameters)
{
    AuralumenAudioProcessor processor;
    auto& apvts = processor.getParameters();

    for (int i = 0; i < VisualControls::numControls; ++i)
        apvts.getParameter (visualControlParameterIds[i])->setValueNotifyingHost ((float) i / 11.0f);

    // The index is converted to the host range so that the style lands on raw value 20, which
    // names DRUM & BASS.
    apvts.getParameter ("style")->setValueNotifyingHost (apvts.getParameter ("style")->convertTo0to1 (20.0f));

    const auto controls = processor.getVisualControls();
    for (int i = 0; i < VisualControls::numControls; ++i)
        EXPECT_NEAR (controls.*VisualControls::fields[i], (float) i / 11.0f, 0.0006f) << visualControlParameterIds[i];

    EXPECT_EQ (processor.getCurrentStyleName(), "DRUM & BASS");
    // An unknown id reads as 0 instead of failing.
    EXPECT_EQ (processor.rawParameterValue ("no_such_parameter"), 0.0f);
}

TEST (Parameters, PercentValueToText)
{
    const struct { float value; const char* text; } cases[] = {
        { 0.62f, "62" },
        { 0.625f, "62" },   // 62.5 exactly: ties go to the even integer
        { 0.645f, "64" },   // 64.5 exactly in single precision
        { 1.0f, "100" },
        { 0.0f, "0" },
        { 0.004f, "0" },
        { 0.996f, "100" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (percentValueToText (c.value, 3), c.text) << c.value;

    // The tie cases above only test ties if the products are exact halves.
    EXPECT_EQ (0.625f * 100.0f, 62.5f);
    EXPECT_EQ (0.645f * 100.0f, 64.5f);
}

TEST (Parameters, PercentTextOfAValueThatIsNoNumberShowsTheDefault)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (const float value : { nan, -nan, inf, -inf, 1.0e30f, -1.0e30f })
    {
        // Non-finite and huge values print the given default's percent. Without a default, or with
        // a NaN default, they print "0".
        EXPECT_EQ (percentValueToText (value, 3, 0.62f), "62") << value;
        EXPECT_EQ (percentValueToText (value, 3), "0") << value;
        EXPECT_EQ (percentValueToText (value, 3, nan), "0") << value;
    }

    // Through the parameters: the framework hands a NaN on to the text function unclamped.
    AuralumenAudioProcessor processor;
    const VisualControls defaults;

    for (int i = 0; i < VisualControls::numControls; ++i)
    {
        auto* parameter = processor.getParameters().getParameter (visualControlParameterIds[i]);
        // For each percent parameter, the text for NaN is its own default's text.
        EXPECT_EQ (parameter->getText (nan, 10), percentValueToText (defaults.*VisualControls::fields[i], 10))
            << visualControlParameterIds[i];
    }

    EXPECT_EQ (processor.getParameters().getParameter ("intensity")->getText (nan, 10), "62");
}

TEST (Parameters, PercentTextToValue)
{
    const struct { const char* text; float value; } cases[] = {
        { "62", 0.62f },
        { "62%", 0.62f },
        { "62 %", 0.62f },
        { "abc", 0.0f },
        { "", 0.0f },
        { "150", 1.5f },
        { "-20", -0.2f },
        { "12.5", 0.125f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (percentTextToValue (c.text), c.value) << c.text;
}

TEST (Parameters, HostTextIsLimitedByTheRange)
{
    AuralumenAudioProcessor processor;
    auto* intensity = processor.getParameters().getParameter ("intensity");
    // Unlike the raw helper, the parameter clamps text to its 0..1 range, so "150" gives 1.0.
    EXPECT_FLOAT_EQ (intensity->getValueForText ("150"), 1.0f);
    EXPECT_FLOAT_EQ (intensity->getValueForText ("25%"), 0.25f);
    EXPECT_EQ (intensity->getText (0.5f, 10), "50");
}

TEST (Parameters, StyleIndexFromRawValue)
{
    const struct { float raw; int index; } cases[] = {
        { 0.0f, 0 }, { 30.0f, 30 }, { 29.6f, 30 }, { -1.0f, 0 }, { 31.0f, 30 },
        { 2.5f, 2 }, { 3.5f, 4 }, { 1.0e30f, 30 }, { -1.0e30f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), 30 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (styleIndexFromRawValue (c.raw), c.index) << c.raw;

    const auto& names = getStyleNames();
    // There are 31 names, AUTO at index 0, so index 30 is the last style.
    ASSERT_EQ (names.size(), 31);
    EXPECT_EQ (names[0], "AUTO");
    EXPECT_EQ (names[30], "MACHINE DREAM 3D");
    EXPECT_EQ (names[styleIndexFromRawValue (29.6f)], "MACHINE DREAM 3D");
}

TEST (Parameters, ClampVisualControlsLimitsEachFieldAndKeepsNaN)
{
    VisualControls c;
    c.intensity = -0.5f;
    c.motion = 1.5f;
    c.chaos = 0.3f;
    c.colour = std::numeric_limits<float>::quiet_NaN();
    c.vocalReact = std::numeric_limits<float>::infinity();
    // Each finite field is clamped to 0..1 and infinity becomes 1, while NaN is left as NaN.
    clampVisualControls (c);

    EXPECT_EQ (c.intensity, 0.0f);
    EXPECT_EQ (c.motion, 1.0f);
    EXPECT_EQ (c.chaos, 0.3f);
    EXPECT_TRUE (std::isnan (c.colour));
    EXPECT_EQ (c.vocalReact, 1.0f);
}
