/*
 * Keeps a per-thread count of apartment joins: the first CoInitializeEx on a thread records its
 * model, later compatible calls count up, and CoUninitialize counts down.
 */
#include "platform/com/ComInitialisation.h"

namespace auralumen
{

namespace
{
    struct ThreadApartment
    {
        int initialisations = 0;
        DWORD model = COINIT_MULTITHREADED;
    };

    thread_local ThreadApartment threadApartment;

    // Only the apartment-threaded bit decides the model, so any other bits in the flags are
    // ignored.
    bool isMultithreaded (DWORD coInit) noexcept
    {
        return (coInit & COINIT_APARTMENTTHREADED) == 0;
    }
}

HRESULT CoInitializeEx (LPVOID reserved, DWORD coInit)
{
    if (reserved != nullptr)
        return E_INVALIDARG;

    auto& apartment = threadApartment;

    if (apartment.initialisations > 0)
    {
        if (isMultithreaded (apartment.model) != isMultithreaded (coInit))
            return RPC_E_CHANGED_MODE;

        ++apartment.initialisations;
        return S_FALSE;
    }

    apartment.initialisations = 1;
    apartment.model = coInit;
    return S_OK;
}

void CoUninitialize()
{
    auto& apartment = threadApartment;

    // Surplus calls leave the count at zero instead of going negative.
    if (apartment.initialisations > 0)
        --apartment.initialisations;
}

} // namespace auralumen
