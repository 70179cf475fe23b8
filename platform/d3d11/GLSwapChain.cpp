/*
 * Splits each swap chain call between the calling thread and the device's render thread. Public
 * methods check arguments, update the description and back buffer, and queue render-thread work
 * with core->post, or with core->run where they need its result. The render thread owns the X11
 * child window, its colormap, the GLX window or graphics context and the read framebuffer. It also
 * keeps its own shared reference to the shown buffer's names, so a queued frame still finds them
 * after the back buffer is replaced. framesOnTheirWay counts frames from Present until the render
 * thread finishes them, and windowLost is shared by both threads.
 */
#include "platform/d3d11/GLSwapChain.h"
#include "platform/d3d11/D3D11TestHooks.h"
#include "platform/x11/NativeWindow.h"
#include "platform/x11/XErrorTrap.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

namespace auralumen
{

namespace
{
    // A one-shot result for the next Present, set through the test hook; Present returns it once
    // and puts S_OK back.
    HRESULT nextPresentResult = S_OK;
}

void D3D11TestHooks::setNextPresentResult (HRESULT result)
{
    nextPresentResult = result;
}

namespace d3d11gl
{

GLSwapChain::GLSwapChain (CorePtr c, const DXGI_SWAP_CHAIN_DESC& desc)
    : core (std::move (c)), description (desc)
{
}

GLSwapChain::~GLSwapChain()
{
    // Dropped on the calling thread first; queued frames reach the names through shownBuffer,
    // which holds its own reference.
    backBuffer = nullptr;

    // The frames on their way draw into the window: it goes after them.
    core->run ([this] { closeWindow(); });
}

HRESULT GLSwapChain::checkDescription (DXGI_SWAP_CHAIN_DESC& desc)
{
    // Checked before anything else, since openWindow turns this handle into the X11 parent.
    if (desc.OutputWindow == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    PixelFormat format;

    // Only formats that getPixelFormat knows are accepted, with one sample, render-target usage, 1
    // to 16 buffers and windowed mode; BufferCount 17 or Windowed FALSE fail at once.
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

    // Any other swap effect value is refused, so later code only ever sees the four listed models.
    if (desc.SwapEffect != DXGI_SWAP_EFFECT_DISCARD && desc.SwapEffect != DXGI_SWAP_EFFECT_SEQUENTIAL
        && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD)
        return DXGI_ERROR_INVALID_CALL;

    // Sizes above the Direct3D 11 texture limit fail; 0 passes here so that openWindow or
    // ResizeBuffers can replace it with the window's size.
    if (desc.BufferDesc.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
        || desc.BufferDesc.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return DXGI_ERROR_INVALID_CALL;

    return S_OK;
}

HRESULT GLSwapChain::create (const CorePtr& core, const DXGI_SWAP_CHAIN_DESC& desc, IDXGISwapChain** result)
{
    // checkDescription takes a non-const reference, so it works on a copy.
    auto checked = desc;
    auto hr = checkDescription (checked);

    if (FAILED (hr))
        return hr;

    ComPtr<GLSwapChain> swapChain;
    swapChain.Attach (new GLSwapChain (core, checked));
    // hr is captured by reference and read just below, so this relies on run returning only after
    // openWindow has run. openWindow may write a zero width or height into the description, and
    // createBuffers reads it next.
    core->run ([&] { hr = swapChain->openWindow(); });

    // On failure swapChain releases the object as it goes out of scope, and the destructor's
    // closeWindow frees whatever openWindow made before it failed.
    if (FAILED (hr) || FAILED (hr = swapChain->createBuffers()))
        return hr;

    *result = swapChain.Detach();
    return S_OK;
}

HRESULT GLSwapChain::createBuffers()
{
    const auto width = description.BufferDesc.Width;
    const auto height = description.BufferDesc.Height;
    // Made at the description's size, after any zero size has been filled in.
    backBuffer = GLTexture2D::createBackBuffer (core, width, height, description.BufferDesc.Format);

    if (backBuffer == nullptr)
        return E_OUTOFMEMORY;

    // The names are copied into the command, so the render thread keeps them alive on its own;
    // being posted, useBackBuffer runs after every command queued before it.
    core->post ([this, names = backBuffer->getNames(), width, height] { useBackBuffer (names, width, height); });
    return S_OK;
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
    // Sync intervals 0 to 4 are valid; 5 or more fail before any other check.
    if (SyncInterval > 4)
        return DXGI_ERROR_INVALID_CALL;

    // A result set by the test hook wins over every other check and is used up by this call.
    if (nextPresentResult != S_OK)
        return std::exchange (nextPresentResult, S_OK);

    if (backBuffer == nullptr)
        return DXGI_ERROR_INVALID_CALL;

    // A removed device's reason is returned as it is, before the window is looked at.
    if (const auto removed = core->getDeviceRemovedReason(); FAILED (removed))
        return removed;

    // The window went away under the swap chain: asked at once, since the frames on their
    // way may not have reached it yet.
    if (windowLost)
        return DXGI_ERROR_INVALID_CALL;

    // Checked on the calling thread. The first Present that finds the window gone marks it lost
    // and tells the render thread, and each later Present fails at the windowLost check above.
    if (IsWindow (description.OutputWindow) == FALSE)
    {
        windowLost = true;
        core->post ([this] { loseWindow(); });
        return DXGI_ERROR_INVALID_CALL;
    }

    const bool noWait = (Flags & DXGI_PRESENT_DO_NOT_WAIT) != 0;

    // A test presents nothing, so nothing is dropped either.
    if ((Flags & DXGI_PRESENT_TEST) != 0)
    {
        if (noWait)
            return framesOnTheirWay.isBelow (maximumFrameLatency) ? S_OK : DXGI_ERROR_WAS_STILL_DRAWING;

        framesOnTheirWay.waitBelow (maximumFrameLatency);
        return S_OK;
    }

    if (! noWait)
    {
        // Blocks until fewer than maximumFrameLatency frames are on their way, then counts this
        // one; with three queued, a fourth Present waits here until the render thread finishes
        // one.
        framesOnTheirWay.waitBelowThenAdd (maximumFrameLatency);
    }
    else if (! framesOnTheirWay.addIfBelow (maximumFrameLatency))
    {
        // Dropped; its commands are queued all the same.
        core->frameHandedOver();
        // The finish is posted behind the queued commands, so the core sees the same handed-over
        // and finished pair as for a shown frame; framesOnTheirWay never counted this frame, so
        // nothing is taken from it.
        core->post ([c = core.get()] { c->frameFinished(); });
        return DXGI_ERROR_WAS_STILL_DRAWING;
    }

    core->frameHandedOver();
    // presentFrame, finish and frameFinished run in this order on the render thread, so the count
    // drops only after the frame was swapped or put.
    core->post ([this, interval = static_cast<int> (SyncInterval)]
    {
        presentFrame (interval);
        framesOnTheirWay.finish();
        core->frameFinished();
    });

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

    // Hands out the back buffer itself for any interface it answers, adding a reference that
    // ResizeBuffers then sees.
    return backBuffer->QueryInterface (riid, ppSurface);
}

HRESULT GLSwapChain::GetDesc (DXGI_SWAP_CHAIN_DESC* pDesc)
{
    if (pDesc == nullptr)
        return E_INVALIDARG;

    *pDesc = description;
    return S_OK;
}

// A render target view holds a ComPtr to the texture, so while one exists the count is at least 2
// and the resize is refused.
HRESULT GLSwapChain::ResizeBuffers (UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat, UINT SwapChainFlags)
{
    // Every outside reference to the back buffer must be gone, views included.
    if (backBuffer != nullptr && backBuffer->getReferenceCount() > 1)
        return DXGI_ERROR_INVALID_CALL;

    // Built and checked on a copy, so a refused resize leaves the old buffer and description in
    // place.
    auto desc = description;

    if (BufferCount != 0)
        desc.BufferCount = BufferCount;

    if (NewFormat != DXGI_FORMAT_UNKNOWN)
        desc.BufferDesc.Format = NewFormat;

    desc.Flags = SwapChainFlags;

    // A zero width or height takes the window's client size; for example Width 0 and Height 600
    // with an 800 by 450 client area give 800 by 600.
    if (Width == 0 || Height == 0)
    {
        RECT client {};

        if (GetClientRect (description.OutputWindow, &client) == FALSE)
            return DXGI_ERROR_INVALID_CALL;

        if (Width == 0)
            Width = static_cast<UINT> (client.right);

        if (Height == 0)
            Height = static_cast<UINT> (client.bottom);
    }

    desc.BufferDesc.Width = Width;
    desc.BufferDesc.Height = Height;

    if (const auto hr = checkDescription (desc); FAILED (hr))
        return hr;

    // The frames on their way keep the old buffer's names until they are shown.
    backBuffer = nullptr;
    description = desc;
    // Posted before createBuffers posts useBackBuffer, so the render thread resizes the window
    // before it switches to the new buffer.
    core->post ([this, Width, Height] { resizeWindow (Width, Height); });
    return createBuffers();
}

//==============================================================================
HRESULT GLSwapChain::openWindow()
{
    auto* display = core->getDisplay();
    const auto* visual = core->getWindowVisual();

    // Without a display or a visual, neither presentation path can work.
    if (display == nullptr || visual == nullptr)
        return DXGI_ERROR_UNSUPPORTED;

    XErrorTrap trap (display);
    const auto parent = static_cast<::Window> (getXWindowId (description.OutputWindow));

    // The parent's current size replaces each zero width or height.
    if (description.BufferDesc.Width == 0 || description.BufferDesc.Height == 0)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, parent, &attributes) == 0 || trap.syncAndCheck())
            return DXGI_ERROR_INVALID_CALL;

        if (description.BufferDesc.Width == 0)
            description.BufferDesc.Width = static_cast<UINT> (attributes.width);

        if (description.BufferDesc.Height == 0)
            description.BufferDesc.Height = static_cast<UINT> (attributes.height);
    }

