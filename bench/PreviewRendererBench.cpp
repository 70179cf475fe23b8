#include "BenchDisplay.h"
#include "BenchFrameStates.h"

#include "platform/com/ComPtr.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3d12/D3D12.h"
#include "platform/d3dcompiler/D3DCompiler.h"
#include "platform/x11/NativeWindow.h"
#include "render/FrameData.h"
#include "render/PreviewRenderer.h"
#include "render/ProceduralShaderSource.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace auralumen;

namespace
{
    /** A mapped top-level window for the swap chain, destroyed with the object. */
    struct BenchWindow
    {
        BenchWindow (int w, int h)
            : handle (CreateWindowExW (0, L"STATIC", L"Auralumen bench", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                       nullptr, nullptr, nullptr, nullptr)) {}
        ~BenchWindow()   { if (handle != nullptr) DestroyWindow (handle); }

        HWND handle;

        BenchWindow (const BenchWindow&) = delete;
        BenchWindow& operator= (const BenchWindow&) = delete;
    };

}

// One frame of the procedural shader as the renderer draws it (one constant-buffer update, a
// clear and the three-vertex draw), presented with waiting so that the loop runs at the
// rate the device finishes frames (the presents wait once three frames are on their way).
// Arguments: width, height, style index.
static void BM_ProceduralShaderFrame (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    const auto width = static_cast<int> (state.range (0));
    const auto height = static_cast<int> (state.range (1));
    const auto style = static_cast<std::uint32_t> (state.range (2));
    BenchWindow window (width, height);

    DXGI_SWAP_CHAIN_DESC desc {};
    desc.BufferDesc = { static_cast<UINT> (width), static_cast<UINT> (height), { 60, 1 }, DXGI_FORMAT_R8G8B8A8_UNORM,
                        DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED, DXGI_MODE_SCALING_UNSPECIFIED };
    desc.SampleDesc = { 1, 0 };
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window.handle;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;

    ComPtr<IDXGISwapChain> swapChain;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    const D3D_FEATURE_LEVEL levels[] = { D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0 };

    if (FAILED (D3D11CreateDeviceAndSwapChain (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                               levels, 2, D3D11_SDK_VERSION, &desc, swapChain.GetAddressOf(),
                                               device.GetAddressOf(), nullptr, context.GetAddressOf())))
    {
        state.SkipWithError ("no Direct3D device");
        return;
    }

    const auto source = getProceduralShaderSource();
    ComPtr<ID3DBlob> vertexCode, pixelCode;
    ComPtr<ID3D11VertexShader> vertexShader;
    ComPtr<ID3D11PixelShader> pixelShader;
    ComPtr<ID3D11Buffer> constants;
    ComPtr<ID3D11Texture2D> backBuffer;
    ComPtr<ID3D11RenderTargetView> view;
    const D3D11_BUFFER_DESC bufferDesc { static_cast<UINT> (sizeof (FrameData)), D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };

    if (FAILED (D3DCompile (source.data(), source.size(), "AuralumenProcedural.hlsl", nullptr, nullptr, "vertexMain",
                            "vs_5_0", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, vertexCode.GetAddressOf(), nullptr))
        || FAILED (D3DCompile (source.data(), source.size(), "AuralumenProcedural.hlsl", nullptr, nullptr, "pixelMain",
                               "ps_5_0", D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, pixelCode.GetAddressOf(), nullptr))
        || FAILED (device->CreateVertexShader (vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr,
                                               vertexShader.GetAddressOf()))
        || FAILED (device->CreatePixelShader (pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                              pixelShader.GetAddressOf()))
        || FAILED (device->CreateBuffer (&bufferDesc, nullptr, constants.GetAddressOf()))
        || FAILED (swapChain->GetBuffer (0, IID_ID3D11Texture2D, reinterpret_cast<void**> (backBuffer.GetAddressOf())))
        || FAILED (device->CreateRenderTargetView (backBuffer.Get(), nullptr, view.GetAddressOf())))
    {
        state.SkipWithError ("could not set up the procedural shader");
        return;
    }

    const D3D11_VIEWPORT viewport { 0.0f, 0.0f, static_cast<FLOAT> (width), static_cast<FLOAT> (height), 0.0f, 1.0f };
    const FLOAT clearColour[4] = { 0.005f, 0.007f, 0.012f, 1.0f };
    auto* target = view.Get();
    float time = 0.0f;

    for (auto _ : state)
    {
        auto s = bench::busyFrameState (time, style);
        s.aspect = static_cast<float> (width) / static_cast<float> (height);
        const auto frameData = packFrameData (s);
        time += 1.0f / 30.0f;

        context->UpdateSubresource (constants.Get(), 0, nullptr, &frameData, 0, 0);
        context->RSSetViewports (1, &viewport);
        context->OMSetRenderTargets (1, &target, nullptr);
        context->ClearRenderTargetView (target, clearColour);
        context->IASetInputLayout (nullptr);
        context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader (vertexShader.Get(), nullptr, 0);
        context->PSSetShader (pixelShader.Get(), nullptr, 0);
        context->PSSetConstantBuffers (0, 1, constants.GetAddressOf());
        context->Draw (3, 0);

        if (FAILED (swapChain->Present (0, 0)))
        {
            state.SkipWithError ("Present failed");
            return;
        }
    }

    state.counters["fps"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ProceduralShaderFrame)
    ->Args ({ 894, 503, 0 })->Args ({ 894, 503, 30 })
    ->Args ({ 1280, 720, 0 })->Args ({ 1280, 720, 30 })
    ->Unit (benchmark::kMillisecond)->UseRealTime();

// What a preview pays when it first shows: device and swap chain, both stages from HLSL to
// linked OpenGL programs (without the process-wide translation cache), buffer and target.
static void BM_PreviewRendererFirstInitialise (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    BenchWindow window (894, 503);

    for (auto _ : state)
    {
        clearD3DCompileCache();
        PreviewRenderer renderer;

        if (! renderer.initialise (window.handle, 894, 503))
        {
            state.SkipWithError (renderer.getLastError().toRawUTF8());
            return;
        }

        state.SetLabel (renderer.getAdapterDescription().toStdString());
    }
}
BENCHMARK (BM_PreviewRendererFirstInitialise)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same with the translation already kept, as for every further preview.
static void BM_PreviewRendererCachedInitialise (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    BenchWindow window (894, 503);

    for (auto _ : state)
    {
        PreviewRenderer renderer;

        if (! renderer.initialise (window.handle, 894, 503))
        {
            state.SkipWithError (renderer.getLastError().toRawUTF8());
            return;
        }
    }
}
BENCHMARK (BM_PreviewRendererCachedInitialise)->Unit (benchmark::kMillisecond)->UseRealTime();

// From nothing to the first finished frame: initialise without the translation cache, then
// one frame sent to Spout; the renderer's end waits until the device has drawn and written
// it (Mesa builds its machine code for the pixel stage at the first draw, so this includes
// that too).
static void BM_PreviewRendererFirstFinishedFrame (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    BenchWindow window (894, 503);

    for (auto _ : state)
    {
        clearD3DCompileCache();
        PreviewRenderer renderer;
        renderer.setSpoutEnabled (true);

        if (! renderer.initialise (window.handle, 894, 503) || ! renderer.renderFrame (bench::busyFrameState (1.0f, 0)))
        {
            state.SkipWithError (renderer.getLastError().toRawUTF8());
            return;
        }

        if (renderer.getSpoutStatus() != "SPOUT: Auralumen")
        {
            state.SkipWithError ("the frame did not reach the Spout sender");
            return;
        }
    }
}
BENCHMARK (BM_PreviewRendererFirstFinishedFrame)->Unit (benchmark::kMillisecond)->UseRealTime();

// The Direct3D 12 test that the first renderer of a process makes for the GPU label.
static void BM_Direct3D12Probe (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr));
}
BENCHMARK (BM_Direct3D12Probe)->Unit (benchmark::kMillisecond)->UseRealTime();
