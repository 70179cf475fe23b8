#include "../unit/OwnXDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The VST3 host runs on the message thread, and the plug-in's module expects the
// framework's message loop and singletons, so JUCE is initialised for the whole run.
int main (int argc, char** argv)
{
    const auralumen::testing::OwnXDisplay display (argc, argv);

    if (! display.isUsable())
        return 1;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
