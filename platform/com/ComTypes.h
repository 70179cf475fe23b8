#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The scalar types, result codes, interface identifiers and the reference-counted
// base interface through which the Windows interfaces of this program are called.
// The names are the platform's, so code that calls these interfaces reads as it
// would against the platform itself.
namespace auralumen
{

using BYTE     = std::uint8_t;
using UINT8    = std::uint8_t;
using WORD     = std::uint16_t;
using UINT16   = std::uint16_t;
using INT      = std::int32_t;
using UINT     = std::uint32_t;
using LONG     = std::int32_t;
using ULONG    = std::uint32_t;
using DWORD    = std::uint32_t;
using UINT64   = std::uint64_t;
using SIZE_T   = std::size_t;
using FLOAT    = float;
using BOOL     = std::int32_t;
using CHAR     = char;
using WCHAR    = wchar_t;   // the framework's strings read wchar_t text directly
using LPCSTR   = const char*;
using LPCWSTR  = const wchar_t*;
using LPVOID   = void*;
using LPCVOID  = const void*;
using HRESULT  = std::int32_t;

/** A native window. On this platform it carries the X11 window id, the same value that
    the framework's peer returns from getNativeHandle(). */
struct HWND__;
using HWND = HWND__*;

#ifndef TRUE
constexpr BOOL TRUE  = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

constexpr HRESULT makeHResult (std::uint32_t code) noexcept   { return static_cast<HRESULT> (code); }

constexpr HRESULT S_OK           = 0;
constexpr HRESULT S_FALSE        = 1;
constexpr HRESULT E_NOTIMPL      = makeHResult (0x80004001u);
constexpr HRESULT E_NOINTERFACE  = makeHResult (0x80004002u);
constexpr HRESULT E_POINTER      = makeHResult (0x80004003u);
constexpr HRESULT E_FAIL         = makeHResult (0x80004005u);
constexpr HRESULT E_HANDLE       = makeHResult (0x80070006u);
constexpr HRESULT E_OUTOFMEMORY  = makeHResult (0x8007000Eu);
constexpr HRESULT E_INVALIDARG   = makeHResult (0x80070057u);

constexpr bool SUCCEEDED (HRESULT hr) noexcept   { return hr >= 0; }
constexpr bool FAILED (HRESULT hr) noexcept      { return hr < 0; }

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t  Data4[8];
};

using IID    = GUID;
using REFIID = const IID&;

inline bool operator== (const GUID& a, const GUID& b) noexcept   { return std::memcmp (&a, &b, sizeof (GUID)) == 0; }
inline bool operator!= (const GUID& a, const GUID& b) noexcept   { return ! (a == b); }

inline constexpr IID IID_IUnknown { 0x00000000, 0x0000, 0x0000, { 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

/** The base of every reference-counted platform object. */
struct IUnknown
{
    static REFIID iid() noexcept   { return IID_IUnknown; }

    virtual HRESULT QueryInterface (REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

} // namespace auralumen
