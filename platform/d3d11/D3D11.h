#pragma once

#include "platform/com/ComTypes.h"
#include "platform/d3d11/D3DCommon.h"
#include "platform/d3d11/DXGI.h"

// Direct3D 11 over OpenGL 4.5: the device, its immediate context, resources, views and
// shaders with the platform's names, arguments and result codes. A device and everything
// made from it are called from one thread at a time; its OpenGL context lives on a render
// thread of the device's own, which carries out the calls in order while the caller goes
// on, as a graphics processor does. Only what must return the device's results waits for
// it: Map, and the creation of shaders and swap chains; and, as with a driver's full
// command queue, a Draw while four frames are still queued. A failure found after its call
// returned (out of memory) loses the device, which Present reports.
// Textures keep Direct3D's orientation: row 0 is the top row.
namespace auralumen
{

constexpr UINT D3D11_SDK_VERSION = 7;

constexpr UINT D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1;
constexpr UINT D3D11_CREATE_DEVICE_DEBUG          = 0x2;
constexpr UINT D3D11_CREATE_DEVICE_BGRA_SUPPORT   = 0x20;

enum D3D11_USAGE : UINT
{
    D3D11_USAGE_DEFAULT   = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC   = 2,
    D3D11_USAGE_STAGING   = 3
};

enum D3D11_BIND_FLAG : UINT
{
    D3D11_BIND_VERTEX_BUFFER    = 0x1,
    D3D11_BIND_INDEX_BUFFER     = 0x2,
    D3D11_BIND_CONSTANT_BUFFER  = 0x4,
    D3D11_BIND_SHADER_RESOURCE  = 0x8,
    D3D11_BIND_STREAM_OUTPUT    = 0x10,
    D3D11_BIND_RENDER_TARGET    = 0x20,
    D3D11_BIND_DEPTH_STENCIL    = 0x40,
    D3D11_BIND_UNORDERED_ACCESS = 0x80
};

enum D3D11_CPU_ACCESS_FLAG : UINT
{
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ  = 0x20000
};

enum D3D11_MAP : UINT
{
    D3D11_MAP_READ               = 1,
    D3D11_MAP_WRITE              = 2,
    D3D11_MAP_READ_WRITE         = 3,
    D3D11_MAP_WRITE_DISCARD      = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5
};

constexpr UINT D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000;

using D3D11_PRIMITIVE_TOPOLOGY = D3D_PRIMITIVE_TOPOLOGY;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED     = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_POINTLIST     = D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_LINELIST      = D3D_PRIMITIVE_TOPOLOGY_LINELIST;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP     = D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST  = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
constexpr D3D11_PRIMITIVE_TOPOLOGY D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;

enum D3D11_RESOURCE_DIMENSION : UINT
{
    D3D11_RESOURCE_DIMENSION_UNKNOWN   = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER    = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4
};

enum D3D11_RTV_DIMENSION : UINT
{
    D3D11_RTV_DIMENSION_UNKNOWN   = 0,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4
};

/** Slots per shader stage for constant buffers. */
constexpr UINT D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT = 14;
constexpr UINT D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
constexpr UINT D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
constexpr UINT D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT = 4096;   // float4 elements
constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;

struct D3D11_BUFFER_DESC
{
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

struct D3D11_TEXTURE2D_DESC
{
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA
{
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE
{
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

struct D3D11_VIEWPORT
{
    FLOAT TopLeftX;
    FLOAT TopLeftY;
    FLOAT Width;
    FLOAT Height;
    FLOAT MinDepth;
    FLOAT MaxDepth;
};

struct D3D11_BOX
{
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

struct D3D11_TEX2D_RTV
{
    UINT MipSlice;
};

struct D3D11_RENDER_TARGET_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    D3D11_TEX2D_RTV Texture2D;
};

inline constexpr IID IID_ID3D11Device             { 0xdb6f6ddb, 0xac77, 0x4e88, { 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40 } };
inline constexpr IID IID_ID3D11DeviceChild        { 0x1841e5c8, 0x16b0, 0x489b, { 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae } };
inline constexpr IID IID_ID3D11DeviceContext      { 0xc0bfa96c, 0xe089, 0x44fb, { 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda } };
inline constexpr IID IID_ID3D11Resource           { 0xdc8e63f3, 0xd12b, 0x4952, { 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d } };
inline constexpr IID IID_ID3D11Buffer             { 0x48570b85, 0xd1ee, 0x4fcd, { 0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37 } };
inline constexpr IID IID_ID3D11Texture2D          { 0x6f15aaf2, 0xd208, 0x4e89, { 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c } };
inline constexpr IID IID_ID3D11View               { 0x839d1216, 0xbb2e, 0x412b, { 0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1 } };
inline constexpr IID IID_ID3D11RenderTargetView   { 0xdfdba067, 0x0b8d, 0x4865, { 0x87, 0x5b, 0xd7, 0xb4, 0x51, 0x6c, 0xc1, 0x64 } };
inline constexpr IID IID_ID3D11DepthStencilView   { 0x9fdac92a, 0x1876, 0x48c3, { 0xaf, 0xad, 0x25, 0xb9, 0x4f, 0x84, 0xa9, 0xb6 } };
inline constexpr IID IID_ID3D11VertexShader       { 0x3b301d64, 0xd678, 0x4289, { 0x88, 0x97, 0x22, 0xf8, 0x92, 0x8b, 0x72, 0xf3 } };
inline constexpr IID IID_ID3D11PixelShader        { 0xea82e40d, 0x51dc, 0x4f33, { 0x93, 0xd4, 0xdb, 0x7c, 0x91, 0x25, 0xae, 0x8c } };
inline constexpr IID IID_ID3D11InputLayout        { 0xe4819ddc, 0x4cf0, 0x4025, { 0xbd, 0x26, 0x5d, 0xe8, 0x2a, 0x3e, 0x07, 0xb7 } };
inline constexpr IID IID_ID3D11ClassLinkage       { 0xddf57cba, 0x9543, 0x46e4, { 0xa1, 0x2b, 0xf2, 0x07, 0xa0, 0xfe, 0x7f, 0xed } };
inline constexpr IID IID_ID3D11ClassInstance      { 0xa6cd7faa, 0xb0b7, 0x4a2f, { 0x94, 0x36, 0x86, 0x62, 0xa6, 0x57, 0x97, 0xcb } };

struct ID3D11Device;

struct ID3D11DeviceChild : public IUnknown
{
    static REFIID iid() noexcept   { return IID_ID3D11DeviceChild; }

    /** The device that made the object, or null once that device is gone. */
    virtual void GetDevice (ID3D11Device** ppDevice) = 0;
};

struct ID3D11Resource : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11Resource; }

    virtual void GetType (D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;
};

struct ID3D11Buffer : public ID3D11Resource
{
    static REFIID iid() noexcept   { return IID_ID3D11Buffer; }

    virtual void GetDesc (D3D11_BUFFER_DESC* pDesc) = 0;
};

struct ID3D11Texture2D : public ID3D11Resource
{
    static REFIID iid() noexcept   { return IID_ID3D11Texture2D; }

    virtual void GetDesc (D3D11_TEXTURE2D_DESC* pDesc) = 0;
};

struct ID3D11View : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11View; }

