#include "OwnXDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's singletons (message manager, fonts, timers) need the framework initialised
// once for the whole test program.
int main (int argc, char** argv)
{
    const auralumen::testing::OwnXDisplay display (argc, argv);

    if (! display.isUsable())
        return 1;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
