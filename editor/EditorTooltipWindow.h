#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    The tooltip window of the plug-in window's controls: the framework's, except that a tip shows
    whether or not the window has been given the keyboard focus. On Linux the framework shows tips
    only once a window of this process has had the focus, which a host's window holding the
    plug-in's does not hand on, so hovering a control in a host showed nothing until a click.
    Message thread only.
*/
class EditorTooltipWindow : public juce::TooltipWindow
{
public:
    EditorTooltipWindow() = default;

    juce::String getTipFor (juce::Component& component) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorTooltipWindow)
};

} // namespace auralumen
