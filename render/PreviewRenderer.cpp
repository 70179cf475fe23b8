/*
 * Draws the procedural shader into a Direct3D 11 swap chain on a native window and can also
 * publish each frame through a Spout sender. initialise() builds the device and swap chain, then
 * the shaders, the constant buffer and the render-target view, in that order; a failure records
 * lastError and leaves the renderer not ready. renderFrame() packs the frame state into the
 * constant buffer, draws one three-vertex triangle, sends the back buffer and presents. resize()
 * rebuilds only the buffers and the view, and shutdown() releases the sender before the device it
 * was opened on, then everything else.
 */
#include "render/PreviewRenderer.h"

#include "platform/d3d12/D3D12.h"
#include "platform/d3dcompiler/D3DCompiler.h"
#include "render/FrameData.h"
#include "render/HResultError.h"
#include "render/ProceduralShaderSource.h"

#include <cstring>

namespace auralumen
{

namespace
{
    // stopSpoutAfterFailure() turns the sending and ready statuses into the off one; the error
    // statuses are left as they are.
    const char* const senderName = "Auralumen";
    const char* const sendingStatus = "SPOUT: Auralumen";
    const char* const readyStatus = "SPOUT READY";
    const char* const offStatus = "SPOUT OFF";

    // The levels are tried in this order, and the creation call takes the first one the device
    // supports. The count 4 passed with this list must match its length.
    const D3D_FEATURE_LEVEL featureLevels[] = {
        D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0
    };

    // The test builds a whole Vulkan instance; the machine's answer does not change while
    // the program runs, so every renderer after the first reuses it.
    bool isDirect3D12Available()
    {
        // A null output pointer only asks whether a device could be made. The function-local
        // static computes the answer once, on the first call.
        static const bool available = SUCCEEDED (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr));
        return available;
    }
}

PreviewRenderer::PreviewRenderer() : PreviewRenderer (getProceduralShaderSource()) {}

PreviewRenderer::PreviewRenderer (std::string_view source) : shaderSource (source) {}

PreviewRenderer::~PreviewRenderer()
{
    // The sender is released and closed on its device first; the COM pointers are then released by
    // their own destructors.
    if (spoutSender != nullptr)
    {
        spoutSender->ReleaseSender();
        spoutSender->CloseDirectX11();
        spoutSender.reset();
    }

    if (context != nullptr)
        context->ClearState();
}

bool PreviewRenderer::initialise (HWND window, int newWidth, int newHeight)
{
    // Any earlier device is released first, so every failing return below leaves ready false.
    shutdown();

    if (window == nullptr || newWidth <= 0 || newHeight <= 0)
    {
        lastError = "The Direct3D preview window is invalid.";
        return false;
    }

    // Shown in the GPU label only; nothing of it is kept.
    d3d12Available = isDirect3D12Available();

    DXGI_SWAP_CHAIN_DESC desc {};
    desc.BufferDesc.Width = static_cast<UINT> (newWidth);
    desc.BufferDesc.Height = static_cast<UINT> (newHeight);
    desc.BufferDesc.RefreshRate = { 60, 1 };
    // The same RGBA format is set on the Spout sender, which sends this back buffer.
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    desc.SampleDesc = { 1, 0 };
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    // With DISCARD, the back buffer's content after Present is undefined, and each frame clears it
    // before drawing.
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = 0;

    D3D_FEATURE_LEVEL chosenLevel {};
    auto hr = D3D11CreateDeviceAndSwapChain (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                             featureLevels, 4, D3D11_SDK_VERSION, &desc,
                                             swapChain.ReleaseAndGetAddressOf(), device.ReleaseAndGetAddressOf(),
                                             &chosenLevel, context.ReleaseAndGetAddressOf());

    if (FAILED (hr))
    {
        // Without a hardware device, the WARP software rasteriser is tried with the same
        // description. Only its failure is reported, with its own code.
        hr = D3D11CreateDeviceAndSwapChain (nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                            featureLevels, 4, D3D11_SDK_VERSION, &desc,
                                            swapChain.ReleaseAndGetAddressOf(), device.ReleaseAndGetAddressOf(),
                                            &chosenLevel, context.ReleaseAndGetAddressOf());

        if (FAILED (hr))
        {
            lastError = formatHResultError ("D3D11CreateDeviceAndSwapChain", hr);
            shutdown();
            return false;
        }
    }

    {
        ComPtr<IDXGIDevice> dxgiDevice;
        ComPtr<IDXGIAdapter> adapter;
        DXGI_ADAPTER_DESC adapterDesc {};

        // The adapter name is only descriptive. Any failed query keeps the previous description
        // and does not stop initialisation.
        if (SUCCEEDED (device->QueryInterface (IID_IDXGIDevice, reinterpret_cast<void**> (dxgiDevice.GetAddressOf())))
            && SUCCEEDED (dxgiDevice->GetAdapter (adapter.GetAddressOf()))
            && SUCCEEDED (adapter->GetDesc (&adapterDesc)))
        {
            // Description holds 128 wide characters; setting the last one to 0 keeps the string
            // terminated whatever the driver wrote.
            adapterDesc.Description[127] = 0;
            adapterDescription = juce::String (adapterDesc.Description);
        }
    }

    ComPtr<ID3DBlob> vertexCode, pixelCode, message;
    // Both stages compile from the same source, chosen by entry point. message receives the
    // compiler's text and is reset for the pixel stage.
    hr = compileShader ("vertexMain", "vs_5_0", vertexCode, message);

    if (FAILED (hr))
        return failShaderCompile ("vertex", hr, message.Get());

    hr = compileShader ("pixelMain", "ps_5_0", pixelCode, message);

    if (FAILED (hr))
        return failShaderCompile ("pixel", hr, message.Get());

    hr = device->CreateVertexShader (vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr,
                                     vertexShader.ReleaseAndGetAddressOf());

    // failStep() records the error but keeps the objects made so far; the next initialise() or
    // shutdown() releases them.
    if (FAILED (hr))
        return failStep ("CreateVertexShader", hr);

    hr = device->CreatePixelShader (pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                    pixelShader.ReleaseAndGetAddressOf());

    if (FAILED (hr))
        return failStep ("CreatePixelShader", hr);

    // The buffer is exactly sizeof (FrameData), 176 bytes, a multiple of 16. It has default usage
    // because renderFrame() fills it with UpdateSubresource.
    const D3D11_BUFFER_DESC bufferDesc { static_cast<UINT> (sizeof (FrameData)), D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };
    hr = device->CreateBuffer (&bufferDesc, nullptr, constantBuffer.ReleaseAndGetAddressOf());

    if (FAILED (hr))
        return failStep ("CreateBuffer", hr);

    width = newWidth;
    height = newHeight;

    if (! createRenderTarget())
        return false;

    // ready is set only after every object exists; renderFrame() and resize() test nothing else
    // before using them.
    ready = true;
    lastError = {};
    return true;
}

