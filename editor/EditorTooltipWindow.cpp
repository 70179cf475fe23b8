#include "editor/EditorTooltipWindow.h"

namespace auralumen
{

juce::String EditorTooltipWindow::getTipFor (juce::Component& component)
{
    // The framework's rules without its foreground test: no tip while a button is held down or
    // while a modal component blocks the control.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component.isCurrentlyBlockedByAnotherModalComponent())
        return {};

    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();

    return {};
}

} // namespace auralumen
