#pragma once

#include "platform/com/ComSupport.h"

namespace auralumen
{

using VARTYPE = std::uint16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;

union LARGE_INTEGER
{
    LONGLONG QuadPart;
};

union ULARGE_INTEGER
{
    ULONGLONG QuadPart;
};

// A tagged value as the platform's property calls take it. Only scalar kinds
// are offered, so clearing never has anything to free.
struct PROPVARIANT
{
    VARTYPE vt = VT_EMPTY;

    union
    {
        LONG lVal;
        ULONG ulVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        double dblVal;
    };

    PROPVARIANT() noexcept : hVal { 0 } {}
};

inline void PropVariantInit (PROPVARIANT* value) noexcept
{
    if (value != nullptr)
        *value = PROPVARIANT();
}

inline HRESULT PropVariantClear (PROPVARIANT* value) noexcept
{
    if (value == nullptr)
        return E_POINTER;

    *value = PROPVARIANT();
    return S_OK;
}

} // namespace auralumen
