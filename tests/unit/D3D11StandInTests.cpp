/*
 * Checks what the Direct3D 11 and DXGI calls used by the program return and draw on an X11
 * display. It covers creating devices and swap chains, falling back to the software adapter,
 * refusing bad arguments, drawing, presenting, resizing, reference counts, and behaviour after the
 * window or device goes away. Most tests build a TestWindow, a SwapChainDevice and a TestPipeline,
 * draw a full-screen gradient, read the back buffer with readTexture and compare it with
 * expectedGradient to within 2 levels. The present tests read the window's own pixels from the X
 * server through Xlib and the Composite extension instead. The fixture resets the D3D11TestHooks
 * switches after each test so an injected failure reaches no later test.
 */
#include "D3DTestSupport.h"

#include "platform/d3d11/D3D11TestHooks.h"
#include "render/ProceduralShaderSource.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace auralumen;
using namespace auralumen::d3dtest;

namespace
{
// Walks from the device to its DXGI device, then to the adapter, then to the adapter's
// description. If any step fails it returns an empty string, so a test expecting a name such as
// "llvmpipe" fails on the search instead of crashing.
std::wstring getAdapterDescription (ID3D11Device* device)
{
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc {};

    // The || chain stops at the first failure, so no later call is made through a null pointer.
    if (FAILED (device->QueryInterface (IID_IDXGIDevice, reinterpret_cast<void**> (dxgiDevice.GetAddressOf())))
        || FAILED (dxgiDevice->GetAdapter (adapter.GetAddressOf())) || FAILED (adapter->GetDesc (&desc)))
        return {};

    return desc.Description;
}

/** Keeps a window's contents off-screen while it lives, so that they can be read back
    whatever other windows (of tests running beside this one) cover it. */
struct OffScreenWindow
{
    // Opens its own X connection and redirects the window with CompositeRedirectAutomatic, so the
    // server keeps the window's contents in off-screen storage that can be read back whatever
    // covers it. XSync makes the redirect take effect before anything is drawn. Without a display,
    // nothing is done and grabWindow returns an empty image.
    explicit OffScreenWindow (HWND w) : display (XOpenDisplay (nullptr)), window (static_cast<::Window> (getXWindowId (w)))
    {
        if (display != nullptr)
        {
            XCompositeRedirectWindow (display, window, CompositeRedirectAutomatic);
            XSync (display, False);
        }
    }

    // Closes only the connection this object opened; the window itself belongs to its TestWindow.
    ~OffScreenWindow()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Null when no X display could be opened; grabWindow checks this before use.
    Display* display;
    ::Window window;
};

/** A window's pixels as the X server holds them, 0xRRGGBB, rows from the top. */
struct WindowImage
{
    // A width of 0 means nothing was grabbed; callers test the width before reading pixels.
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;

    // Row-major with no bounds check: x must be below width and y below height. For example, in a
    // 64-wide image, (0, 47) reads index 47 × 64 = 3008.
    unsigned long at (int x, int y) const   { return pixels[static_cast<size_t> (y * width + x)]; }
    // Green is bits 8–15 of 0xRRGGBB, red is bits 16–23: 0x12AB34 gives green 0xAB (171) and red
    // 0x12 (18).
    static int green (unsigned long pixel)  { return static_cast<int> ((pixel >> 8) & 0xff); }
    static int red (unsigned long pixel)    { return static_cast<int> ((pixel >> 16) & 0xff); }
};

// Syncs first so that requests already sent reach the server before the read. Then it copies the
// area into a row-major vector.
WindowImage grabWindow (const OffScreenWindow& offScreen, int width, int height)
{
    WindowImage image;
    auto* display = offScreen.display;

    if (display == nullptr)
        return image;

    XSync (display, False);

    if (auto* xImage = XGetImage (display, offScreen.window, 0, 0,
                                  static_cast<unsigned int> (width), static_cast<unsigned int> (height),
                                  AllPlanes, ZPixmap))
    {
        image.width = width;
        image.height = height;

        // XGetPixel hides the image's byte layout. The mask keeps only the 24 colour bits, so
        // pixels compare as 0xRRGGBB whatever the window's depth.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.pixels.push_back (XGetPixel (xImage, x, y) & 0xffffff);

        // XGetImage allocates the image; it is destroyed once the pixels are copied out.
        XDestroyImage (xImage);
    }

    return image;
}

/** How many windows the server holds inside a window. */
int countChildWindows (HWND window)
{
    // Uses a connection of its own and returns -1 when there is no display or XQueryTree fails, so
    // a test expecting 0 or 1 children fails visibly.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return -1;

    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const auto found = XQueryTree (display, static_cast<::Window> (getXWindowId (window)), &root, &parent, &children, &count);

    // XQueryTree allocates the child list, which must be freed even though only the count is used.
    if (children != nullptr)
        XFree (children);

    XCloseDisplay (display);
    return found != 0 ? static_cast<int> (count) : -1;
}

// As many frames as a swap chain lets be on their way at once.
constexpr int framesOnTheirWayAtOnce = 3;

class D3D11StandIn : public ::testing::Test
{
protected:
    // Every test here makes windows, so a display is required before any test body runs.
    void SetUp() override
    {
        requireDisplay();
    }

