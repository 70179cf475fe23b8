#include "platform/d3d11/GLDeviceCore.h"
#include "platform/d3d11/DXGI.h"
#include "platform/x11/XErrorTrap.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace auralumen::d3d11gl
{

namespace
{
    // Sets an environment variable for the duration of a scope and restores it after.
    // Mesa reads its driver choice from the environment when a display connection first
    // meets GLX, so the software driver is chosen for one connection only.
    class ScopedEnvironmentVariable
    {
    public:
        ScopedEnvironmentVariable (const char* variableName, const char* value)
            : name (variableName)
        {
            if (const auto* old = std::getenv (name))
                previous = std::string (old);

            setenv (name, value, 1);
        }

        ~ScopedEnvironmentVariable()
        {
            if (previous.has_value())
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

    private:
        const char* name;
        std::optional<std::string> previous;
    };

    bool hasExtension (const char* extensions, const char* name)
    {
        if (extensions == nullptr)
            return false;

        const auto length = std::strlen (name);

        for (const char* p = extensions; (p = std::strstr (p, name)) != nullptr; p += length)
        {
            const bool startsWord = p == extensions || p[-1] == ' ';
            const bool endsWord = p[length] == ' ' || p[length] == 0;

            if (startsWord && endsWord)
                return true;
        }

        return false;
    }
}

HRESULT GLDeviceCore::create (D3D_DRIVER_TYPE type, std::shared_ptr<GLDeviceCore>& result)
{
    std::shared_ptr<GLDeviceCore> core (new GLDeviceCore());
    HRESULT hr;

    if (type == D3D_DRIVER_TYPE_WARP)
    {
        ScopedEnvironmentVariable software ("LIBGL_ALWAYS_SOFTWARE", "1");
        ScopedEnvironmentVariable gallium ("GALLIUM_DRIVER", "llvmpipe");
        ScopedEnvironmentVariable vendor ("__GLX_VENDOR_LIBRARY_NAME", "mesa");
        hr = core->open (type);
    }
    else
    {
        hr = core->open (type);
    }

    if (FAILED (hr))
        return hr;

    result = std::move (core);
    return S_OK;
}

HRESULT GLDeviceCore::open (D3D_DRIVER_TYPE type)
{
    driverType = type;
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return DXGI_ERROR_UNSUPPORTED;

    XErrorTrap trap (display);
    const int screen = DefaultScreen (display);

    const int configAttributes[] = {
        GLX_X_RENDERABLE,  True,
        GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
        GLX_RENDER_TYPE,   GLX_RGBA_BIT,
        GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
        GLX_RED_SIZE,      8,
        GLX_GREEN_SIZE,    8,
        GLX_BLUE_SIZE,     8,
        GLX_DOUBLEBUFFER,  True,
        None
    };

    int configCount = 0;
    auto* configs = glXChooseFBConfig (display, screen, configAttributes, &configCount);

    if (configs == nullptr || configCount == 0)
    {
        if (configs != nullptr)
            XFree (configs);

        return DXGI_ERROR_UNSUPPORTED;
    }

    // Prefer an opaque 24-bit visual: a window with alpha would be blended by a compositor.
    config = configs[0];

    for (int i = 0; i < configCount; ++i)
    {
        if (auto* visual = glXGetVisualFromFBConfig (display, configs[i]))
        {
            const bool opaque = visual->depth == 24;
            XFree (visual);

            if (opaque)
            {
                config = configs[i];
                break;
            }
        }
    }

    XFree (configs);

    const int contextAttributes[] = {
        GLX_CONTEXT_MAJOR_VERSION_ARB, 4,
        GLX_CONTEXT_MINOR_VERSION_ARB, 5,
        GLX_CONTEXT_PROFILE_MASK_ARB,  GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
        None
    };

    auto createContext = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC> (
        glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXCreateContextAttribsARB")));

    if (createContext == nullptr
        || ! hasExtension (glXQueryExtensionsString (display, screen), "GLX_ARB_create_context_profile"))
        return DXGI_ERROR_UNSUPPORTED;

    context = createContext (display, config, nullptr, True, contextAttributes);

    if (trap.syncAndCheck() || context == nullptr)
    {
        context = nullptr;
        return DXGI_ERROR_UNSUPPORTED;
    }

    const int pbufferAttributes[] = { GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None };
    pbuffer = glXCreatePbuffer (display, config, pbufferAttributes);

    if (trap.syncAndCheck() || pbuffer == 0)
    {
        pbuffer = 0;
        return DXGI_ERROR_UNSUPPORTED;
    }

    if (glXMakeContextCurrent (display, pbuffer, pbuffer, context) == False)
        return DXGI_ERROR_UNSUPPORTED;

    if (const auto* renderer = reinterpret_cast<const char*> (glGetString (GL_RENDERER)))
        rendererName = renderer;

    const char* glxExtensions = glXQueryExtensionsString (display, screen);

    if (hasExtension (glxExtensions, "GLX_EXT_swap_control"))
        swapIntervalExt = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC> (
            glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXSwapIntervalEXT")));
    else if (hasExtension (glxExtensions, "GLX_MESA_swap_control"))
        swapIntervalMesa = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC> (
            glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXSwapIntervalMESA")));

    setDefaultState();
    return trap.syncAndCheck() ? DXGI_ERROR_UNSUPPORTED : S_OK;
}

void GLDeviceCore::setDefaultState()
{
    // Direct3D's conventions: the window origin at the top left, so that row 0 of every
    // texture is the top row and SV_Position counts down from the top; depth from 0 to 1.
    glClipControl (GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glPixelStorei (GL_PACK_ALIGNMENT, 1);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_BLEND);
    glDisable (GL_DITHER);
    glDisable (GL_FRAMEBUFFER_SRGB);
}

GLDeviceCore::~GLDeviceCore()
{
    if (display == nullptr)
        return;

    {
        XErrorTrap trap (display);

        if (context != nullptr)
        {
            if (glXGetCurrentContext() == context)
                glXMakeContextCurrent (display, None, None, nullptr);

            glXDestroyContext (display, context);
        }

        if (pbuffer != 0)
            glXDestroyPbuffer (display, pbuffer);
    }

    XCloseDisplay (display);
}

bool GLDeviceCore::makeCurrent()
{
    if (context == nullptr)
        return false;

    if (glXGetCurrentContext() == context)
        return true;

    const auto drawable = preferredDrawable != 0 ? preferredDrawable : pbuffer;
    return glXMakeContextCurrent (display, drawable, drawable, context) != False;
}

bool GLDeviceCore::makeCurrentWith (GLXDrawable drawable)
{
    if (context == nullptr)
        return false;

    preferredDrawable = drawable;

    if (glXGetCurrentContext() == context && glXGetCurrentDrawable() == drawable)
        return true;

    return glXMakeContextCurrent (display, drawable, drawable, context) != False;
}

void GLDeviceCore::forgetDrawable (GLXDrawable drawable)
{
    if (preferredDrawable == drawable)
        preferredDrawable = 0;

    if (context != nullptr && glXGetCurrentContext() == context && glXGetCurrentDrawable() == drawable)
        glXMakeContextCurrent (display, pbuffer, pbuffer, context);
}

void GLDeviceCore::setSwapInterval (GLXDrawable drawable, int interval)
{
    if (swapIntervalExt != nullptr)
        swapIntervalExt (display, drawable, interval);
    else if (swapIntervalMesa != nullptr)
        swapIntervalMesa (static_cast<unsigned int> (interval));
}

} // namespace auralumen::d3d11gl
