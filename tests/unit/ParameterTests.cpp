#include "engine/AuralumenAudioProcessor.h"

#include <gtest/gtest.h>

using namespace auralumen;

TEST (Parameters, FreshProcessorReportsAutoAndDefaults)
{
    AuralumenAudioProcessor processor;
    EXPECT_EQ (processor.getCurrentStyleName(), "AUTO");

    const VisualControls expected;
    const auto controls = processor.getVisualControls();
    for (auto field : VisualControls::fields)
        EXPECT_FLOAT_EQ (controls.*field, expected.*field);
}