    // Runs even after a failed ASSERT. This keeps a forced hardware failure or an injected Present
    // result from reaching the next test.
    void TearDown() override
    {
        D3D11TestHooks::setHardwareDriverFails (false);
        D3D11TestHooks::setNextPresentResult (S_OK);
    }

    /** Back buffer and view of a swap chain, as the renderer's render target. */
    struct RenderTarget
    {
        // While this reference, the view or a binding to the back buffer is held, ResizeBuffers
        // refuses to resize (see ResizeBuffersWaitsForTheBackBufferToBeReleased).
        ComPtr<ID3D11Texture2D> backBuffer;
        ComPtr<ID3D11RenderTargetView> view;
    };

    // Takes buffer 0 of the swap chain and a view with no description, so the view uses the
    // texture's own format. It uses EXPECT, so on failure the returned members may be null.
    static RenderTarget makeRenderTarget (SwapChainDevice& d3d)
    {
        RenderTarget target;
        EXPECT_EQ (d3d.swapChain->GetBuffer (0, IID_ID3D11Texture2D, reinterpret_cast<void**> (target.backBuffer.GetAddressOf())), S_OK);
        EXPECT_EQ (d3d.device->CreateRenderTargetView (target.backBuffer.Get(), nullptr, target.view.GetAddressOf()), S_OK);
        return target;
    }

    /** A device and swap chain on a window with the test pipeline and the back buffer's view. */
    struct Drawing
    {
        SwapChainDevice d3d;
        TestPipeline pipeline;
        RenderTarget target;
    };

    // An ASSERT inside a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The order matters: the pipeline needs the
    // device, and the target needs the swap chain.
    static void startDrawing (Drawing& drawing, D3D_DRIVER_TYPE driverType, HWND window, UINT width, UINT height)
    {
        ASSERT_EQ (drawing.d3d.create (driverType, window, width, height), S_OK);
        ASSERT_TRUE (drawing.pipeline.create (drawing.d3d.device.Get()));
        drawing.target = makeRenderTarget (drawing.d3d);
    }

    // Samples the four corners and one inside point. Red follows x and green follows y through
    // expectedGradient. Blue is the value given to draw, scaled to 0–255: for example, 0.25 gives
    // 63.75, so 62–65 passes. Alpha must be fully opaque.
    static void expectGradient (const Pixels& pixels, float blue)
    {
        // Guards the width - 1 and height - 1 below. With unsigned 0 they would wrap, and at()
        // would read far outside the pixels.
        ASSERT_GT (pixels.width, 0u);

        for (auto [x, y] : { std::pair<UINT, UINT> { 0, 0 }, { pixels.width - 1, 0 }, { 0, pixels.height - 1 },
                             { pixels.width / 2, pixels.height / 3 }, { pixels.width - 1, pixels.height - 1 } })
        {
            const auto* p = pixels.at (x, y);
            EXPECT_NEAR (p[0], expectedGradient (x, pixels.width), 2) << "red at " << x << "," << y;
            EXPECT_NEAR (p[1], expectedGradient (y, pixels.height), 2) << "green at " << x << "," << y;
            EXPECT_NEAR (p[2], blue * 255.0f, 2) << "blue at " << x << "," << y;
            EXPECT_EQ (p[3], 255);
        }
    }
};
}

// The description read back from the swap chain must match the size, window, format and buffer
// count that SwapChainDevice::create asked for.
TEST_F (D3D11StandIn, CreatesDeviceAndSwapChainOnAWindowAndNamesTheAdapter)
{
    TestWindow window (96, 64);
    ASSERT_NE (window.handle, nullptr);

    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 96, 64), S_OK);
    ASSERT_NE (d3d.device, nullptr);
    ASSERT_NE (d3d.context, nullptr);
    ASSERT_NE (d3d.swapChain, nullptr);
    EXPECT_EQ (d3d.featureLevel, D3D_FEATURE_LEVEL_11_1);
    EXPECT_FALSE (getAdapterDescription (d3d.device.Get()).empty());

    DXGI_SWAP_CHAIN_DESC desc {};
    ASSERT_EQ (d3d.swapChain->GetDesc (&desc), S_OK);
    EXPECT_EQ (desc.BufferDesc.Width, 96u);
    EXPECT_EQ (desc.BufferDesc.Height, 64u);
    EXPECT_EQ (desc.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ (desc.BufferCount, 2u);
    EXPECT_EQ (desc.OutputWindow, window.handle);
}

