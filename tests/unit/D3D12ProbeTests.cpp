/*
 * Checks the probe form of D3D12CreateDevice, called with a null output pointer. It is expected to
 * return S_FALSE when a Vulkan driver is present, DXGI_ERROR_UNSUPPORTED when the loader's driver
 * paths lead nowhere, and argument errors for a bogus adapter, a level below 11_0, a non-D3D12
 * interface or a request for a real device.
 */
#include "platform/d3d11/D3D11.h"
#include "platform/d3d12/D3D12.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace auralumen;

using auralumen::testing::ScopedEnvironment;

TEST (D3D12Probe, FindsTheMachinesDeviceWithoutKeepingOne)
{
    // The Vulkan software driver is installed with the project's packages.
    EXPECT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr), S_FALSE);
    EXPECT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr), S_FALSE)
        << "a second probe finds the same";
}

TEST (D3D12Probe, FailsWhenNoDriverIsInstalled)
{
    // Both the current and the older Vulkan loader variables point at a missing file, so neither
    // can lead the loader to an installed driver.
    ScopedEnvironment drivers ("VK_DRIVER_FILES", "/nonexistent/auralumen_icd.json");
    ScopedEnvironment legacyDrivers ("VK_ICD_FILENAMES", "/nonexistent/auralumen_icd.json");

    const auto hr = D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr);
    EXPECT_TRUE (FAILED (hr));
    EXPECT_EQ (hr, DXGI_ERROR_UNSUPPORTED);
}

TEST (D3D12Probe, RefusesWhatItCannotServe)
{
    int adapter = 0;
    auto* notAnAdapter = reinterpret_cast<IUnknown*> (&adapter);

    EXPECT_EQ (D3D12CreateDevice (notAnAdapter, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr), E_INVALIDARG);
    EXPECT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_10_1, IID_ID3D12Device, nullptr), E_INVALIDARG);
    EXPECT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D11Device, nullptr), E_NOINTERFACE);

    void* device = &adapter;
    // A non-null output asks for a real device, which is refused with E_NOTIMPL while the pointer
    // is still cleared.
    EXPECT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, &device), E_NOTIMPL);
    EXPECT_EQ (device, nullptr);
}
