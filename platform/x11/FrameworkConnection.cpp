// The framework declares its X window system only with its X headers, which this file alone
// includes (it is compiled on its own, outside the batches of the other files).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/x11/FrameworkConnection.h"
#include "platform/x11/XErrorTrap.h"

namespace auralumen
{

void keepFrameworkXErrors()
{
    XErrorTrap::keepErrorsOf (juce::XWindowSystem::getInstance()->getDisplay());
}

} // namespace auralumen