TEST_F (D3D11StandIn, FallsBackToTheSoftwareAdapterWhenTheHardwareDriverFails)
{
    TestWindow window (64, 48);
    // The hook makes the hardware driver fail; TearDown switches it off again.
    D3D11TestHooks::setHardwareDriverFails (true);

    SwapChainDevice hardware;
    // A failed creation must leave every out pointer null, not a half-made device.
    EXPECT_EQ (hardware.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 64, 48), DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ (hardware.device, nullptr);
    EXPECT_EQ (hardware.swapChain, nullptr);
    EXPECT_EQ (hardware.context, nullptr);

    // The software adapter reports itself as llvmpipe, and the rest of this test shows it renders
    // the same gradient.
    SwapChainDevice warp;
    ASSERT_EQ (warp.create (D3D_DRIVER_TYPE_WARP, window.handle, 64, 48), S_OK);
    const auto adapter = getAdapterDescription (warp.device.Get());
    EXPECT_NE (adapter.find (L"llvmpipe"), std::wstring::npos);

    // The software device draws like any other.
    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (warp.device.Get()));
    auto target = makeRenderTarget (warp);
    pipeline.draw (warp.context.Get(), target.view.Get(), 64, 48, 0.5f);
    expectGradient (readTexture (warp.device.Get(), warp.context.Get(), target.backBuffer.Get()), 0.5f);
}

// A watcher thread polls the three variables for as long as devices are being created. It compares
// the pointers getenv returns against those read at the start. A change that is undone before the
// end is caught only if the watcher samples while it lasts, which is why creation is repeated
// three times.
TEST_F (D3D11StandIn, TheSoftwareDeviceLeavesTheProcessEnvironmentAlone)
{
    // Other threads read the environment at any moment (decoders, the audio device, the
    // drivers of other devices), and changing it under them is not safe: the software
    // driver is chosen without setting variables, even for a moment.
    const char* const names[] = { "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "__GLX_VENDOR_LIBRARY_NAME" };
    const char* before[3] = {};

    for (size_t i = 0; i < 3; ++i)
        before[i] = std::getenv (names[i]);

    // Both flags are shared between the watcher and the test thread, so they are atomic.
    std::atomic<bool> creating { true }, changed { false };
    std::thread watcher ([&]
    {
        while (creating)
            for (size_t i = 0; i < 3; ++i)
                if (std::getenv (names[i]) != before[i])
                    changed = true;
    });

    TestWindow window (32, 32);

    for (int i = 0; i < 3; ++i)
    {
        SwapChainDevice warp;
        EXPECT_EQ (warp.create (D3D_DRIVER_TYPE_WARP, window.handle, 32, 32), S_OK);
        EXPECT_NE (getAdapterDescription (warp.device.Get()).find (L"llvmpipe"), std::wstring::npos);
    }

    creating = false;
    watcher.join();
    EXPECT_FALSE (changed);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (std::getenv (names[i]), before[i]) << names[i];
}

TEST_F (D3D11StandIn, RefusesInvalidCreationArguments)
{
    TestWindow window (32, 32);
    // Made and then destroyed at once, so the handle names a window that no longer exists.
    HWND destroyedWindow = CreateWindowExW (0, L"STATIC", L"gone", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow (destroyedWindow);

    struct Case
    {
        const char* name;
        std::function<void (DXGI_SWAP_CHAIN_DESC&, D3D_DRIVER_TYPE&, UINT&, std::vector<D3D_FEATURE_LEVEL>&)> change;
        HRESULT expected;
    };

    // Each case changes exactly one thing in an otherwise valid creation, so the expected error
    // can only come from that change.
    const Case cases[] = {
        { "no window",           [] (auto& d, auto&, auto&, auto&) { d.OutputWindow = nullptr; },                  DXGI_ERROR_INVALID_CALL },
        { "window gone",         [&] (auto& d, auto&, auto&, auto&) { d.OutputWindow = destroyedWindow; },         DXGI_ERROR_INVALID_CALL },
        { "unknown format",      [] (auto& d, auto&, auto&, auto&) { d.BufferDesc.Format = DXGI_FORMAT_UNKNOWN; }, DXGI_ERROR_INVALID_CALL },
        { "multisampled",        [] (auto& d, auto&, auto&, auto&) { d.SampleDesc.Count = 4; },                    DXGI_ERROR_INVALID_CALL },
        { "not a render target", [] (auto& d, auto&, auto&, auto&) { d.BufferUsage = DXGI_USAGE_SHADER_INPUT; },   DXGI_ERROR_INVALID_CALL },
        { "full screen",         [] (auto& d, auto&, auto&, auto&) { d.Windowed = FALSE; },                        DXGI_ERROR_INVALID_CALL },
        { "wrong SDK version",   [] (auto&, auto&, auto& sdk, auto&) { sdk = 6; },                                 E_INVALIDARG },
        { "reference driver",    [] (auto&, auto& type, auto&, auto&) { type = D3D_DRIVER_TYPE_REFERENCE; },       DXGI_ERROR_UNSUPPORTED },
        { "only level 12_0",     [] (auto&, auto&, auto&, auto& levels) { levels = { D3D_FEATURE_LEVEL_12_0 }; },  DXGI_ERROR_UNSUPPORTED },
        { "unknown level",       [] (auto&, auto&, auto&, auto& levels) { levels = { static_cast<D3D_FEATURE_LEVEL> (0x1234) }; }, E_INVALIDARG },
    };

    for (const auto& c : cases)
    {
        // Every case starts again from the valid description, driver type, SDK version and feature
        // levels.
        auto desc = makeSwapChainDescription (window.handle, 32, 32);
        auto driverType = D3D_DRIVER_TYPE_HARDWARE;
        UINT sdkVersion = D3D11_SDK_VERSION;
        std::vector<D3D_FEATURE_LEVEL> levels (std::begin (rendererFeatureLevels), std::end (rendererFeatureLevels));
        c.change (desc, driverType, sdkVersion, levels);

        ComPtr<IDXGISwapChain> swapChain;
        ComPtr<ID3D11Device> device;
        ComPtr<ID3D11DeviceContext> context;
        const auto hr = D3D11CreateDeviceAndSwapChain (nullptr, driverType, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                                       levels.data(), static_cast<UINT> (levels.size()), sdkVersion, &desc,
                                                       swapChain.GetAddressOf(), device.GetAddressOf(), nullptr,
                                                       context.GetAddressOf());
        // Besides the error code, a refused creation must hand back no device and no swap chain.
        EXPECT_EQ (hr, c.expected) << c.name;
        EXPECT_EQ (device, nullptr) << c.name;
        EXPECT_EQ (swapChain, nullptr) << c.name;
    }
}

TEST_F (D3D11StandIn, DrawsTheFullScreenTriangleWithRowZeroAtTheTop)
{
    TestWindow window (80, 60);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 80, 60), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get()));
    auto target = makeRenderTarget (d3d);

    // Two frames: each constant-buffer update reaches the pixel shader.
    pipeline.draw (d3d.context.Get(), target.view.Get(), 80, 60, 0.25f);
    expectGradient (readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get()), 0.25f);

    pipeline.draw (d3d.context.Get(), target.view.Get(), 80, 60, 0.75f);
    expectGradient (readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get()), 0.75f);
}

