#pragma once

#include "platform/com/ComPtr.h"
#include "platform/d3d11/D3D11.h"
#include "platform/spout/SpoutDX.h"
#include "render/VisualFrameState.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace auralumen
{

/**
    Draws the procedural shader into a native window with Direct3D 11 and, while Spout
    output is on, hands every finished frame to other applications through a Spout sender
    named "Auralumen".

    A preview owns one renderer and drives it from its timer: initialise on its child
    window, renderFrame on every tick, resize when its size changes, shutdown when the
    window goes. Message thread only; nothing is locked.
*/
class PreviewRenderer
{
public:
    /** A renderer of the program's procedural shader, not ready yet. */
    PreviewRenderer();

    /** A renderer that compiles the given HLSL text (entry points vertexMain and pixelMain)
        in place of the program's shader; the text must outlive the renderer. */
    explicit PreviewRenderer (std::string_view shaderSource);

    ~PreviewRenderer();

    /** Creates device, swap chain, shaders and constant buffer on the window; true when the
        renderer can draw. A failure leaves its sentence in getLastError(). */
    bool initialise (HWND window, int width, int height);

    /** Draws, sends (while Spout is on) and presents one frame; false when the renderer is
        not ready or presenting failed. */
    bool renderFrame (const VisualFrameState& state);

    /** Resizes the swap chain; a failure shows in isReady() and getLastError(). */
    void resize (int newWidth, int newHeight);

    /** Releases every platform object and the Spout sender. */
    void shutdown();

    void setSpoutEnabled (bool shouldBeEnabled);

    bool isReady() const                      { return ready; }
    bool isD3D12Available() const             { return d3d12Available; }
    juce::String getAdapterDescription() const { return adapterDescription; }
    juce::String getLastError() const         { return lastError; }
    juce::String getSpoutStatus() const       { return spoutStatus; }

private:
    friend struct PreviewRendererProbe;   // lets tests read back the frames the renderer drew

    bool createRenderTarget();
    bool ensureSpoutSender();
    bool failStep (const juce::String& step, HRESULT code);
    bool failShaderCompile (const juce::String& stage, HRESULT code, ID3DBlob* message);
    HRESULT compileShader (const char* entryPoint, const char* target, ComPtr<ID3DBlob>& code, ComPtr<ID3DBlob>& message);
    void stopSpoutAfterFailure();

    std::string_view shaderSource;

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<IDXGISwapChain> swapChain;
    ComPtr<ID3D11RenderTargetView> renderTargetView;
    ComPtr<ID3D11Texture2D> backBuffer;
    ComPtr<ID3D11VertexShader> vertexShader;
    ComPtr<ID3D11PixelShader> pixelShader;
    ComPtr<ID3D11Buffer> constantBuffer;

    juce::String adapterDescription { "Unavailable" };
    juce::String lastError;
    juce::String spoutStatus { "SPOUT OFF" };

    int width = 0;
    int height = 0;
    bool ready = false;
    bool d3d12Available = false;
    bool spoutEnabled = false;
    bool spoutSending = false;
    std::unique_ptr<spoutDX> spoutSender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewRenderer)
};

/** A renderer with its defaults, not ready until initialised. */
std::unique_ptr<PreviewRenderer> makePreviewRenderer();

} // namespace auralumen
