// The framework declares its X window system only to files that ask for its X headers, which
// must be the first to include the module: this file is compiled on its own, never in a batch
// (CMakeLists.txt).
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostFrameworkDisplay.h"

#if ! JUCE_GUI_BASICS_INCLUDE_XHEADERS
 #error "compile this file with JUCE_GUI_BASICS_INCLUDE_XHEADERS=1"
#endif

namespace auralumen::vst3host
{
    _XDisplay* getHostFrameworkDisplay()
    {
        return juce::XWindowSystem::getInstance()->getDisplay();
    }
}