TEST_F (D3D11StandIn, PixelPositionsCountFromTheTopLeft)
{
    TestWindow window (64, 40);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 64, 40), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get(), "vertexMain", "pixelPosition"));
    auto target = makeRenderTarget (d3d);
    pipeline.draw (d3d.context.Get(), target.view.Get(), 64, 40, 0.0f);
    const auto pixels = readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get());
    ASSERT_EQ (pixels.width, 64u);

    // The four points cover both top corners, the bottom-left corner and one inside point, so a
    // flip on either axis would break the gradient.
    for (auto [x, y] : { std::pair<UINT, UINT> { 0, 0 }, { 63, 0 }, { 0, 39 }, { 40, 25 } })
    {
        const auto* p = pixels.at (x, y);
        EXPECT_NEAR (p[0], expectedGradient (x, 64), 2) << x << "," << y;
        EXPECT_NEAR (p[1], expectedGradient (y, 40), 2) << x << "," << y;
        EXPECT_NEAR (p[2], p[1], 2) << "SV_Position and uv agree at " << x << "," << y;
    }
}

TEST_F (D3D11StandIn, ViewportsArePlacedFromTheTopLeft)
{
    TestWindow window (64, 64);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 64, 64), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get()));
    auto target = makeRenderTarget (d3d);

    // A viewport with top-left y = 32 and height 32 covers rows 32–63. Row 31 must keep the clear
    // colour (blue 0) while row 32 is drawn. The green gradient restarts inside the viewport, so
    // row 32 expects expectedGradient (0, 32) and row 63 expects expectedGradient (31, 32).
    const D3D11_VIEWPORT lowerHalf { 0.0f, 32.0f, 64.0f, 32.0f, 0.0f, 1.0f };
    pipeline.draw (d3d.context.Get(), target.view.Get(), 64, 64, 1.0f, &lowerHalf);
    const auto pixels = readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get());

    EXPECT_EQ (pixels.at (10, 10)[2], 0) << "the upper half keeps the clear colour";
    EXPECT_EQ (pixels.at (10, 31)[2], 0);
    EXPECT_EQ (pixels.at (10, 32)[2], 255) << "the lower half is drawn";
    EXPECT_NEAR (pixels.at (10, 32)[1], expectedGradient (0, 32), 2);
    EXPECT_NEAR (pixels.at (10, 63)[1], expectedGradient (31, 32), 2);
}

TEST_F (D3D11StandIn, CullsCounterClockwiseTrianglesByDefault)
{
    TestWindow window (32, 32);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 32, 32), S_OK);

    TestPipeline reversed;
    // vertexReversed emits the triangle with the opposite winding. With no rasterizer state set,
    // the default culls it, so blue stays 0 although the draw asked for 1.0.
    ASSERT_TRUE (reversed.create (d3d.device.Get(), "vertexReversed", "pixelMain"));
    auto target = makeRenderTarget (d3d);
    reversed.draw (d3d.context.Get(), target.view.Get(), 32, 32, 1.0f);

    const auto pixels = readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get());
    EXPECT_EQ (pixels.at (5, 5)[2], 0);
    EXPECT_EQ (pixels.at (20, 20)[2], 0);
}

