#pragma once

#include "render/VisualPreview.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    The resizable output window "Auralumen Output", filled by a VisualPreview of its own.
    Its close button leaves full screen and hides it; the owner keeps it and shows it
    again on the next request.
*/
class OutputWindow : public juce::DocumentWindow
{
public:
    explicit OutputWindow (FrameStateProvider frameStateProvider);

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputWindow)
};

} // namespace auralumen
