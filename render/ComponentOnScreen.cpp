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

} // namespace auralumen
