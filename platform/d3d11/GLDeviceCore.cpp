/*
 * Owns the OpenGL context behind a device and the render thread it lives on. create starts the
 * thread, opens the context on it through run, and hands back the core only on success; the
 * destructor posts close and waits for the thread to finish. WARP gets a surfaceless EGL context
 * on Mesa's software device, shared across the process, with X optional; every other driver type
 * gets a GLX 4.5 core context on an X display, with a 1 by 1 pbuffer as the drawable when no
 * window is current. Both paths set the same default GL state.
 */
#include "platform/d3d11/GLDeviceCore.h"
#include "platform/d3d11/DXGI.h"
#include "platform/x11/XErrorTrap.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <X11/Xutil.h>

#include <cstring>
#include <mutex>

namespace auralumen::d3d11gl
{

namespace
{
    // Matches whole words only in a space-separated list; e.g. a search for GLX_EXT_swap_control
    // in a list holding only GLX_EXT_swap_control_tear skips that hit because the next character
    // is an underscore, and searching goes on past it.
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

    /** Mesa's software device through EGL, initialised once and kept for the process: every
        software device shares it, and terminating it would end the others' contexts. */
    EGLDisplay getSoftwareDisplay()
    {
        // call_once makes the search run once for all threads; a failed search stays failed, so
        // EGL_NO_DISPLAY comes back for the rest of the process.
        static std::once_flag once;
        static EGLDisplay display = EGL_NO_DISPLAY;

        std::call_once (once, []
        {
            const char* clientExtensions = eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS);

            if (! hasExtension (clientExtensions, "EGL_EXT_device_enumeration")
                || ! hasExtension (clientExtensions, "EGL_EXT_platform_device"))
                return;

            auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC> (eglGetProcAddress ("eglQueryDevicesEXT"));
            auto queryDeviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC> (eglGetProcAddress ("eglQueryDeviceStringEXT"));
            auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC> (eglGetProcAddress ("eglGetPlatformDisplayEXT"));

            if (queryDevices == nullptr || queryDeviceString == nullptr || getPlatformDisplay == nullptr)
                return;

            // Up to 16 devices are asked for; any beyond those are not looked at.
            EGLDeviceEXT devices[16] {};
            EGLint count = 0;

            if (queryDevices (16, devices, &count) != EGL_TRUE)
                return;

            for (EGLint i = 0; i < count; ++i)
            {
                // Only a device listing EGL_MESA_device_software qualifies, and the first one that
                // initialises is kept.
                if (! hasExtension (queryDeviceString (devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
                    continue;

                auto candidate = getPlatformDisplay (EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                EGLint major = 0, minor = 0;

                if (candidate != EGL_NO_DISPLAY && eglInitialize (candidate, &major, &minor) == EGL_TRUE)
                {
                    display = candidate;
                    return;
                }
            }
        });

        return display;
    }
}

HRESULT GLDeviceCore::create (D3D_DRIVER_TYPE type, std::shared_ptr<GLDeviceCore>& result)
{
    std::shared_ptr<GLDeviceCore> core (new GLDeviceCore());
    core->renderThread = std::make_unique<GLRenderThread>();

    HRESULT hr = E_FAIL;
    // open runs on the render thread so the context is current there; hr is read after run
    // returns. On failure the core is dropped, and its destructor closes whatever open made before
    // failing.
    core->run ([&] { hr = core->open (type); });

    if (FAILED (hr))
        return hr;

    result = std::move (core);
    return S_OK;
}

GLDeviceCore::~GLDeviceCore()
{
    // The thread object stays while it finishes: the last tasks release names through it.
    post ([this] { close(); });
    // close runs after every task posted before it.
    renderThread->finish();
}

void GLDeviceCore::runOrPost (GLRenderThread::Task task)
{
    // On the render thread the task runs at once, inside the current task; elsewhere it is queued
    // behind earlier posts.
    if (isRenderThread())
        task();
    else
        post (std::move (task));
}

void GLDeviceCore::frameHandedOver()
{
    queuedFrames.add();
}

void GLDeviceCore::frameFinished()
{
    queuedFrames.finish();
}

void GLDeviceCore::waitForRoomInQueue()
{
    queuedFrames.waitBelow (maximumQueuedFrames);
}

void GLDeviceCore::setDeviceRemoved (HRESULT reason) noexcept
{
    // Only the first reason is kept: the exchange succeeds only while the value is still S_OK.
    auto expected = S_OK;
    removedReason.compare_exchange_strong (expected, reason);
}

HRESULT GLDeviceCore::open (D3D_DRIVER_TYPE type)
{
    // WARP takes the software path; every other driver type goes to GLX.
    if (type == D3D_DRIVER_TYPE_WARP)
        return openSoftwareContext();

    return openWindowSystemContext();
}

HRESULT GLDeviceCore::openWindowSystemContext()
{
    presentation = Presentation::swapBuffers;
    display = XErrorTrap::openDisplay();

    if (display == nullptr)
        return DXGI_ERROR_UNSUPPORTED;

    // The trap gathers X errors raised by the GLX calls so they can be checked with syncAndCheck.
    XErrorTrap trap (display);
    const int screen = DefaultScreen (display);

    // One config backs both windows and the pbuffer, so it must allow both drawable types.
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
            // Depth 24 marks a visual without alpha; if no config has one, the first config stays.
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

    if (auto* visual = glXGetVisualFromFBConfig (display, config))
    {
        // The visual is kept by value for windows made later.
        windowVisual = *visual;
        hasWindowVisual = true;
        XFree (visual);
    }

    // A 4.5 core profile, as needed by the direct-state-access and clip-control calls this layer
    // makes.
    const int contextAttributes[] = {
        GLX_CONTEXT_MAJOR_VERSION_ARB, 4,
        GLX_CONTEXT_MINOR_VERSION_ARB, 5,
        GLX_CONTEXT_PROFILE_MASK_ARB,  GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
        None
    };

    auto createContext = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC> (
        glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXCreateContextAttribsARB")));

    // Without a visual, the creation call or the profile extension, no core context can be asked
    // for.
    if (! hasWindowVisual || createContext == nullptr
        || ! hasExtension (glXQueryExtensionsString (display, screen), "GLX_ARB_create_context_profile"))
        return DXGI_ERROR_UNSUPPORTED;

    context = createContext (display, config, nullptr, True, contextAttributes);

    // Creation can fail through an X error as well as a null result, hence the sync and check.
    if (trap.syncAndCheck() || context == nullptr)
    {
        context = nullptr;
        return DXGI_ERROR_UNSUPPORTED;
    }

    // The drawable for the times no window is current.
    const int pbufferAttributes[] = { GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None };
    pbuffer = glXCreatePbuffer (display, config, pbufferAttributes);

    if (trap.syncAndCheck() || pbuffer == 0)
    {
        pbuffer = 0;
        return DXGI_ERROR_UNSUPPORTED;
    }

    // From here on the pbuffer is current whenever no window is; currentDrawable tracks which for
    // makeCurrentWith and forgetDrawable.
    if (glXMakeContextCurrent (display, pbuffer, pbuffer, context) == False)
        return DXGI_ERROR_UNSUPPORTED;

    currentDrawable = pbuffer;

    if (const auto* renderer = reinterpret_cast<const char*> (glGetString (GL_RENDERER)))
        rendererName = renderer;

    const char* glxExtensions = glXQueryExtensionsString (display, screen);

    // The EXT call sets the interval on a given drawable and is preferred; the MESA one acts on
    // the current drawable.
    if (hasExtension (glxExtensions, "GLX_EXT_swap_control"))
        swapIntervalExt = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC> (
            glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXSwapIntervalEXT")));
    else if (hasExtension (glxExtensions, "GLX_MESA_swap_control"))
        swapIntervalMesa = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC> (
            glXGetProcAddressARB (reinterpret_cast<const GLubyte*> ("glXSwapIntervalMESA")));

    setDefaultState();
    // A last sync catches X errors from anything since the previous check.
    return trap.syncAndCheck() ? DXGI_ERROR_UNSUPPORTED : S_OK;
}

HRESULT GLDeviceCore::openSoftwareContext()
{
    presentation = Presentation::putImage;
    const auto eglDisplay = getSoftwareDisplay();

    // The surfaceless extension lets the context be current with no surface, so drawing goes only
    // to framebuffer objects.
    if (eglDisplay == EGL_NO_DISPLAY || ! hasExtension (eglQueryString (eglDisplay, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")
        || eglBindAPI (EGL_OPENGL_API) != EGL_TRUE)
        return DXGI_ERROR_UNSUPPORTED;

    const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE };
    EGLConfig eglConfig = nullptr;
    EGLint configCount = 0;

    if (eglChooseConfig (eglDisplay, configAttributes, &eglConfig, 1, &configCount) != EGL_TRUE || configCount < 1)
        return DXGI_ERROR_UNSUPPORTED;

    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,       4,
        EGL_CONTEXT_MINOR_VERSION,       5,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE
    };

    auto eglContext = eglCreateContext (eglDisplay, eglConfig, EGL_NO_CONTEXT, contextAttributes);

    if (eglContext == EGL_NO_CONTEXT)
        return DXGI_ERROR_UNSUPPORTED;

    // Stored before eglMakeCurrent so close destroys the context even if making it current fails.
    softwareContext = eglContext;

    if (eglMakeCurrent (eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext) != EGL_TRUE)
        return DXGI_ERROR_UNSUPPORTED;

    if (const auto* renderer = reinterpret_cast<const char*> (glGetString (GL_RENDERER)))
        rendererName = renderer;

    // The default state is set before X is tried, since drawing needs no X display.
    setDefaultState();

    // Windows are optional for a software device: without an X server it still draws.
    display = XErrorTrap::openDisplay();

    if (display != nullptr)
    {
        XVisualInfo wanted {};
        wanted.screen = DefaultScreen (display);
        wanted.depth = 24;
        wanted.c_class = TrueColor;
        int count = 0;

        // Frames are put as four bytes a pixel, blue first: the usual 24-bit visual.
        if (auto* visuals = XGetVisualInfo (display, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count))
        {
            // The first visual with this channel layout wins; without one hasWindowVisual stays
            // false.
            for (int i = 0; i < count && ! hasWindowVisual; ++i)
            {
                if (visuals[i].red_mask == 0xff0000 && visuals[i].green_mask == 0xff00 && visuals[i].blue_mask == 0xff)
                {
                    windowVisual = visuals[i];
                    hasWindowVisual = true;
                }
            }

            XFree (visuals);
        }
    }

    // Any GL error raised while setting up fails the open.
    return glGetError() == GL_NO_ERROR ? S_OK : DXGI_ERROR_UNSUPPORTED;
}

void GLDeviceCore::setDefaultState()
{
    // Direct3D's conventions: the window origin at the top left, so that row 0 of every
    // texture is the top row and SV_Position counts down from the top; depth from 0 to 1.
    glClipControl (GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Alignment 1 lets transfers use rows whose byte length is not a multiple of 4 with no
    // padding.
    glPixelStorei (GL_PACK_ALIGNMENT, 1);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 1);
    // With depth, scissor, blending, dithering and sRGB conversion off, draws write their colours
    // unchanged.
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_BLEND);
    glDisable (GL_DITHER);
    glDisable (GL_FRAMEBUFFER_SRGB);
}

void GLDeviceCore::close()
{
    // The software display is left initialised here, since it is shared for the process; only this
    // core's context and thread binding are released.
    if (softwareContext != nullptr)
    {
        const auto eglDisplay = getSoftwareDisplay();
        eglMakeCurrent (eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext (eglDisplay, softwareContext);
        eglReleaseThread();
        softwareContext = nullptr;
    }

    if (display == nullptr)
        return;

    {
        // GLX teardown runs inside a trap so an X error there is caught before the display closes.
        XErrorTrap trap (display);

        if (context != nullptr)
        {
            glXMakeContextCurrent (display, None, None, nullptr);
            glXDestroyContext (display, context);
        }

        if (pbuffer != 0)
            glXDestroyPbuffer (display, pbuffer);
    }

    XCloseDisplay (display);
    display = nullptr;
}

// Switches drawables only when the drawable changes, and leaves currentDrawable as it was when the
// switch fails.
bool GLDeviceCore::makeCurrentWith (GLXDrawable drawable)
{
    if (context == nullptr)
        return false;

    if (currentDrawable == drawable)
        return true;

    if (glXMakeContextCurrent (display, drawable, drawable, context) == False)
        return false;

    currentDrawable = drawable;
    return true;
}

void GLDeviceCore::forgetDrawable (GLXDrawable drawable)
{
    // When the given drawable is current the context falls back to the pbuffer, so it is not left
    // on that drawable; other drawables need nothing.
    if (context != nullptr && currentDrawable == drawable)
    {
        glXMakeContextCurrent (display, pbuffer, pbuffer, context);
        currentDrawable = pbuffer;
    }
}

void GLDeviceCore::setSwapInterval (GLXDrawable drawable, int interval)
{
    // With neither extension found the call does nothing; the MESA form takes no drawable.
    if (swapIntervalExt != nullptr)
        swapIntervalExt (display, drawable, interval);
    else if (swapIntervalMesa != nullptr)
        swapIntervalMesa (static_cast<unsigned int> (interval));
}

} // namespace auralumen::d3d11gl
