#include "render/ComponentOnScreen.h"

namespace auralumen
{

bool isOnScreen (const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;

    return component.getPeer() != nullptr;
}

bool ComponentVisibility::canBeSeen()
{
    if (! isOnScreen (component))
        return false;

    const auto window = hwndFromNativeHandle (component.getPeer()->getNativeHandle());

    if (window == nullptr)
        return false;

    // A new desktop window, or the first question: watch the window it has now.
    if (watch == nullptr || watch->getWindow() != window)
        watch = std::make_unique<WindowVisibilityWatch> (window);

    return watch->isVisible();
}

} // namespace auralumen
