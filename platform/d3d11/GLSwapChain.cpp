#include "platform/d3d11/GLSwapChain.h"
#include "platform/d3d11/D3D11TestHooks.h"
#include "platform/x11/NativeWindow.h"
#include "platform/x11/XErrorTrap.h"

#include <algorithm>

namespace auralumen
{

namespace
{
    HRESULT nextPresentResult = S_OK;
}

void D3D11TestHooks::setNextPresentResult (HRESULT result)
{
    nextPresentResult = result;
}

namespace d3d11gl
{

namespace
{
    bool getWindowSize (Display* display, unsigned long window, UINT& width, UINT& height)
    {
        XErrorTrap trap (display);
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, static_cast<::Window> (window), &attributes) == 0 || trap.syncAndCheck())
            return false;

        width = static_cast<UINT> (attributes.width);
        height = static_cast<UINT> (attributes.height);
        return true;
    }
}

GLSwapChain::GLSwapChain (CorePtr c, const DXGI_SWAP_CHAIN_DESC& desc)
    : core (std::move (c)), description (desc)
{
}

GLSwapChain::~GLSwapChain()
{
    releaseBuffers();

    auto* display = core->getDisplay();
    XErrorTrap trap (display);

    if (glxWindow != 0)
    {
        core->forgetDrawable (glxWindow);
        glXDestroyWindow (display, glxWindow);
    }

    if (window != 0)
        XDestroyWindow (display, static_cast<::Window> (window));

    if (colormap != 0)
        XFreeColormap (display, static_cast<Colormap> (colormap));
}