TEST_F (D3D11StandIn, VertexAndPixelStagesHaveTheirOwnConstantBufferSlots)
{
    TestWindow window (16, 16);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 16, 16), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get()));
    auto target = makeRenderTarget (d3d);

    // A second buffer in the vertex stage's slot 0 must not reach the pixel shader.
    ComPtr<ID3D11Buffer> vertexConstants;
    // A constant buffer of the same type as the pipeline's, bound only to the vertex stage. The
    // gradient with blue 0.5 shows the pixel stage still reads the pipeline's own buffer.
    const TestConstants vertexValues { { 1.0f, 1.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 0.0f, 0.0f } };
    const D3D11_SUBRESOURCE_DATA initial { &vertexValues, 0, 0 };
    // An immutable buffer must be given its contents at creation, hence the initial data.
    D3D11_BUFFER_DESC desc { sizeof (TestConstants), D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };
    ASSERT_EQ (d3d.device->CreateBuffer (&desc, &initial, vertexConstants.GetAddressOf()), S_OK);
    d3d.context->VSSetConstantBuffers (0, 1, vertexConstants.GetAddressOf());

    pipeline.draw (d3d.context.Get(), target.view.Get(), 16, 16, 0.5f);
    expectGradient (readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get()), 0.5f);
}

TEST_F (D3D11StandIn, PresentShowsTheFrameUprightInTheWindow)
{
    // The window-system driver swaps buffers; the software device puts its frames.
    for (const auto driverType : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
    {
        TestWindow window (64, 48);
        // Declared before the drawing, so it is destroyed after the swap chain is released and
        // before the window it redirects.
        OffScreenWindow offScreen (window.handle);
        Drawing drawing;
        ASSERT_NO_FATAL_FAILURE (startDrawing (drawing, driverType, window.handle, 64, 48));
        drawing.pipeline.draw (drawing.d3d.context.Get(), drawing.target.view.Get(), 64, 48, 0.0f);

        // Without waiting, Present may report that the device is still drawing; it is retried
        // until it reports something else.
        auto hr = drawing.d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT);

        while (hr == DXGI_ERROR_WAS_STILL_DRAWING)
            hr = drawing.d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT);

        ASSERT_EQ (hr, S_OK);

        // Present hands the frame over: it reaches the window once the device has drawn it.
        WindowImage image;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        // Polls the window until the bottom-left pixel shows any green, or for 10 seconds. The
        // checks below compare the top and bottom rows with the gradient, so a frame shown upside
        // down fails. The red check at x = 63 covers the horizontal direction.
        do
            image = grabWindow (offScreen, 64, 48);
        while (image.width == 64 && WindowImage::green (image.at (0, 47)) == 0 && std::chrono::steady_clock::now() < giveUp);

        // A grab that failed ends the loop with width 0, and this assertion catches it.
        ASSERT_EQ (image.width, 64);
        EXPECT_NEAR (WindowImage::green (image.at (0, 0)), expectedGradient (0, 48), 2) << driverType;
        EXPECT_NEAR (WindowImage::green (image.at (0, 47)), expectedGradient (47, 48), 2) << driverType;
        EXPECT_NEAR (WindowImage::red (image.at (63, 20)), expectedGradient (63, 64), 2) << driverType;
    }
}

TEST_F (D3D11StandIn, FramesOnTheirWayNeitherOutliveTheSwapChainNorOutlastTheirWindow)
{
    // A swap chain with as many frames on their way as it takes.
    auto startFrames = [] (Drawing& drawing, D3D_DRIVER_TYPE driverType, HWND window)
    {
        ASSERT_NO_FATAL_FAILURE (startDrawing (drawing, driverType, window, 320, 180));

        for (int frame = 0; frame < framesOnTheirWayAtOnce; ++frame)
        {
            drawing.pipeline.draw (drawing.d3d.context.Get(), drawing.target.view.Get(), 320, 180, 0.5f);
            EXPECT_EQ (drawing.d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), S_OK) << driverType;
        }
    };

    for (const auto driverType : { D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP })
    {
        // Released while frames are still being drawn: the swap chain's window goes with it.
        auto window = std::make_unique<TestWindow> (320, 180);
        {
            // The swap chain adds one child window to the TestWindow. Releasing the Drawing at the
            // end of this scope must remove it even while frames are still pending.
            Drawing released;
            ASSERT_NO_FATAL_FAILURE (startFrames (released, driverType, window->handle));
            EXPECT_EQ (countChildWindows (window->handle), 1) << driverType;
        }

        EXPECT_EQ (countChildWindows (window->handle), 0) << driverType;

        // The window destroyed while frames are being drawn into it: the next Present fails,
        // the device goes on drawing, and releasing everything afterwards is safe.
        Drawing orphaned;
        ASSERT_NO_FATAL_FAILURE (startFrames (orphaned, driverType, window->handle));
        // The window is destroyed while frames are pending. Present must then fail with a real
        // error and not WAS_STILL_DRAWING, which would keep a retry loop like the one in the
        // upright-frame test spinning.
        window.reset();
        const auto hr = orphaned.d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT);
        EXPECT_TRUE (FAILED (hr)) << driverType;
        EXPECT_NE (hr, DXGI_ERROR_WAS_STILL_DRAWING) << driverType;

        auto& d3d = orphaned.d3d;
        // After the failed Present the device still draws and reads back. The Drawing is released
        // at the end of the iteration, after its window is gone.
        orphaned.pipeline.draw (d3d.context.Get(), orphaned.target.view.Get(), 320, 180, 0.25f);
        expectGradient (readTexture (d3d.device.Get(), d3d.context.Get(), orphaned.target.backBuffer.Get()), 0.25f);
    }
}

