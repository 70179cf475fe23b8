#pragma once

struct _XDisplay;

namespace auralumen::vst3host
{
    /** The X connection of the host's own framework (the one its windows live on), as a host
        knows its toolkit's connection; null before the framework has opened it. */
    _XDisplay* getHostFrameworkDisplay();
}
