#pragma once

#include "platform/d3d11/FramesInFlight.h"
#include "platform/d3d11/GLResources.h"

#include <vector>

namespace auralumen::d3d11gl
{

/** A swap chain on a native window. It draws into an X11 child window of its own, made
    with the device's visual and kept at the buffers' size, so that any window can be the
    target. The back buffer is a texture with row 0 at the top.

    Present hands the frame to the device's render thread and returns; the render thread
    copies the back buffer into the window upright when the commands before it are done.
    Up to three frames may be on their way, the platform's default frame latency; beyond
    that Present waits, or refuses with DXGI_PRESENT_DO_NOT_WAIT. A window that went away
    fails the next Present. Internal to the Direct3D layer. */
class GLSwapChain final : public ComObject<IDXGISwapChain>
{
public:
    static HRESULT create (const CorePtr& core, const DXGI_SWAP_CHAIN_DESC& desc, IDXGISwapChain** result);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    HRESULT Present (UINT SyncInterval, UINT Flags) override;
    HRESULT GetBuffer (UINT Buffer, REFIID riid, void** ppSurface) override;
    HRESULT GetDesc (DXGI_SWAP_CHAIN_DESC* pDesc) override;
    HRESULT ResizeBuffers (UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat, UINT SwapChainFlags) override;

    /** Validates a description as the platform does. */
    static HRESULT checkDescription (DXGI_SWAP_CHAIN_DESC& desc);

    static constexpr int maximumFrameLatency = 3;

private:
    GLSwapChain (CorePtr, const DXGI_SWAP_CHAIN_DESC&);

    /** Waits for the frames on their way and destroys the window. */
    ~GLSwapChain() override;

    HRESULT createBuffers();

    // Render thread
    HRESULT openWindow();
    void closeWindow();
    void useBackBuffer (std::shared_ptr<TextureNames> names, UINT width, UINT height);
    void resizeWindow (UINT width, UINT height);
    void loseWindow();
    void presentFrame (int syncInterval);
    void swapBuffers (int syncInterval);
    void putImage();

    CorePtr core;
    DXGI_SWAP_CHAIN_DESC description;
    ComPtr<GLTexture2D> backBuffer;

    FramesInFlight framesOnTheirWay;
    std::atomic<bool> windowLost { false };

    // Render thread only
    unsigned long window = 0;
    unsigned long colormap = 0;
    GLXWindow glxWindow = 0;
    GC imageContext = nullptr;
    GLuint readFramebuffer = 0;
    std::shared_ptr<TextureNames> shownBuffer;
    UINT shownWidth = 0, shownHeight = 0;
    std::vector<char> pixels;
    int swapInterval = -1;

    // The driver puts a new image of the window at its first frame and after each resize, and
    // Mesa's software GLX then asks the server whether it can attach shared memory.
    bool windowImageIsNew = true;
};

} // namespace auralumen::d3d11gl