    virtual void GetResource (ID3D11Resource** ppResource) = 0;
};

struct ID3D11RenderTargetView : public ID3D11View
{
    static REFIID iid() noexcept   { return IID_ID3D11RenderTargetView; }

    virtual void GetDesc (D3D11_RENDER_TARGET_VIEW_DESC* pDesc) = 0;
};

/** Depth views, input layouts and class linkage are never made here; the operations
    that take them accept only null. */
struct ID3D11DepthStencilView : public ID3D11View
{
    static REFIID iid() noexcept   { return IID_ID3D11DepthStencilView; }
};

struct ID3D11InputLayout : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11InputLayout; }
};

struct ID3D11ClassLinkage : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11ClassLinkage; }
};

struct ID3D11ClassInstance : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11ClassInstance; }
};

struct ID3D11VertexShader : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11VertexShader; }
};

struct ID3D11PixelShader : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11PixelShader; }
};

/** The immediate context: it holds a reference to every object bound to it until it
    is unbound or the state is cleared. */
struct ID3D11DeviceContext : public ID3D11DeviceChild
{
    static REFIID iid() noexcept   { return IID_ID3D11DeviceContext; }

    virtual void UpdateSubresource (ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                    const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) = 0;
    virtual void CopyResource (ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
    virtual HRESULT Map (ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                         D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void Unmap (ID3D11Resource* pResource, UINT Subresource) = 0;

    virtual void RSSetViewports (UINT NumViewports, const D3D11_VIEWPORT* pViewports) = 0;
    virtual void OMSetRenderTargets (UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                     ID3D11DepthStencilView* pDepthStencilView) = 0;
    virtual void ClearRenderTargetView (ID3D11RenderTargetView* pRenderTargetView, const FLOAT ColorRGBA[4]) = 0;

    virtual void IASetInputLayout (ID3D11InputLayout* pInputLayout) = 0;
    virtual void IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY Topology) = 0;
    virtual void VSSetShader (ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                              UINT NumClassInstances) = 0;
    virtual void PSSetShader (ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                              UINT NumClassInstances) = 0;
    virtual void VSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers) = 0;
    virtual void PSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers) = 0;

    /** Draws without vertex buffers; the vertex shader sees SV_VertexID from
        StartVertexLocation on. */
    virtual void Draw (UINT VertexCount, UINT StartVertexLocation) = 0;

    /** Waits for nothing; hands the queued commands to the driver. */
    virtual void Flush() = 0;

    /** Unbinds everything and restores the default state. */
    virtual void ClearState() = 0;
};

