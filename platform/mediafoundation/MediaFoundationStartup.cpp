#include "platform/mediafoundation/MediaFoundationObjects.h"

extern "C"
{
#include <libavutil/log.h>
}

#include <mutex>

namespace auralumen
{

namespace
{
    std::mutex startupLock;
    int startupCount = 0;
}

bool mf::isStarted() noexcept
{
    const std::lock_guard<std::mutex> guard (startupLock);
    return startupCount > 0;
}

HRESULT MFStartup (ULONG version, DWORD flags)
{
    if (version != MF_VERSION)
        return MF_E_BAD_STARTUP_VERSION;

    if ((flags & ~MFSTARTUP_NOSOCKET) != 0)
        return E_INVALIDARG;

    const std::lock_guard<std::mutex> guard (startupLock);

    // FFmpeg reports every stream oddity on stderr; failures reach callers as
    // result codes, so only errors are printed unless someone chose a level.
    if (startupCount == 0 && av_log_get_level() == AV_LOG_INFO)
        av_log_set_level (AV_LOG_ERROR);

    ++startupCount;
    return S_OK;
}

HRESULT MFShutdown()
{
    const std::lock_guard<std::mutex> guard (startupLock);

    if (startupCount == 0)
        return MF_E_PLATFORM_NOT_INITIALIZED;

    --startupCount;
    return S_OK;
}

} // namespace auralumen
