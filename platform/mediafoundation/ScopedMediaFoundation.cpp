/*
 * Starts multithreaded COM, then Media Foundation; destruction shuts down, in reverse order, only
 * those whose start succeeded.
 */
#include "platform/mediafoundation/ScopedMediaFoundation.h"

namespace auralumen
{

ScopedMediaFoundation::ScopedMediaFoundation()
{
    comResult = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    mediaFoundationResult = MFStartup (MF_VERSION, MFSTARTUP_FULL);
}

ScopedMediaFoundation::~ScopedMediaFoundation()
{
    if (SUCCEEDED (mediaFoundationResult))
        MFShutdown();

    if (SUCCEEDED (comResult))
        CoUninitialize();
}

} // namespace auralumen
