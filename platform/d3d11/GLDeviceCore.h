#pragma once

// The OpenGL side of one Direct3D device: a render thread of its own, on which its OpenGL
// context is current and every OpenGL and window-system call of the device and of the
// objects made from it is made, in the order of the Direct3D calls. Shared by the device
// and everything made from it, so that objects released after the device still delete
// their OpenGL names in the right context. Internal to the Direct3D layer.
//
// Two kinds of context: the window system's (GLX on the device's own display connection,
// the default driver, presenting by swapping buffers), and Mesa's software device through
// EGL, chosen without touching the process's environment, which presents by reading the
// frame back and putting it into the window.

#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/glx.h>
#include <GL/glext.h>
#include <GL/glxext.h>

#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/FramesInFlight.h"
#include "platform/d3d11/GLRenderThread.h"

#include <atomic>
#include <memory>
#include <string>

namespace auralumen::d3d11gl
{

class GLDeviceCore
{
public:
    enum class Presentation
    {
        swapBuffers,   // GLX drawables on the device's windows
        putImage       // frames read back and put into the windows
    };

    /** Starts the render thread and makes an OpenGL 4.5 core context on it: the default
        GLX driver for D3D_DRIVER_TYPE_HARDWARE, Mesa's software device (llvmpipe) for
        D3D_DRIVER_TYPE_WARP. */
    static HRESULT create (D3D_DRIVER_TYPE driverType, std::shared_ptr<GLDeviceCore>& result);

    /** Runs the work still queued, then closes the context and ends the thread. */
    ~GLDeviceCore();

    //==============================================================================
    // Any thread

    /** Runs the task on the render thread after everything handed over before it. */
    void post (GLRenderThread::Task task)              { renderThread->post (std::move (task)); }

    /** The same, waiting for it; on the render thread it runs at once. */
    void run (const GLRenderThread::Task& task)        { renderThread->run (task); }

    /** At once on the render thread, else posted: for releasing OpenGL names. */
    void runOrPost (GLRenderThread::Task task);

    bool isRenderThread() const noexcept               { return renderThread->isCurrentThread(); }
    bool isIdle() const                                { return renderThread->isIdle(); }

    const std::string& getRendererName() const noexcept   { return rendererName; }
    Presentation getPresentation() const noexcept         { return presentation; }

    /** Frames (the commands up to a Present, shown or dropped) that the render thread has
        not finished. A client that draws faster than the device waits when this many are
        queued, as it would for a driver's full command queue, rather than letting the
        picture fall further and further behind. */
    static constexpr int maximumQueuedFrames = 4;

    /** Counts a frame that Present ends; the render thread calls frameFinished for it. */
    void frameHandedOver();
    void frameFinished();

    /** Waits while maximumQueuedFrames frames are queued. */
    void waitForRoomInQueue();

    /** A failure of work that ran after its Direct3D call had returned: the device is
        lost, and presenting reports the first reason. */
    void setDeviceRemoved (HRESULT reason) noexcept;
    HRESULT getDeviceRemovedReason() const noexcept       { return removedReason.load(); }

    /** The device object while it exists, for ID3D11DeviceChild::GetDevice; the calling
        thread's. */
    ID3D11Device* getOwner() const noexcept          { return owner; }
    void setOwner (ID3D11Device* device) noexcept    { owner = device; }

    //==============================================================================
    // Render thread only

    /** The connection for the device's windows; null when a software device has no X server. */
    Display* getDisplay() const noexcept              { return display; }

    /** The visual that windows drawn by this device must have. */
    const XVisualInfo* getWindowVisual() const noexcept   { return hasWindowVisual ? &windowVisual : nullptr; }
    GLXFBConfig getConfig() const noexcept            { return config; }

    /** Makes a GLX drawable (a swap chain's window) current with the context. */
    bool makeCurrentWith (GLXDrawable drawable);

    /** Must be called before a drawable that may be current is destroyed. */
    void forgetDrawable (GLXDrawable drawable);

    /** Sets the swap interval of a drawable where the driver offers it. */
    void setSwapInterval (GLXDrawable drawable, int interval);

private:
    GLDeviceCore() = default;

    HRESULT open (D3D_DRIVER_TYPE type);
    HRESULT openWindowSystemContext();
    HRESULT openSoftwareContext();
    void close();
    void setDefaultState();

    std::unique_ptr<GLRenderThread> renderThread;

    Display* display = nullptr;
    XVisualInfo windowVisual {};
    bool hasWindowVisual = false;
    GLXFBConfig config = nullptr;
    GLXContext context = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXDrawable currentDrawable = 0;
    void* softwareContext = nullptr;   // an EGLContext
    PFNGLXSWAPINTERVALEXTPROC swapIntervalExt = nullptr;
    PFNGLXSWAPINTERVALMESAPROC swapIntervalMesa = nullptr;

    Presentation presentation = Presentation::swapBuffers;
    std::string rendererName;
    std::atomic<HRESULT> removedReason { S_OK };

    FramesInFlight queuedFrames;
    ID3D11Device* owner = nullptr;

    GLDeviceCore (const GLDeviceCore&) = delete;
    GLDeviceCore& operator= (const GLDeviceCore&) = delete;
};

using CorePtr = std::shared_ptr<GLDeviceCore>;

/** OpenGL names that commands on the render thread may still use after the Direct3D object
    that made them is released: the object and its queued commands share them, and they
    are deleted on the render thread when the last holder lets go. Holders never keep the
    core alive, so the core (which outlives every Direct3D object) always runs the
    deletion. */
template <typename Names>
std::shared_ptr<Names> makeSharedNames (GLDeviceCore& core)
{
    return std::shared_ptr<Names> (new Names(), [c = &core] (Names* names)
    {
        c->runOrPost ([names] { delete names; });
    });
}

} // namespace auralumen::d3d11gl
