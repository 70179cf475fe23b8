#pragma once

#include "platform/com/ComTypes.h"

// The DXGI types, result codes and interfaces of the swap chain and its adapter.
namespace auralumen
{

constexpr HRESULT DXGI_STATUS_OCCLUDED          = makeHResult (0x087A0001u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL       = makeHResult (0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND          = makeHResult (0x887A0002u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED        = makeHResult (0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED     = makeHResult (0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET       = makeHResult (0x887A0007u);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING  = makeHResult (0x887A000Au);

enum DXGI_FORMAT : UINT
{
    DXGI_FORMAT_UNKNOWN             = 0,
    DXGI_FORMAT_R8G8B8A8_UNORM      = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_B8G8R8A8_UNORM      = 87,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91
};

struct DXGI_RATIONAL
{
    UINT Numerator;
    UINT Denominator;
};

enum DXGI_MODE_SCANLINE_ORDER : UINT
{
    DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED       = 0,
    DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE       = 1,
    DXGI_MODE_SCANLINE_ORDER_UPPER_FIELD_FIRST = 2,
    DXGI_MODE_SCANLINE_ORDER_LOWER_FIELD_FIRST = 3
};

enum DXGI_MODE_SCALING : UINT
{
    DXGI_MODE_SCALING_UNSPECIFIED = 0,
    DXGI_MODE_SCALING_CENTERED    = 1,
    DXGI_MODE_SCALING_STRETCHED   = 2
};

struct DXGI_MODE_DESC
{
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    DXGI_MODE_SCANLINE_ORDER ScanlineOrdering;
    DXGI_MODE_SCALING Scaling;
};

struct DXGI_SAMPLE_DESC
{
    UINT Count;
    UINT Quality;
};

using DXGI_USAGE = UINT;
constexpr DXGI_USAGE DXGI_USAGE_SHADER_INPUT         = 0x10;
constexpr DXGI_USAGE DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr DXGI_USAGE DXGI_USAGE_BACK_BUFFER          = 0x40;

enum DXGI_SWAP_EFFECT : UINT
{
    DXGI_SWAP_EFFECT_DISCARD         = 0,
    DXGI_SWAP_EFFECT_SEQUENTIAL      = 1,
    DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
    DXGI_SWAP_EFFECT_FLIP_DISCARD    = 4
};

struct DXGI_SWAP_CHAIN_DESC
{
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    BOOL Windowed;
    DXGI_SWAP_EFFECT SwapEffect;
    UINT Flags;
};

constexpr UINT DXGI_PRESENT_TEST            = 0x1;
constexpr UINT DXGI_PRESENT_DO_NOT_SEQUENCE = 0x2;
constexpr UINT DXGI_PRESENT_DO_NOT_WAIT     = 0x8;

struct LUID
{
    DWORD LowPart;
    LONG HighPart;
};

struct DXGI_ADAPTER_DESC
{
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

inline constexpr IID IID_IDXGIAdapter   { 0x2411e7e1, 0x12ac, 0x4ccf, { 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0 } };
inline constexpr IID IID_IDXGIDevice    { 0x54ec77fa, 0x1377, 0x44e6, { 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c } };
inline constexpr IID IID_IDXGISwapChain { 0x310d36a0, 0xd2e7, 0x4c0a, { 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a } };

/** The graphics adapter under a device; on this platform the OpenGL renderer. */
struct IDXGIAdapter : public IUnknown
{
    static REFIID iid() noexcept   { return IID_IDXGIAdapter; }

    /** The description's text is the OpenGL renderer's name. */
    virtual HRESULT GetDesc (DXGI_ADAPTER_DESC* pDesc) = 0;
};

/** The DXGI side of a Direct3D device. */
struct IDXGIDevice : public IUnknown
{
    static REFIID iid() noexcept   { return IID_IDXGIDevice; }

    virtual HRESULT GetAdapter (IDXGIAdapter** pAdapter) = 0;
};

/** Buffers presented into a native window. Only buffer 0, the back buffer, can be
    reached; presenting shows it in the window, upright. */
struct IDXGISwapChain : public IUnknown
{
    static REFIID iid() noexcept   { return IID_IDXGISwapChain; }

    /** Hands the back buffer's frame over to be shown once the device has drawn it, and
        returns; SyncInterval 0 shows it without waiting for the display. Up to three
        frames may be on their way (the default frame latency); with more, Present waits,
        or with DXGI_PRESENT_DO_NOT_WAIT returns DXGI_ERROR_WAS_STILL_DRAWING, dropping the
        frame. DXGI_PRESENT_TEST presents nothing. */
    virtual HRESULT Present (UINT SyncInterval, UINT Flags) = 0;
    virtual HRESULT GetBuffer (UINT Buffer, REFIID riid, void** ppSurface) = 0;
    virtual HRESULT GetDesc (DXGI_SWAP_CHAIN_DESC* pDesc) = 0;

    /** Every reference to the back buffer (views included) must be released first,
        otherwise DXGI_ERROR_INVALID_CALL. A count of 0 and DXGI_FORMAT_UNKNOWN keep
        the current ones; a width or height of 0 takes the window's size. */
    virtual HRESULT ResizeBuffers (UINT BufferCount, UINT Width, UINT Height,
                                   DXGI_FORMAT NewFormat, UINT SwapChainFlags) = 0;
};

} // namespace auralumen