HRESULT PreviewRenderer::compileShader (const char* entryPoint, const char* target,
                                        ComPtr<ID3DBlob>& code, ComPtr<ID3DBlob>& message)
{
    // The file name only labels compiler messages. With no defines and no include handler, the
    // source must stand alone.
    return D3DCompile (shaderSource.data(), shaderSource.size(), "AuralumenProcedural.hlsl", nullptr, nullptr,
                       entryPoint, target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0,
                       code.ReleaseAndGetAddressOf(), message.ReleaseAndGetAddressOf());
}

bool PreviewRenderer::createRenderTarget()
{
    // Buffer 0 is the back buffer that is drawn into and sent to Spout.
    auto hr = swapChain->GetBuffer (0, IID_ID3D11Texture2D, reinterpret_cast<void**> (backBuffer.ReleaseAndGetAddressOf()));

    if (FAILED (hr))
        return failStep ("GetBuffer", hr);

    hr = device->CreateRenderTargetView (backBuffer.Get(), nullptr, renderTargetView.ReleaseAndGetAddressOf());

    if (FAILED (hr))
        return failStep ("CreateRenderTargetView", hr);

    return true;
}

bool PreviewRenderer::failStep (const juce::String& step, HRESULT code)
{
    lastError = formatHResultError (step, code);
    ready = false;
    stopSpoutAfterFailure();
    return false;
}

bool PreviewRenderer::failShaderCompile (const juce::String& stage, HRESULT code, ID3DBlob* message)
{
    // The compiler's own text is preferred to the code. strnlen keeps the copy inside the blob
    // when the text has no terminator.
    lastError = "Could not compile the " + stage + " shader: ";

    if (message != nullptr)
    {
        const auto* text = static_cast<const char*> (message->GetBufferPointer());
        const auto size = message->GetBufferSize();

        if (text != nullptr && size > 0)
            lastError += juce::String::fromUTF8 (text, static_cast<int> (strnlen (text, size)));
    }
    else
    {
        lastError += formatHResultError ("D3DCompile", code);
    }

    // Unlike failStep(), a compile failure releases the device and everything made with it.
    shutdown();
    return false;
}

