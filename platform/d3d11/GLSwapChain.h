#pragma once

#include "platform/d3d11/GLResources.h"

#include <deque>

namespace auralumen::d3d11gl
{

/** A swap chain on a native window. It draws into an X11 child window of its own, made
    with the OpenGL configuration's visual and kept at the buffers' size, so that any
    window can be the target. The back buffer is a texture with row 0 at the top; Present
    copies it into the window upright and swaps. Internal to the Direct3D layer. */
class GLSwapChain final : public ComObject<IDXGISwapChain>
{
public:
    static HRESULT create (const CorePtr& core, const DXGI_SWAP_CHAIN_DESC& desc, IDXGISwapChain** result);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    HRESULT Present (UINT SyncInterval, UINT Flags) override;
    HRESULT GetBuffer (UINT Buffer, REFIID riid, void** ppSurface) override;
    HRESULT GetDesc (DXGI_SWAP_CHAIN_DESC* pDesc) override;
    HRESULT ResizeBuffers (UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat, UINT SwapChainFlags) override;

    /** Validates a description as the platform does; fills a zero size from the window. */
    static HRESULT checkDescription (DXGI_SWAP_CHAIN_DESC& desc);

private:
    GLSwapChain (CorePtr, const DXGI_SWAP_CHAIN_DESC&);
    ~GLSwapChain() override;

    HRESULT createWindow();
    HRESULT createBuffers();
    void releaseBuffers();

    CorePtr core;
    DXGI_SWAP_CHAIN_DESC description;
    unsigned long window = 0;
    unsigned long colormap = 0;
    GLXWindow glxWindow = 0;
    ComPtr<GLTexture2D> backBuffer;
    GLuint readFramebuffer = 0;
    int swapInterval = -1;
    std::deque<GLsync> framesInFlight;
};

} // namespace auralumen::d3d11gl