HRESULT GLSwapChain::checkDescription (DXGI_SWAP_CHAIN_DESC& desc)
{
    if (desc.OutputWindow == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    PixelFormat format;

    if (! getPixelFormat (desc.BufferDesc.Format, format)
        || desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0
        || (desc.BufferUsage & DXGI_USAGE_RENDER_TARGET_OUTPUT) == 0
        || desc.BufferCount == 0 || desc.BufferCount > 16
        || desc.Windowed == FALSE)
        return DXGI_ERROR_INVALID_CALL;

    // The flip models need at least two buffers, as on the platform.
    if ((desc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL || desc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD)
        && desc.BufferCount < 2)
        return DXGI_ERROR_INVALID_CALL;

    if (desc.SwapEffect != DXGI_SWAP_EFFECT_DISCARD && desc.SwapEffect != DXGI_SWAP_EFFECT_SEQUENTIAL
        && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD)
        return DXGI_ERROR_INVALID_CALL;

    if (desc.BufferDesc.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
        || desc.BufferDesc.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return DXGI_ERROR_INVALID_CALL;

    return S_OK;
}

HRESULT GLSwapChain::create (const CorePtr& core, const DXGI_SWAP_CHAIN_DESC& desc, IDXGISwapChain** result)
{
    auto checked = desc;
    auto hr = checkDescription (checked);

    if (FAILED (hr))
        return hr;

    if (checked.BufferDesc.Width == 0 || checked.BufferDesc.Height == 0)
    {
        UINT width = 0, height = 0;

        if (! getWindowSize (core->getDisplay(), getXWindowId (checked.OutputWindow), width, height))
            return DXGI_ERROR_INVALID_CALL;

        if (checked.BufferDesc.Width == 0)
            checked.BufferDesc.Width = width;

        if (checked.BufferDesc.Height == 0)
            checked.BufferDesc.Height = height;
    }

    ComPtr<GLSwapChain> swapChain;
    swapChain.Attach (new GLSwapChain (core, checked));

    if (FAILED (hr = swapChain->createWindow()) || FAILED (hr = swapChain->createBuffers()))
        return hr;

    *result = swapChain.Detach();
    return S_OK;
}

HRESULT GLSwapChain::createWindow()
{
    auto* display = core->getDisplay();
    XErrorTrap trap (display);

    auto* visual = glXGetVisualFromFBConfig (display, core->getConfig());

    if (visual == nullptr)
        return DXGI_ERROR_UNSUPPORTED;

    const auto parent = static_cast<::Window> (getXWindowId (description.OutputWindow));

    XSetWindowAttributes attributes {};
    colormap = XCreateColormap (display, parent, visual->visual, AllocNone);
    attributes.colormap = static_cast<Colormap> (colormap);
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;

    // No events are selected: clicks go on to the parent window.
    window = XCreateWindow (display, parent, 0, 0, description.BufferDesc.Width, description.BufferDesc.Height, 0,
                            visual->depth, InputOutput, visual->visual,
                            CWColormap | CWBackPixmap | CWBorderPixel, &attributes);
    XFree (visual);

    if (trap.syncAndCheck() || window == 0)
    {
        window = 0;
        return DXGI_ERROR_INVALID_CALL;
    }

    XMapWindow (display, static_cast<::Window> (window));
    glxWindow = glXCreateWindow (display, core->getConfig(), static_cast<::Window> (window), nullptr);

    if (trap.syncAndCheck() || glxWindow == 0)
    {
        glxWindow = 0;
        return DXGI_ERROR_INVALID_CALL;
    }

    return core->makeCurrentWith (glxWindow) ? S_OK : DXGI_ERROR_INVALID_CALL;
}

HRESULT GLSwapChain::createBuffers()
{
    backBuffer = GLTexture2D::createBackBuffer (core, description.BufferDesc.Width, description.BufferDesc.Height,
                                                description.BufferDesc.Format);

    if (backBuffer == nullptr || ! core->makeCurrent())
        return E_OUTOFMEMORY;

    glCreateFramebuffers (1, &readFramebuffer);
    glNamedFramebufferTexture (readFramebuffer, GL_COLOR_ATTACHMENT0, backBuffer->getTexture(), 0);
    glNamedFramebufferReadBuffer (readFramebuffer, GL_COLOR_ATTACHMENT0);

    if (glCheckNamedFramebufferStatus (readFramebuffer, GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return E_OUTOFMEMORY;

    return S_OK;
}

void GLSwapChain::releaseBuffers()
{
    if (core->makeCurrent())
    {
        if (readFramebuffer != 0)
            glDeleteFramebuffers (1, &readFramebuffer);

        for (auto fence : framesInFlight)
            glDeleteSync (fence);
    }

    readFramebuffer = 0;
    framesInFlight.clear();
    backBuffer = nullptr;
}

HRESULT GLSwapChain::QueryInterface (REFIID riid, void** ppvObject)
{
    if (riid == IID_IUnknown || riid == IID_IDXGISwapChain)
        return handOut (static_cast<IDXGISwapChain*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

HRESULT GLSwapChain::Present (UINT SyncInterval, UINT Flags)
{
    if (SyncInterval > 4)
        return DXGI_ERROR_INVALID_CALL;

    if (nextPresentResult != S_OK)
        return std::exchange (nextPresentResult, S_OK);

    if (backBuffer == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    auto* display = core->getDisplay();
    XErrorTrap trap (display);

    if (! core->makeCurrentWith (glxWindow))
        return DXGI_ERROR_DEVICE_REMOVED;

    // Frames still being drawn: with one in flight per buffer the queue is full.
    while (! framesInFlight.empty()
           && glClientWaitSync (framesInFlight.front(), GL_SYNC_FLUSH_COMMANDS_BIT, 0) != GL_TIMEOUT_EXPIRED)
    {
        glDeleteSync (framesInFlight.front());
        framesInFlight.pop_front();
    }

    if (framesInFlight.size() >= description.BufferCount)
    {
        if ((Flags & DXGI_PRESENT_DO_NOT_WAIT) != 0)
            return DXGI_ERROR_WAS_STILL_DRAWING;

        glClientWaitSync (framesInFlight.front(), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        glDeleteSync (framesInFlight.front());
        framesInFlight.pop_front();
    }

    if ((Flags & DXGI_PRESENT_TEST) != 0)
        return S_OK;

    if (swapInterval != static_cast<int> (SyncInterval))
    {
        swapInterval = static_cast<int> (SyncInterval);
        core->setSwapInterval (glxWindow, swapInterval);
    }

    const auto width = static_cast<GLint> (description.BufferDesc.Width);
    const auto height = static_cast<GLint> (description.BufferDesc.Height);

    // The window's rows run bottom-up in OpenGL, the back buffer's top-down.
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer (GL_BACK);
    glBlitNamedFramebuffer (readFramebuffer, 0, 0, 0, width, height, 0, height, width, 0,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glXSwapBuffers (display, glxWindow);
    framesInFlight.push_back (glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0));

    // Nothing else reads this connection: take the events that some drivers send for
    // their swaps, so that they do not pile up.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }

    // The window went away under the swap chain.
    if (trap.syncAndCheck())
        return DXGI_ERROR_INVALID_CALL;

    return S_OK;
}

HRESULT GLSwapChain::GetBuffer (UINT Buffer, REFIID riid, void** ppSurface)
{
    if (ppSurface == nullptr)
        return E_POINTER;

    *ppSurface = nullptr;

    // With the discard and sequential models only buffer 0 can be reached.
    if (Buffer != 0 || backBuffer == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    return backBuffer->QueryInterface (riid, ppSurface);
}

HRESULT GLSwapChain::GetDesc (DXGI_SWAP_CHAIN_DESC* pDesc)
{
    if (pDesc == nullptr)
        return E_INVALIDARG;

    *pDesc = description;
    return S_OK;
}

HRESULT GLSwapChain::ResizeBuffers (UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat, UINT SwapChainFlags)
{
    // Every outside reference to the back buffer must be gone, views included.
    if (backBuffer != nullptr && backBuffer->getReferenceCount() > 1)
        return DXGI_ERROR_INVALID_CALL;

    auto desc = description;

    if (BufferCount != 0)
        desc.BufferCount = BufferCount;

    if (NewFormat != DXGI_FORMAT_UNKNOWN)
        desc.BufferDesc.Format = NewFormat;

    desc.Flags = SwapChainFlags;

    if (Width == 0 || Height == 0)
    {
        UINT windowWidth = 0, windowHeight = 0;

        if (! getWindowSize (core->getDisplay(), getXWindowId (description.OutputWindow), windowWidth, windowHeight))
            return DXGI_ERROR_INVALID_CALL;

        if (Width == 0)
            Width = windowWidth;

        if (Height == 0)
            Height = windowHeight;
    }

    desc.BufferDesc.Width = Width;
    desc.BufferDesc.Height = Height;

    if (const auto hr = checkDescription (desc); FAILED (hr))
        return hr;

    releaseBuffers();
    description = desc;

    {
        auto* display = core->getDisplay();
        XErrorTrap trap (display);
        XResizeWindow (display, static_cast<::Window> (window), Width, Height);

        if (trap.syncAndCheck())
            return DXGI_ERROR_INVALID_CALL;
    }

    return createBuffers();
}

} // namespace d3d11gl
} // namespace auralumen
