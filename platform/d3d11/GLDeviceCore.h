#pragma once

// The OpenGL side of one Direct3D device: its own display connection, GLX context and a
// small off-screen drawable for the times no window is current. Shared by the device and
// everything made from it, so that objects released after the device still delete their
// OpenGL names in the right context. Internal to the Direct3D layer.

#define GL_GLEXT_PROTOTYPES 1
#define GLX_GLXEXT_PROTOTYPES 1
#include <GL/glx.h>
#include <GL/glext.h>
#include <GL/glxext.h>

#include "platform/d3d11/D3D11.h"

#include <memory>
#include <string>

namespace auralumen::d3d11gl
{

class GLDeviceCore
{
public:
    /** Opens a display connection and makes an OpenGL 4.5 core context on it: the default
        driver for D3D_DRIVER_TYPE_HARDWARE, Mesa's llvmpipe for D3D_DRIVER_TYPE_WARP. */
    static HRESULT create (D3D_DRIVER_TYPE driverType, std::shared_ptr<GLDeviceCore>& result);

    ~GLDeviceCore();

    /** Makes the context current on this thread, keeping the current drawable when the
        context already is. */
    bool makeCurrent();

    /** Makes the context current with a given drawable (a swap chain's window). */
    bool makeCurrentWith (GLXDrawable drawable);

    /** Must be called before a drawable that may be current is destroyed. */
    void forgetDrawable (GLXDrawable drawable);

    Display* getDisplay() const noexcept              { return display; }
    GLXFBConfig getConfig() const noexcept            { return config; }
    const std::string& getRendererName() const noexcept   { return rendererName; }
    D3D_DRIVER_TYPE getDriverType() const noexcept    { return driverType; }

    /** The device object while it exists, for ID3D11DeviceChild::GetDevice. */
    ID3D11Device* getOwner() const noexcept          { return owner; }
    void setOwner (ID3D11Device* device) noexcept    { owner = device; }

    /** Sets the swap interval of a drawable where the driver offers it. */
    void setSwapInterval (GLXDrawable drawable, int interval);

private:
    GLDeviceCore() = default;

    HRESULT open (D3D_DRIVER_TYPE type);
    void setDefaultState();

    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXContext context = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXDrawable preferredDrawable = 0;
    D3D_DRIVER_TYPE driverType = D3D_DRIVER_TYPE_UNKNOWN;
    std::string rendererName;
    ID3D11Device* owner = nullptr;
    PFNGLXSWAPINTERVALEXTPROC swapIntervalExt = nullptr;
    PFNGLXSWAPINTERVALMESAPROC swapIntervalMesa = nullptr;

    GLDeviceCore (const GLDeviceCore&) = delete;
    GLDeviceCore& operator= (const GLDeviceCore&) = delete;
};

using CorePtr = std::shared_ptr<GLDeviceCore>;

} // namespace auralumen::d3d11gl
