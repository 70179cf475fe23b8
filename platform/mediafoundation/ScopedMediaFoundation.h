#pragma once

#include "platform/mediafoundation/MediaFoundation.h"

#include <juce_core/juce_core.h>

namespace auralumen
{

// COM (multithreaded) and Media Foundation for the lifetime of this object, on
// the thread that creates and destroys it. Both results are kept for the owner
// to judge; shut-down undoes exactly what succeeded (S_FALSE counts as success).
class ScopedMediaFoundation
{
public:
    ScopedMediaFoundation();
    ~ScopedMediaFoundation();

    HRESULT getComResult() const noexcept           { return comResult; }
    HRESULT getMediaFoundationResult() const noexcept { return mediaFoundationResult; }

private:
    HRESULT comResult = E_FAIL;
    HRESULT mediaFoundationResult = E_FAIL;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopedMediaFoundation)
};

} // namespace auralumen
