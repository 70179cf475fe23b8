#pragma once

#include "platform/com/ComObject.h"

#include <type_traits>

// More of the platform's scalar types and result codes, identifier helpers, and
// QueryInterface over a list of implemented interfaces.
namespace auralumen
{

using UINT32    = std::uint32_t;
using INT32     = std::int32_t;
using INT64     = std::int64_t;
using LONGLONG  = std::int64_t;
using ULONGLONG = std::uint64_t;
using REFGUID   = const GUID&;

inline constexpr GUID GUID_NULL { 0, 0, 0, { 0, 0, 0, 0, 0, 0, 0, 0 } };

// Strict weak order of identifiers, for ordered containers.
struct GuidLess
{
    bool operator() (const GUID& a, const GUID& b) const noexcept
    {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        return std::memcmp (a.Data4, b.Data4, sizeof (a.Data4)) < 0;
    }
};

//==============================================================================
// A Win32 error code as a failing result (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32 (std::uint32_t error) noexcept
{
    return error == 0 ? 0 : makeHResult ((error & 0xffffu) | 0x80070000u);
}

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED  = 5;
constexpr DWORD ERROR_GEN_FAILURE    = 31;
constexpr DWORD ERROR_FILE_EXISTS    = 80;
constexpr DWORD ERROR_DISK_FULL      = 112;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

constexpr HRESULT E_ABORT            = makeHResult (0x80004004u);
constexpr HRESULT E_UNEXPECTED       = makeHResult (0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED     = makeHResult (0x80070005u);
constexpr HRESULT RPC_E_CHANGED_MODE = makeHResult (0x80010106u);

//==============================================================================
// Identifiers of interfaces of our own: a fixed prefix, a family (one per
// stand-in) and a number inside that family.
constexpr IID makeInterfaceId (std::uint16_t family, std::uint16_t index) noexcept
{
    return { 0x41754c6du, family, index, { 0x9a, 0x51, 0x0c, 0x6f, 0x4d, 0x2e, 0x73, 0x10 } };
}

namespace detail
{
    template <typename Interface, typename = void>
    struct HasParentInterface : std::false_type {};

    template <typename Interface>
    struct HasParentInterface<Interface, std::void_t<typename Interface::ParentInterface>> : std::true_type {};

    // True when riid names the interface or one it extends (ParentInterface).
    template <typename Interface>
    bool interfaceChainMatches (REFIID riid) noexcept
    {
        if (riid == Interface::iid())
            return true;

        if constexpr (HasParentInterface<Interface>::value)
            return interfaceChainMatches<typename Interface::ParentInterface> (riid);
        else
            return false;
    }

    template <typename First, typename...>
    struct FirstOf { using Type = First; };
}

// A reference-counted object that answers QueryInterface for each listed
// interface, the interfaces they extend and IUnknown.
template <typename... Interfaces>
class QueryableComObject : public ComObject<Interfaces...>
{
public:
    HRESULT QueryInterface (REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;

        *object = nullptr;

        if (riid == IID_IUnknown)
            *object = static_cast<IUnknown*> (static_cast<typename detail::FirstOf<Interfaces...>::Type*> (this));
        else
            (void) (findInterface<Interfaces> (riid, object) || ...);

        if (*object == nullptr)
            return E_NOINTERFACE;

        this->AddRef();
        return S_OK;
    }

private:
    template <typename Interface>
    bool findInterface (REFIID riid, void** object) noexcept
    {
        if (! detail::interfaceChainMatches<Interface> (riid))
            return false;

        // Single inheritance keeps every interface of the chain at the same address.
        *object = static_cast<Interface*> (this);
        return true;
    }
};

//==============================================================================
// The (identifier, slot) pair of QueryInterface, taken from the slot's type.
template <typename Interface>
REFIID comInterfaceId (Interface**) noexcept { return Interface::iid(); }

template <typename Interface>
void** comInterfaceSlot (Interface** slot) noexcept
{
    static_assert (std::is_base_of_v<IUnknown, Interface>, "not a COM-style interface");
    return reinterpret_cast<void**> (slot);
}

} // namespace auralumen

#ifndef IID_PPV_ARGS
 #define IID_PPV_ARGS(slot) ::auralumen::comInterfaceId (slot), ::auralumen::comInterfaceSlot (slot)
#endif