TEST_F (D3D11StandIn, PresentPassesOnAStillDrawingQueueOnce)
{
    TestWindow window (16, 16);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 16, 16), S_OK);

    // The hook makes only the next Present report WAS_STILL_DRAWING. The call after it succeeds,
    // and a sync interval of 5 is refused.
    D3D11TestHooks::setNextPresentResult (DXGI_ERROR_WAS_STILL_DRAWING);
    EXPECT_EQ (d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), DXGI_ERROR_WAS_STILL_DRAWING);
    EXPECT_EQ (d3d.swapChain->Present (0, 0), S_OK);
    EXPECT_EQ (d3d.swapChain->Present (5, 0), DXGI_ERROR_INVALID_CALL);
}

TEST_F (D3D11StandIn, ResizeBuffersWaitsForTheBackBufferToBeReleased)
{
    TestWindow window (120, 90);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 40, 30), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get()));
    auto target = makeRenderTarget (d3d);
    pipeline.draw (d3d.context.Get(), target.view.Get(), 40, 30, 0.5f);

    // Still referenced by the view, the context's binding and the texture pointer.
    EXPECT_EQ (d3d.swapChain->ResizeBuffers (0, 60, 50, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);

    // Unbinding alone is not enough while the view and the texture pointer remain.
    d3d.context->OMSetRenderTargets (0, nullptr, nullptr);
    target.view = nullptr;
    EXPECT_EQ (d3d.swapChain->ResizeBuffers (0, 60, 50, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);

    target.backBuffer = nullptr;
    ASSERT_EQ (d3d.swapChain->ResizeBuffers (0, 60, 50, DXGI_FORMAT_UNKNOWN, 0), S_OK);

    // A fresh target is needed because the old back buffer was replaced. Format UNKNOWN and a
    // buffer count of 0 keep the existing format and count.
    target = makeRenderTarget (d3d);
    D3D11_TEXTURE2D_DESC desc {};
    target.backBuffer->GetDesc (&desc);
    EXPECT_EQ (desc.Width, 60u);
    EXPECT_EQ (desc.Height, 50u);
    EXPECT_EQ (desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);

    pipeline.draw (d3d.context.Get(), target.view.Get(), 60, 50, 0.5f);
    expectGradient (readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get()), 0.5f);

    // A zero size takes the window's.
    d3d.context->OMSetRenderTargets (0, nullptr, nullptr);
    // Clears the view and the texture together. The render targets were unbound just above, so
    // nothing holds the buffer.
    target = {};
    // A width and height of 0 take the window's client size, 120 × 90, not the 60 × 50 set before.
    ASSERT_EQ (d3d.swapChain->ResizeBuffers (0, 0, 0, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    DXGI_SWAP_CHAIN_DESC swapDesc {};
    d3d.swapChain->GetDesc (&swapDesc);
    EXPECT_EQ (swapDesc.BufferDesc.Width, 120u);
    EXPECT_EQ (swapDesc.BufferDesc.Height, 90u);
    EXPECT_EQ (swapDesc.BufferCount, 2u);
}

TEST_F (D3D11StandIn, ClearStateUnbindsEverySoNothingIsDrawn)
{
    TestWindow window (16, 16);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 16, 16), S_OK);

    TestPipeline pipeline;
    ASSERT_TRUE (pipeline.create (d3d.device.Get()));
    auto target = makeRenderTarget (d3d);
    pipeline.draw (d3d.context.Get(), target.view.Get(), 16, 16, 1.0f);

    // The draw makes blue 255 and the clear overwrites it with red. After ClearState nothing is
    // bound, so the Draw writes nothing and the pixel stays red with no blue.
    const FLOAT red[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
    d3d.context->ClearRenderTargetView (target.view.Get(), red);
    d3d.context->ClearState();
    d3d.context->Draw (3, 0);

    const auto pixels = readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get());
    EXPECT_EQ (pixels.at (8, 8)[0], 255);
    EXPECT_EQ (pixels.at (8, 8)[2], 0);
}

TEST_F (D3D11StandIn, SeveralDevicesDrawSideBySide)
{
    // As the editor's previews do: each has its own device and window.
    TestWindow first (32, 24), second (48, 36);
    SwapChainDevice a, b;
    ASSERT_EQ (a.create (D3D_DRIVER_TYPE_HARDWARE, first.handle, 32, 24), S_OK);
    // One hardware device and one software device, each on its own window, drawing and presenting
    // in turn.
    ASSERT_EQ (b.create (D3D_DRIVER_TYPE_WARP, second.handle, 48, 36), S_OK);

    TestPipeline pipelineA, pipelineB;
    ASSERT_TRUE (pipelineA.create (a.device.Get()));
    ASSERT_TRUE (pipelineB.create (b.device.Get()));
    auto targetA = makeRenderTarget (a);
    auto targetB = makeRenderTarget (b);

    for (int frame = 0; frame < 3; ++frame)
    {
        pipelineA.draw (a.context.Get(), targetA.view.Get(), 32, 24, 0.25f);
        pipelineB.draw (b.context.Get(), targetB.view.Get(), 48, 36, 1.0f);
        // Only failure codes are refused; success status codes, which are non-negative, pass.
        EXPECT_GE (a.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), 0);
        EXPECT_GE (b.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), 0);
    }

    expectGradient (readTexture (a.device.Get(), a.context.Get(), targetA.backBuffer.Get()), 0.25f);
    expectGradient (readTexture (b.device.Get(), b.context.Get(), targetB.backBuffer.Get()), 1.0f);
}

