#pragma once

// Shared pieces of the Direct3D, shader-compiler and Spout tests: a real X11 window, a
// small HLSL pair that draws one full-screen triangle, and reading pixels back.

#include "platform/com/ComPtr.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3dcompiler/D3DCompiler.h"
#include "platform/x11/NativeWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace auralumen::d3dtest
{

/** The full-screen triangle of the procedural shader's vertex stage; the pixel stages
    paint gradients that show where each pixel lies. */
inline const char* const testShaderSource = R"(
cbuffer Colours : register(b0)
{
    float4 tint;      // blue channel of the gradients
    float4 size;      // target width and height
};

struct VertexOutput
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

VertexOutput vertexMain (uint id : SV_VertexID)
{
    VertexOutput output;
    float2 p = float2 ((id << 1) & 2, id & 2);
    output.uv = p;
    output.position = float4 (p.x * 2.0 - 1.0, p.y * -2.0 + 1.0, 0.0, 1.0);
    return output;
}

// The same triangle wound the other way round.
VertexOutput vertexReversed (uint id : SV_VertexID)
{
    return vertexMain (id == 0 ? 0 : 3 - id);
}

float4 pixelMain (VertexOutput input) : SV_TARGET
{
    return float4 (input.uv.x, input.uv.y, tint.b, 1.0);
}

// Where the rasteriser says the pixel is, next to where the triangle's uv says it is.
float4 pixelPosition (VertexOutput input) : SV_TARGET
{
    return float4 (input.position.x / size.x, input.position.y / size.y, input.uv.y, 1.0);
}
)";

/** The constant buffer of the test shader. */
struct TestConstants
{
    float tint[4];
    float size[4];
};

inline void requireDisplay()
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "these tests open X11 windows: run them under xvfb-run";
}

/** A top-level X11 window, mapped, destroyed at the end of the test. */
struct TestWindow
{
    TestWindow (int w, int h)
        : width (w), height (h),
          handle (CreateWindowExW (0, L"STATIC", L"Auralumen test window", WS_POPUP | WS_VISIBLE,
                                   0, 0, w, h, nullptr, nullptr, nullptr, nullptr))
    {
    }

    ~TestWindow()
    {
        if (handle != nullptr)
            DestroyWindow (handle);
    }

    int width, height;
    HWND handle;

    TestWindow (const TestWindow&) = delete;
    TestWindow& operator= (const TestWindow&) = delete;
};

inline DXGI_SWAP_CHAIN_DESC makeSwapChainDescription (HWND window, UINT width, UINT height)
{
    DXGI_SWAP_CHAIN_DESC desc {};
    desc.BufferDesc.Width = width;
    desc.BufferDesc.Height = height;
    desc.BufferDesc.RefreshRate = { 60, 1 };
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = { 1, 0 };
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    return desc;
}

inline const D3D_FEATURE_LEVEL rendererFeatureLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0
};

/** A device and swap chain made as the renderer makes them. */
struct SwapChainDevice
{
    HRESULT create (D3D_DRIVER_TYPE driverType, HWND window, UINT width, UINT height)
    {
        const auto desc = makeSwapChainDescription (window, width, height);
        return D3D11CreateDeviceAndSwapChain (nullptr, driverType, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                              rendererFeatureLevels, 4, D3D11_SDK_VERSION, &desc,
                                              swapChain.GetAddressOf(), device.GetAddressOf(), &featureLevel,
                                              context.GetAddressOf());
    }

    ComPtr<IDXGISwapChain> swapChain;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL featureLevel {};
};

/** Compiles one entry point of the test shader; the test fails with the compiler's text
    when it does not compile. */
inline ComPtr<ID3DBlob> compileTestShader (const char* entryPoint, const char* target,
                                           const char* source = testShaderSource)
{
    ComPtr<ID3DBlob> code, messages;
    const auto hr = D3DCompile (source, std::char_traits<char>::length (source), "TestShader.hlsl", nullptr, nullptr,
                                entryPoint, target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0,
                                code.GetAddressOf(), messages.GetAddressOf());

    EXPECT_TRUE (SUCCEEDED (hr)) << (messages != nullptr ? static_cast<const char*> (messages->GetBufferPointer()) : "");
    return code;
}