bool PreviewRenderer::renderFrame (const VisualFrameState& state)
{
    if (! ready)
        return false;

    const auto frameData = packFrameData (state);
    // The whole record is uploaded each frame, so every field of the state takes effect in this
    // frame.
    context->UpdateSubresource (constantBuffer.Get(), 0, nullptr, &frameData, 0, 0);

    const D3D11_VIEWPORT viewport { 0.0f, 0.0f, static_cast<FLOAT> (width), static_cast<FLOAT> (height), 0.0f, 1.0f };
    context->RSSetViewports (1, &viewport);
    auto* target = renderTargetView.Get();
    context->OMSetRenderTargets (1, &target, nullptr);

    const FLOAT clearColour[4] = { 0.005f, 0.007f, 0.012f, 1.0f };
    context->ClearRenderTargetView (target, clearColour);

    // No vertex buffer or input layout is bound, so the three vertices of Draw (3, 0) reach the
    // vertex shader with only their system values.
    context->IASetInputLayout (nullptr);
    context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader (vertexShader.Get(), nullptr, 0);
    context->PSSetShader (pixelShader.Get(), nullptr, 0);
    context->PSSetConstantBuffers (0, 1, constantBuffer.GetAddressOf());
    context->Draw (3, 0);

    // Sent before presenting, so receivers get the frame just drawn.
    if (spoutEnabled && (spoutSender != nullptr || ensureSpoutSender()))
    {
        // A failed send only changes the status; the frame is still presented.
        spoutSending = spoutSender->SendTexture (backBuffer.Get());
        spoutStatus = spoutSending ? sendingStatus : "SPOUT SEND ERROR";
    }

    // The present itself never waits: a busy queue drops the frame, which still counts as drawn.
    const auto hr = swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT);

    // DXGI_ERROR_WAS_STILL_DRAWING counts as drawn. Any other failure stops the renderer, and only
    // a new initialise() makes it ready again.
    if (SUCCEEDED (hr) || hr == DXGI_ERROR_WAS_STILL_DRAWING)
        return true;

    lastError = formatHResultError ("Present", hr);
    ready = false;
    stopSpoutAfterFailure();
    return false;
}

void PreviewRenderer::resize (int newWidth, int newHeight)
{
    // A renderer that is not ready, a non-positive size or an unchanged size does nothing;
    // 1280x720 to 1280x720 keeps the buffers.
    if (! ready || newWidth <= 0 || newHeight <= 0 || (newWidth == width && newHeight == height))
        return;

    // The swap chain refuses to resize while anything still holds its back buffer.
    context->OMSetRenderTargets (0, nullptr, nullptr);
    renderTargetView = nullptr;
    backBuffer = nullptr;

    // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the swap chain's count and format; only the
    // size changes.
    const auto hr = swapChain->ResizeBuffers (0, static_cast<UINT> (newWidth), static_cast<UINT> (newHeight),
                                              DXGI_FORMAT_UNKNOWN, 0);

    if (FAILED (hr))
    {
        lastError = formatHResultError ("ResizeBuffers", hr);
        ready = false;
        stopSpoutAfterFailure();
        return;
    }

    width = newWidth;
    height = newHeight;
    // If the new view cannot be made, ready stays false and failStep() has set lastError.
    ready = createRenderTarget();
}

void PreviewRenderer::shutdown()
{
    ready = false;

    // The sender is released and closed while the device it was opened on still exists.
    if (spoutSender != nullptr)
    {
        spoutSender->ReleaseSender();
        spoutSender->CloseDirectX11();
        spoutSender.reset();
    }

    // The status goes to off as after a failure, since no sender is left.
    stopSpoutAfterFailure();

    // ClearState unbinds everything from the context before the objects are released.
    if (context != nullptr)
        context->ClearState();

    renderTargetView = nullptr;
    backBuffer = nullptr;
    constantBuffer = nullptr;
    pixelShader = nullptr;
    vertexShader = nullptr;
    swapChain = nullptr;
    context = nullptr;
    device = nullptr;

    width = 0;
    height = 0;
}

void PreviewRenderer::stopSpoutAfterFailure()
{
    // A renderer that no longer draws publishes nothing: receivers must not keep seeing a
    // stale frame, nor the label a sender that is live.
    if (spoutSender != nullptr)
        spoutSender->ReleaseSender();

    spoutSending = false;

    // Error statuses stay visible; only a sending or ready status becomes off.
    if (spoutStatus == sendingStatus || spoutStatus == readyStatus)
        spoutStatus = offStatus;
}

bool PreviewRenderer::ensureSpoutSender()
{
    if (spoutSender != nullptr)
        return true;

    // A sender can only be opened on an existing device. While sending is enabled, renderFrame()
    // calls this each frame until it succeeds.
    if (! ready || device == nullptr)
        return false;

    auto sender = std::make_unique<spoutDX>();

    // On failure the new sender is destroyed here and spoutSender stays null, so the next call
    // tries again.
    if (! sender->OpenDirectX11 (device.Get()))
    {
        spoutStatus = "SPOUT GPU ADAPTER ERROR";
        return false;
    }

    sender->SetSenderName (senderName);
    // The format matches the swap chain's back buffer, which SendTexture() sends.
    sender->SetSenderFormat (DXGI_FORMAT_R8G8B8A8_UNORM);
    spoutSender = std::move (sender);
    spoutStatus = readyStatus;
    return true;
}

void PreviewRenderer::setSpoutEnabled (bool shouldBeEnabled)
{
    spoutEnabled = shouldBeEnabled;

    if (shouldBeEnabled)
    {
        // A failure leaves the next frames to try again.
        ensureSpoutSender();
        return;
    }

    // The sender object stays for a later switch-on.
    if (spoutSender != nullptr)
        spoutSender->ReleaseSender();

    // Disabling always shows off, even over an error status.
    spoutSending = false;
    spoutStatus = offStatus;
}

std::unique_ptr<PreviewRenderer> makePreviewRenderer()
{
    // The renderer is returned without a device; it draws nothing until initialise() succeeds with
    // a window.
    return std::make_unique<PreviewRenderer>();
}

} // namespace auralumen