TEST_F (D3D11StandIn, ObjectsStayUsableAfterTheDeviceIsReleased)
{
    TestWindow window (16, 16);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 16, 16), S_OK);
    auto target = makeRenderTarget (d3d);

    // GetDevice returns the device with a reference added, so the test must drop it first.
    // Otherwise the device would stay alive and the null check below could not pass.
    ComPtr<ID3D11Device> fromChild;
    target.view->GetDevice (fromChild.GetAddressOf());
    EXPECT_EQ (fromChild, d3d.device);
    fromChild = nullptr;

    // Releasing the context and the device drops every reference the test holds. The view, the
    // texture and the swap chain must stay usable on their own.
    d3d.context = nullptr;
    d3d.device = nullptr;

    ID3D11Device* gone = nullptr;
    target.view->GetDevice (&gone);
    EXPECT_EQ (gone, nullptr);

    D3D11_TEXTURE2D_DESC desc {};
    target.backBuffer->GetDesc (&desc);
    EXPECT_EQ (desc.Width, 16u);
    EXPECT_EQ (d3d.swapChain->Present (0, 0), S_OK);
}

TEST_F (D3D11StandIn, ReferenceCountsFollowThePlatformsRules)
{
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_EQ (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                  device.GetAddressOf(), nullptr, context.GetAddressOf()), S_OK);

    // The immediate context holds the device: two references so far.
    EXPECT_EQ (device->AddRef(), 3u);
    EXPECT_EQ (device->Release(), 2u);

    ComPtr<IDXGIDevice> dxgiDevice;
    // The IDXGIDevice from As is the same object and adds one reference, so the counts are one
    // higher: 4, then 3.
    EXPECT_EQ (device.As (&dxgiDevice), S_OK);
    EXPECT_EQ (device->AddRef(), 4u);
    EXPECT_EQ (device->Release(), 3u);

    // Set to a non-null value first, so the test can see that a failed QueryInterface clears its
    // output.
    void* nothing = reinterpret_cast<void*> (1);
    EXPECT_EQ (device->QueryInterface (IID_ID3D11Texture2D, &nothing), E_NOINTERFACE);
    EXPECT_EQ (nothing, nullptr);
}