/** Everything the test draw needs beyond the device. */
struct TestPipeline
{
    bool create (ID3D11Device* device, const char* vertexEntry = "vertexMain", const char* pixelEntry = "pixelMain")
    {
        auto vs = compileTestShader (vertexEntry, "vs_5_0");
        auto ps = compileTestShader (pixelEntry, "ps_5_0");

        if (vs == nullptr || ps == nullptr)
            return false;

        D3D11_BUFFER_DESC bufferDesc { sizeof (TestConstants), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };

        return SUCCEEDED (device->CreateVertexShader (vs->GetBufferPointer(), vs->GetBufferSize(), nullptr,
                                                      vertexShader.GetAddressOf()))
            && SUCCEEDED (device->CreatePixelShader (ps->GetBufferPointer(), ps->GetBufferSize(), nullptr,
                                                     pixelShader.GetAddressOf()))
            && SUCCEEDED (device->CreateBuffer (&bufferDesc, nullptr, constants.GetAddressOf()));
    }

    /** Clears the target and draws the triangle, as the renderer draws its frame. */
    void draw (ID3D11DeviceContext* context, ID3D11RenderTargetView* target, UINT width, UINT height,
               float blue, const D3D11_VIEWPORT* viewport = nullptr)
    {
        const TestConstants values { { 0.0f, 0.0f, blue, 1.0f },
                                     { static_cast<float> (width), static_cast<float> (height), 0.0f, 0.0f } };
        context->UpdateSubresource (constants.Get(), 0, nullptr, &values, 0, 0);

        const D3D11_VIEWPORT full { 0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), 0.0f, 1.0f };
        context->RSSetViewports (1, viewport != nullptr ? viewport : &full);
        context->OMSetRenderTargets (1, &target, nullptr);

        const FLOAT clear[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
        context->ClearRenderTargetView (target, clear);

        context->IASetInputLayout (nullptr);
        context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader (vertexShader.Get(), nullptr, 0);
        context->PSSetShader (pixelShader.Get(), nullptr, 0);
        context->PSSetConstantBuffers (0, 1, constants.GetAddressOf());
        context->Draw (3, 0);
    }

    ComPtr<ID3D11VertexShader> vertexShader;
    ComPtr<ID3D11PixelShader> pixelShader;
    ComPtr<ID3D11Buffer> constants;
};

/** A texture's pixels, rows from the top, four bytes a pixel, read through a staging
    texture as a Direct3D program reads them. */
struct Pixels
{
    UINT width = 0, height = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* at (UINT x, UINT y) const   { return bytes.data() + (static_cast<size_t> (y) * width + x) * 4; }
};

inline Pixels readTexture (ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture)
{
    D3D11_TEXTURE2D_DESC desc {};
    texture->GetDesc (&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;

    Pixels result;
    ComPtr<ID3D11Texture2D> staging;

    if (FAILED (device->CreateTexture2D (&desc, nullptr, staging.GetAddressOf())))
        return result;

    context->CopyResource (staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped {};

    if (FAILED (context->Map (staging.Get(), 0, D3D11_MAP_READ, 0, &mapped)))
        return result;

    result.width = desc.Width;
    result.height = desc.Height;
    result.bytes.resize (static_cast<size_t> (desc.Width) * desc.Height * 4);

    for (UINT row = 0; row < desc.Height; ++row)
        std::copy_n (static_cast<const std::uint8_t*> (mapped.pData) + static_cast<size_t> (row) * mapped.RowPitch,
                     desc.Width * 4, result.bytes.data() + static_cast<size_t> (row) * desc.Width * 4);

    context->Unmap (staging.Get(), 0);
    return result;
}

/** The value a unorm channel gets for a pixel centre's position along an axis of n pixels. */
inline int expectedGradient (UINT index, UINT n)
{
    return static_cast<int> ((static_cast<float> (index) + 0.5f) / static_cast<float> (n) * 255.0f + 0.5f);
}

} // namespace auralumen::d3dtest
