#pragma once

#include "platform/com/ComTypes.h"

namespace auralumen
{

/** Failures that tests can force on the Direct3D layer, which a machine cannot be made
    to produce on demand. Message thread only. */
struct D3D11TestHooks
{
    /** While set, every device creation with D3D_DRIVER_TYPE_HARDWARE fails with
        DXGI_ERROR_UNSUPPORTED, as on a machine without a usable graphics driver. */
    static void setHardwareDriverFails (bool shouldFail);

    /** The next Present of any swap chain returns this code without presenting (for
        example DXGI_ERROR_WAS_STILL_DRAWING). S_OK clears a pending code. */
    static void setNextPresentResult (HRESULT result);
};

} // namespace auralumen
