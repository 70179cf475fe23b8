#include "OwnXDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's singletons (message manager, fonts, timers) need the framework initialised
// once for the whole test program.
int main (int argc, char** argv)
{
    const auralumen::testing::OwnXDisplay display (argc, argv);

    if (! display.isUsable())
        return 1;

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // The framework sets up its X connection (and probes the server's shared memory) before
    // anything else, as in a plug-in's first moment; the tests' own connections come after.
    juce::Desktop::getInstance();

    return RUN_ALL_TESTS();
}