    XSetWindowAttributes attributes {};
    // The child uses the device's visual, which may differ from the parent's, so it needs a
    // colormap made for that visual.
    colormap = XCreateColormap (display, parent, visual->visual, AllocNone);
    attributes.colormap = static_cast<Colormap> (colormap);
    // With no background the server does not clear the window on exposure, so the last frame stays
    // visible.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;

    // No events are selected: clicks go on to the parent window.
    window = XCreateWindow (display, parent, 0, 0, description.BufferDesc.Width, description.BufferDesc.Height, 0,
                            visual->depth, InputOutput, visual->visual,
                            CWColormap | CWBackPixmap | CWBorderPixel, &attributes);

    if (trap.syncAndCheck() || window == 0)
    {
        // Reset so that closeWindow does not destroy a window that was never made.
        window = 0;
        return DXGI_ERROR_INVALID_CALL;
    }

    XMapWindow (display, static_cast<::Window> (window));

    // The swapBuffers path draws into the window with GLX; the other path reads the texture back
    // and puts its pixels through a graphics context.
    if (core->getPresentation() == GLDeviceCore::Presentation::swapBuffers)
    {
        glxWindow = glXCreateWindow (display, core->getConfig(), static_cast<::Window> (window), nullptr);

        if (trap.syncAndCheck() || glxWindow == 0)
        {
            glxWindow = 0;
            return DXGI_ERROR_INVALID_CALL;
        }

        // The window is unusable if the core cannot make its context current on the new drawable.
        return core->makeCurrentWith (glxWindow) ? S_OK : DXGI_ERROR_INVALID_CALL;
    }

