#pragma once

#include "platform/d3d11/D3DCommon.h"
#include "platform/d3d11/DXGI.h"

// The Direct3D 12 device-creation entry point, used only to learn whether the machine has a
// graphics API of that generation. On this platform it asks Vulkan: it loads the Vulkan
// loader, makes an instance, looks for a physical device of the version that the feature
// level needs (1.0 for 11_x, 1.1 for 12_0, 1.2 for 12_1, 1.3 for 12_2), and destroys and
// unloads everything again. Nothing is kept and no device is made.
namespace auralumen
{

inline constexpr IID IID_ID3D12Device { 0x189819f1, 0x1db6, 0x4b57, { 0xbe, 0x54, 0x18, 0x21, 0x33, 0x9b, 0x85, 0xf7 } };

/** With ppDevice null: S_FALSE when a device could be made, DXGI_ERROR_UNSUPPORTED when
    no adapter offers the feature level. E_INVALIDARG for an adapter (only the default one
    is offered) or a feature level below 11_0; E_NOINTERFACE for another interface than
    ID3D12Device; E_NOTIMPL when a device is asked for. */
HRESULT D3D12CreateDevice (IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid, void** ppDevice);

} // namespace auralumen