TEST_F (D3D11StandIn, RefusesInvalidResourcesAndByteCode)
{
    ComPtr<ID3D11Device> device;
    ASSERT_EQ (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                  device.GetAddressOf(), nullptr, nullptr), S_OK);

    ComPtr<ID3D11Buffer> buffer;
    // A constant buffer must be a multiple of 16 bytes and bound as nothing else. 100 is not a
    // multiple of 16, while 176 = 11 × 16 is accepted.
    const D3D11_BUFFER_DESC unaligned { 100, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };
    const D3D11_BUFFER_DESC mixedBinding { 176, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0 };
    const D3D11_BUFFER_DESC frameData { 176, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };
    EXPECT_EQ (device->CreateBuffer (&unaligned, nullptr, buffer.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (device->CreateBuffer (&mixedBinding, nullptr, buffer.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (device->CreateBuffer (&frameData, nullptr, buffer.GetAddressOf()), S_OK);

    D3D11_TEXTURE2D_DESC staging { 8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0 }, D3D11_USAGE_STAGING, 0,
                                   D3D11_CPU_ACCESS_READ, 0 };
    auto fullChain = staging;
    // A MipLevels of 0 asks for a full mip chain, which is refused for this staging texture; the
    // single level is accepted.
    fullChain.MipLevels = 0;
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ (device->CreateTexture2D (&fullChain, nullptr, texture.GetAddressOf()), E_INVALIDARG);
    ASSERT_EQ (device->CreateTexture2D (&staging, nullptr, texture.GetAddressOf()), S_OK);

    ComPtr<ID3D11RenderTargetView> view;
    EXPECT_EQ (device->CreateRenderTargetView (texture.Get(), nullptr, view.GetAddressOf()), E_INVALIDARG)
        << "a staging texture cannot be a render target";

    auto pixelCode = compileTestShader ("pixelMain", "ps_5_0");
    ASSERT_NE (pixelCode, nullptr);
    ComPtr<ID3D11VertexShader> vertexShader;
    // Pixel-stage bytecode is refused as a vertex shader, and in the next lines text that is not
    // compiled code is refused as a pixel shader.
    EXPECT_EQ (device->CreateVertexShader (pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                           vertexShader.GetAddressOf()), E_INVALIDARG);

    const char notCode[] = "DXBC not really";
    ComPtr<ID3D11PixelShader> pixelShader;
    EXPECT_EQ (device->CreatePixelShader (notCode, sizeof (notCode), nullptr, pixelShader.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (device->CreatePixelShader (pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                          pixelShader.GetAddressOf()), S_OK);
}

TEST_F (D3D11StandIn, DrawsTheProgramsProceduralShader)
{
    // The renderer's own shader, through the same steps as the renderer: compile both
    // stages, make the shaders and the 176-byte FrameData buffer, draw one frame.
    const auto source = getProceduralShaderSource();
    // messages is reused by both compiles; ReleaseAndGetAddressOf drops the first compile's
    // messages before the second.
    ComPtr<ID3DBlob> vertexCode, pixelCode, messages;
    ASSERT_EQ (D3DCompile (source.data(), source.size(), "AuralumenProcedural.hlsl", nullptr, nullptr, "vertexMain",
                           "vs_5_0", 0x8000, 0, vertexCode.GetAddressOf(), messages.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ (D3DCompile (source.data(), source.size(), "AuralumenProcedural.hlsl", nullptr, nullptr, "pixelMain",
                           "ps_5_0", 0x8000, 0, pixelCode.GetAddressOf(), messages.ReleaseAndGetAddressOf()), S_OK)
        << (messages != nullptr ? static_cast<const char*> (messages->GetBufferPointer()) : "");

    TestWindow window (160, 90);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window.handle, 160, 90), S_OK);

    TestPipeline pipeline;
    ASSERT_EQ (d3d.device->CreateVertexShader (vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(), nullptr,
                                               pipeline.vertexShader.GetAddressOf()), S_OK);
    ASSERT_EQ (d3d.device->CreatePixelShader (pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), nullptr,
                                              pipeline.pixelShader.GetAddressOf()), S_OK);

    const D3D11_BUFFER_DESC frameDataDesc { 176, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0 };
    ASSERT_EQ (d3d.device->CreateBuffer (&frameDataDesc, nullptr, pipeline.constants.GetAddressOf()), S_OK);

    // 176 bytes are 44 floats. Index 0 is set to a time and index 1 to a 16:9 aspect, indices 2
    // and 3 stay 0, and the rest are 0.5.
    float frameData[44] = {};
    frameData[0] = 2.5f;             // time
    frameData[1] = 16.0f / 9.0f;     // aspect

    for (int i = 4; i < 44; ++i)
        frameData[i] = 0.5f;

    auto target = makeRenderTarget (d3d);
    auto* view = target.view.Get();
    d3d.context->UpdateSubresource (pipeline.constants.Get(), 0, nullptr, frameData, 0, 0);
    const D3D11_VIEWPORT viewport { 0.0f, 0.0f, 160.0f, 90.0f, 0.0f, 1.0f };
    d3d.context->RSSetViewports (1, &viewport);
    d3d.context->OMSetRenderTargets (1, &view, nullptr);
    const FLOAT clear[4] = { 0.005f, 0.007f, 0.012f, 0.0f };
    d3d.context->ClearRenderTargetView (view, clear);
    // No input layout or vertex buffer is bound, so Draw (3, 0) feeds the vertex shader three
    // vertices with no buffer data.
    d3d.context->IASetInputLayout (nullptr);
    d3d.context->IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d3d.context->VSSetShader (pipeline.vertexShader.Get(), nullptr, 0);
    d3d.context->PSSetShader (pipeline.pixelShader.Get(), nullptr, 0);
    d3d.context->PSSetConstantBuffers (0, 1, pipeline.constants.GetAddressOf());
    d3d.context->Draw (3, 0);

    // The shader writes an opaque colour into every pixel; the clear colour had alpha 0.
    const auto pixels = readTexture (d3d.device.Get(), d3d.context.Get(), target.backBuffer.Get());
    ASSERT_EQ (pixels.width, 160u);

    // Checks every 11th row and every 13th column: 9 rows × 13 columns = 117 pixels, each of which
    // must be opaque.
    for (UINT y = 0; y < 90; y += 11)
        for (UINT x = 0; x < 160; x += 13)
            EXPECT_EQ (pixels.at (x, y)[3], 255) << x << "," << y;

    EXPECT_GE (d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), 0);
}

TEST_F (D3D11StandIn, PresentFailsOnceTheWindowIsGone)
{
    auto window = std::make_unique<TestWindow> (32, 32);
    SwapChainDevice d3d;
    ASSERT_EQ (d3d.create (D3D_DRIVER_TYPE_HARDWARE, window->handle, 32, 32), S_OK);
    // The first Present succeeds while the window exists.
    EXPECT_EQ (d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT), S_OK);

    window.reset();
    // Once the window is gone Present must fail, and not with WAS_STILL_DRAWING, which would
    // invite an endless retry.
    const auto hr = d3d.swapChain->Present (0, DXGI_PRESENT_DO_NOT_WAIT);
    EXPECT_TRUE (FAILED (hr));
    EXPECT_NE (hr, DXGI_ERROR_WAS_STILL_DRAWING);

    // Releasing everything afterwards is safe.
    d3d = {};
}