    imageContext = XCreateGC (display, static_cast<::Window> (window), 0, nullptr);
    return (trap.syncAndCheck() || imageContext == nullptr) ? DXGI_ERROR_INVALID_CALL : S_OK;
}

void GLSwapChain::closeWindow()
{
    if (readFramebuffer != 0)
        glDeleteFramebuffers (1, &readFramebuffer);

    readFramebuffer = 0;
    shownBuffer = nullptr;

    auto* display = core->getDisplay();

    if (display == nullptr)
        return;

    XErrorTrap trap (display);

    if (glxWindow != 0)
    {
        // The core lets go of the drawable before the drawable is destroyed.
        core->forgetDrawable (glxWindow);
        glXDestroyWindow (display, glxWindow);
    }

    if (imageContext != nullptr)
        XFreeGC (display, imageContext);

    // The window is destroyed before its colormap, which it still uses.
    if (window != 0)
        XDestroyWindow (display, static_cast<::Window> (window));

    if (colormap != 0)
        XFreeColormap (display, static_cast<Colormap> (colormap));
}

void GLSwapChain::useBackBuffer (std::shared_ptr<TextureNames> names, UINT width, UINT height)
{
    shownBuffer = std::move (names);
    shownWidth = width;
    shownHeight = height;

    // The putImage path reads the texture into pixels instead of a framebuffer; 800 by 600 needs
    // 1,920,000 bytes.
    if (core->getPresentation() == GLDeviceCore::Presentation::putImage)
    {
        pixels.resize (static_cast<size_t> (width) * height * 4);
        return;
    }

    // One read framebuffer is made once and then reattached to each new back buffer.
    if (readFramebuffer == 0)
        glCreateFramebuffers (1, &readFramebuffer);

    glNamedFramebufferTexture (readFramebuffer, GL_COLOR_ATTACHMENT0, shownBuffer->texture, 0);
    glNamedFramebufferReadBuffer (readFramebuffer, GL_COLOR_ATTACHMENT0);

    // A blit cannot read from an incomplete framebuffer, so the device is marked removed and the
    // next Present returns the reason.
    if (glCheckNamedFramebufferStatus (readFramebuffer, GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        core->setDeviceRemoved (E_OUTOFMEMORY);
}

void GLSwapChain::resizeWindow (UINT width, UINT height)
{
    auto* display = core->getDisplay();
    XErrorTrap trap (display);
    XResizeWindow (display, static_cast<::Window> (window), width, height);
    // The next swap goes through the shared-memory probe, because a resize gives the window a new
    // image.
    windowImageIsNew = true;

    if (trap.syncAndCheck())
        loseWindow();
}

void GLSwapChain::loseWindow()
{
    // Set on the render thread as well, so the next Present on the calling thread fails without
    // asking the server.
    windowLost = true;

    // Never current again: drawing between frames would go on asking the server about it.
    if (glxWindow != 0)
        core->forgetDrawable (glxWindow);
}

void GLSwapChain::presentFrame (int syncInterval)
{
    // A frame queued before useBackBuffer, or after the window was lost, shows nothing, yet the
    // posted command still counts it as finished.
    if (shownBuffer == nullptr || windowLost)
        return;

    auto* display = core->getDisplay();
    XErrorTrap trap (display);

    if (core->getPresentation() == GLDeviceCore::Presentation::swapBuffers)
        swapBuffers (syncInterval);
    else
        putImage();

    // Nothing else reads this connection: take the events that some drivers send for
    // their swaps, so that they do not pile up.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }

    // A server error during the frame, or swapBuffers failing to make the window current, loses
    // the window for good.
    if (trap.syncAndCheck() || windowLost)
        loseWindow();
}

void GLSwapChain::swapBuffers (int syncInterval)
{
    if (! core->makeCurrentWith (glxWindow))
    {
        windowLost = true;
        return;
    }

    // Set only when it changes; the initial -1 makes sure the first frame sets it.
    if (swapInterval != syncInterval)
    {
        swapInterval = syncInterval;
        core->setSwapInterval (glxWindow, swapInterval);
    }

    const auto width = static_cast<GLint> (shownWidth);
    const auto height = static_cast<GLint> (shownHeight);

    // The window's rows run bottom-up in OpenGL, the back buffer's top-down.
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer (GL_BACK);
    // The destination rows run from height to 0, so the blit flips the image and back buffer row 0
    // lands at the window's top.
    glBlitNamedFramebuffer (readFramebuffer, 0, 0, 0, width, height, 0, height, width, 0,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);

    // Cleared here, so only the first swap after opening or resizing goes through the probe.
    if (std::exchange (windowImageIsNew, false))
    {
        // A refusal reaches the driver's own handler, and no other probe swaps it meanwhile.
        const XErrorTrap::SharedMemoryProbe probe (core->getDisplay(), XErrorTrap::SharedMemoryProbe::Refusal::toLibrary);
        glXSwapBuffers (core->getDisplay(), glxWindow);
    }
    else
    {
        glXSwapBuffers (core->getDisplay(), glxWindow);
    }

    // The frame is on its way until the driver has finished it.
    const auto fence = glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Waits at most 2,000,000,000 nanoseconds, two seconds, and flushes so the fence can be
    // signalled; after a timeout the frame still counts as finished.
    glClientWaitSync (fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2000000000);
    glDeleteSync (fence);
}

void GLSwapChain::putImage()
{
    const auto* visual = core->getWindowVisual();
    const auto width = shownWidth;
    const auto height = shownHeight;

    if (visual == nullptr)
        return;

    // Four bytes a pixel, blue first: the 24-bit visual's pixels in the order Xlib is told.
    glGetTextureImage (shownBuffer->texture, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei> (pixels.size()), pixels.data());

    // The rows stay in client memory as they were read back: 32 bits a pixel, little-endian, width
    // * 4 bytes a row with no padding.
    XImage image {};
    image.width = static_cast<int> (width);
    image.height = static_cast<int> (height);
    image.format = ZPixmap;
    image.data = pixels.data();
    image.byte_order = LSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 32;
    image.depth = visual->depth;
    image.bytes_per_line = static_cast<int> (width * 4);
    image.bits_per_pixel = 32;
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;

    // XInitImage fills in the image's functions; XPutImage cannot run without them, so the device
    // is marked removed.
    if (XInitImage (&image) == 0)
    {
        core->setDeviceRemoved (DXGI_ERROR_UNSUPPORTED);
        return;
    }

    XPutImage (core->getDisplay(), static_cast<::Window> (window), imageContext, &image, 0, 0, 0, 0, width, height);
}

} // namespace d3d11gl
} // namespace auralumen
