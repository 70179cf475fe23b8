// The framework declares its X window system only with its X headers, which this file alone
// includes (it is compiled on its own, outside the batches of the other files).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/x11/FrameworkConnection.h"
#include "platform/x11/XErrorTrap.h"

namespace auralumen
{

namespace
{
    using AttachFunction = decltype (juce::X11Symbols::xShmAttach);
    std::atomic<AttachFunction> frameworkAttach { nullptr };

    // The framework learns from the result whether the server attached the segment: a refused
    // attach returns false here instead of reaching a handler, and its probe then sends no
    // detach, whose late error nobody would wait for.
    Bool attachInTurn (::Display* display, XShmSegmentInfo* segment)
    {
        const auto attach = frameworkAttach.load();

        if (attach == nullptr)
            return False;

        const XErrorTrap::SharedMemoryProbe probe (display, XErrorTrap::SharedMemoryProbe::Refusal::toTraps);
        XErrorTrap trap (display);
        attach (display, segment);
        return trap.syncAndCheck() ? False : True;
    }

    // The process's handler is the host's; the framework's attach no longer needs one.
    XErrorHandler keepHandlerToFramework (XErrorHandler) noexcept
    {
        return nullptr;
    }

    // Asked inside XOpenDisplay. The framework opens its display on its message thread while it
    // builds its window system, whose table of X functions it has just loaded.
    bool claimFrameworkConnection()
    {
        const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager == nullptr || ! messageManager->isThisTheMessageThread()
            || juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
            return false;

        auto* symbols = juce::X11Symbols::getInstanceWithoutCreating();

        if (symbols == nullptr)
            return false;

        if (symbols->xShmAttach != &attachInTurn)
        {
            frameworkAttach = symbols->xShmAttach;
            symbols->xShmAttach = &attachInTurn;
        }

        if (! juce::JUCEApplicationBase::isStandaloneApp())
            symbols->xSetErrorHandler = &keepHandlerToFramework;

        return true;
    }

    struct ClaimAtLoad
    {
        ClaimAtLoad()   { XErrorTrap::claimConnectionsAsTheyOpen (&claimFrameworkConnection); }
    };

    const ClaimAtLoad claimAtLoad;
}

void keepFrameworkXErrors()
{
    XErrorTrap::keepErrorsOf (juce::XWindowSystem::getInstance()->getDisplay());
}

} // namespace auralumen
