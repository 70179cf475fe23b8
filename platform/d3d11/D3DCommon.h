#pragma once

#include "platform/com/ComTypes.h"

// Types shared by the Direct3D 11 device, the shader compiler and the Direct3D 12 test.
namespace auralumen
{

enum D3D_FEATURE_LEVEL : UINT
{
    D3D_FEATURE_LEVEL_9_1  = 0x9100,
    D3D_FEATURE_LEVEL_9_2  = 0x9200,
    D3D_FEATURE_LEVEL_9_3  = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
    D3D_FEATURE_LEVEL_12_0 = 0xc000,
    D3D_FEATURE_LEVEL_12_1 = 0xc100,
    D3D_FEATURE_LEVEL_12_2 = 0xc200
};

enum D3D_DRIVER_TYPE : UINT
{
    D3D_DRIVER_TYPE_UNKNOWN   = 0,
    D3D_DRIVER_TYPE_HARDWARE  = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL      = 3,
    D3D_DRIVER_TYPE_SOFTWARE  = 4,
    D3D_DRIVER_TYPE_WARP      = 5
};

enum D3D_PRIMITIVE_TOPOLOGY : UINT
{
    D3D_PRIMITIVE_TOPOLOGY_UNDEFINED     = 0,
    D3D_PRIMITIVE_TOPOLOGY_POINTLIST     = 1,
    D3D_PRIMITIVE_TOPOLOGY_LINELIST      = 2,
    D3D_PRIMITIVE_TOPOLOGY_LINESTRIP     = 3,
    D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST  = 4,
    D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5
};

inline constexpr IID IID_ID3D10Blob { 0x8ba5fb08, 0x5195, 0x40e2, { 0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02 } };

/** A block of bytes made by the shader compiler: compiled code or message text. */
struct ID3D10Blob : public IUnknown
{
    static REFIID iid() noexcept   { return IID_ID3D10Blob; }

    virtual LPVOID GetBufferPointer() = 0;
    virtual SIZE_T GetBufferSize() = 0;
};

using ID3DBlob = ID3D10Blob;

/** A preprocessor definition for the shader compiler; a list ends with a null name. */
struct D3D_SHADER_MACRO
{
    LPCSTR Name;
    LPCSTR Definition;
};

/** An include handler for the shader compiler. */
struct ID3DInclude
{
    virtual ~ID3DInclude() = default;
};

} // namespace auralumen