struct ID3D11Device : public IUnknown
{
    static REFIID iid() noexcept   { return IID_ID3D11Device; }

    virtual HRESULT CreateBuffer (const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                  ID3D11Buffer** ppBuffer) = 0;
    virtual HRESULT CreateTexture2D (const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                     ID3D11Texture2D** ppTexture2D) = 0;
    virtual HRESULT CreateRenderTargetView (ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                            ID3D11RenderTargetView** ppRTView) = 0;

    /** The byte code comes from D3DCompile with a vs_ or ps_ target. */
    virtual HRESULT CreateVertexShader (const void* pShaderBytecode, SIZE_T BytecodeLength,
                                        ID3D11ClassLinkage* pClassLinkage, ID3D11VertexShader** ppVertexShader) = 0;
    virtual HRESULT CreatePixelShader (const void* pShaderBytecode, SIZE_T BytecodeLength,
                                       ID3D11ClassLinkage* pClassLinkage, ID3D11PixelShader** ppPixelShader) = 0;

    virtual void GetImmediateContext (ID3D11DeviceContext** ppImmediateContext) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
};

/** Creates a device, its immediate context and a swap chain on the description's window.
    D3D_DRIVER_TYPE_HARDWARE takes the default OpenGL driver, D3D_DRIVER_TYPE_WARP Mesa's
    software rasteriser (llvmpipe). Every out-pointer may be null. */
HRESULT D3D11CreateDeviceAndSwapChain (IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, void* Software,
                                       UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                       UINT SDKVersion, const DXGI_SWAP_CHAIN_DESC* pSwapChainDesc,
                                       IDXGISwapChain** ppSwapChain, ID3D11Device** ppDevice,
                                       D3D_FEATURE_LEVEL* pFeatureLevel, ID3D11DeviceContext** ppImmediateContext);

/** Creates a device and its immediate context without a window. */
HRESULT D3D11CreateDevice (IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, void* Software, UINT Flags,
                           const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                           ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                           ID3D11DeviceContext** ppImmediateContext);

} // namespace auralumen
