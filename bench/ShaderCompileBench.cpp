/*
 * Times the procedural shader's compile from HLSL in three settings: with the process-wide cache
 * cleared before every iteration, with it left alone, and cleared with vertex and pixel shader
 * objects also created on a hardware device. Every benchmark goes through compileStage for both
 * stages, vertex first. Any failure skips the benchmark with a message and ends its loop at once.
 */
#include "platform/com/ComPtr.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3dcompiler/D3DCompiler.h"
#include "render/ProceduralShaderSource.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace auralumen;

namespace
{
    // Compiles one entry point of the procedural source for the given target. The blob goes into
    // code through ReleaseAndGetAddressOf, so the blob from the previous iteration is released
    // before it is replaced. On failure the benchmark is skipped with the compiler's messages, or
    // a generic text when there are none, and false tells the caller to stop.
    bool compileStage (const char* entry, const char* target, ComPtr<ID3DBlob>& code, benchmark::State& state)
    {
        const auto source = getProceduralShaderSource();
        ComPtr<ID3DBlob> messages;
        // The file name is only the name under which the compiler reports diagnostics. No defines
        // or include handler are passed.
        const auto hr = D3DCompile (source.data(), source.size(), "AuralumenProcedural.hlsl", nullptr, nullptr,
                                    entry, target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0,
                                    code.ReleaseAndGetAddressOf(), messages.GetAddressOf());

        if (FAILED (hr))
        {
            state.SkipWithError (messages != nullptr ? static_cast<const char*> (messages->GetBufferPointer())
                                                     : "D3DCompile failed");
            return false;
        }

        return true;
    }
}

// What a preview pays the first time the program meets the procedural shader: both stages
// from HLSL to GLSL, without the process-wide cache.
static void BM_ProceduralShaderFirstTranslation (benchmark::State& state)
{
    ComPtr<ID3DBlob> vertex, pixel;

    for (auto _ : state)
    {
        // Cleared on every pass, so each iteration pays for the full compile of both stages rather
        // than a cache hit.
        clearD3DCompileCache();

        // The pixel stage is not compiled once the vertex stage fails. Returning after
        // SkipWithError ends the benchmark.
        if (! compileStage ("vertexMain", "vs_5_0", vertex, state) || ! compileStage ("pixelMain", "ps_5_0", pixel, state))
            return;
    }
}
// Milliseconds here against microseconds for the cached run, matching the scale of each result.
BENCHMARK (BM_ProceduralShaderFirstTranslation)->Unit (benchmark::kMillisecond);

// Every further preview: both stages handed out from the cache.
static void BM_ProceduralShaderCachedTranslation (benchmark::State& state)
{
    ComPtr<ID3DBlob> vertex, pixel;

    // clearD3DCompileCache is never called, so every iteration after the first can be served from
    // what earlier compiles stored.
    for (auto _ : state)
        if (! compileStage ("vertexMain", "vs_5_0", vertex, state) || ! compileStage ("pixelMain", "ps_5_0", pixel, state))
            return;
}
BENCHMARK (BM_ProceduralShaderCachedTranslation)->Unit (benchmark::kMicrosecond);

// From HLSL to linked OpenGL programs on a device: translation plus the driver's compile and
// link of both stages. Needs an X display.
static void BM_ProceduralShaderFirstCompileToLinkedPrograms (benchmark::State& state)
{
    // Only the variable's presence is checked. Whether a device can really be made is tested by
    // the call below.
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs an X display (xvfb-run)");
        return;
    }

    ComPtr<ID3D11Device> device;

    // A nullptr feature-level list with a count of zero leaves the choice to the runtime's
    // defaults. No window or swap chain is made, since only shader creation is timed.
    if (FAILED (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   device.GetAddressOf(), nullptr, nullptr)))
    {
        state.SkipWithError ("no Direct3D device");
        return;
    }

    ComPtr<ID3DBlob> vertex, pixel;
    ComPtr<ID3D11VertexShader> vertexShader;
    ComPtr<ID3D11PixelShader> pixelShader;

    for (auto _ : state)
    {
        clearD3DCompileCache();

        if (! compileStage ("vertexMain", "vs_5_0", vertex, state) || ! compileStage ("pixelMain", "ps_5_0", pixel, state))
            return;

        // ReleaseAndGetAddressOf frees the previous iteration's shader objects first, so they do
        // not pile up across iterations. Their creation is part of the timed work.
        if (FAILED (device->CreateVertexShader (vertex->GetBufferPointer(), vertex->GetBufferSize(), nullptr,
                                                vertexShader.ReleaseAndGetAddressOf()))
            || FAILED (device->CreatePixelShader (pixel->GetBufferPointer(), pixel->GetBufferSize(), nullptr,
                                                  pixelShader.ReleaseAndGetAddressOf())))
        {
            state.SkipWithError ("the OpenGL driver refused the translated shader");
            return;
        }
    }
}
BENCHMARK (BM_ProceduralShaderFirstCompileToLinkedPrograms)->Unit (benchmark::kMillisecond);
