/*
 * Drives VisualPreview and OutputWindow on a real X display and uses an X observer to inspect the
 * native child window each preview makes for its renderer. A preview creates that window and asks
 * its FrameStateProvider for state only while it is shown and can be seen. It places the window in
 * a letterboxed rectangle at aspectRatio and writes that aspect into each state it draws. While
 * the renderer is not ready, or after it fails, paint draws a message on a dark background
 * instead. Spout sending, minimising through window-manager properties and the slower timer of an
 * unseen preview are checked against frame counters and provider call counts.
 */
#include "MessageLoop.h"
#include "XWindowObserver.h"
#include "PreviewRendererProbe.h"

#include "editor/FrameStateBuilder.h"
#include "platform/d3d11/D3D11TestHooks.h"
#include "platform/spout/SpoutFrameReceiver.h"
#include "render/OutputWindow.h"
#include "render/VisualPreview.h"

#include <X11/extensions/Xcomposite.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace auralumen;
using namespace auralumen::d3dtest;

namespace
{
using auralumen::testing::pumpFor;
using auralumen::testing::pumpUntil;
using XObserver = auralumen::testing::XWindowObserver;

/** A top-level window on the desktop holding one preview. */
struct PreviewOnDesktop
{
    // The preview sits 10 pixels inside a top-level component 20 pixels larger each way, so its
    // child windows appear offset by 10, as the expected bounds below assume.
    explicit PreviewOnDesktop (FrameStateProvider provider, int width = 400, int height = 300)
        : preview (std::move (provider))
    {
        top.setOpaque (true);
        top.setBounds (0, 0, width + 20, height + 20);
        preview.setBounds (10, 10, width, height);
        top.addAndMakeVisible (preview);
    }

    void show()
    {
        top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        top.setVisible (true);
    }

    /** Shown with its pixels kept off-screen, so that they read back the same whatever windows
        of tests running beside this one cover it. */
    void showOffScreen (const XObserver& observer)
    {
        top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        // The redirect must come after addToDesktop, which creates the X window, and before
        // setVisible maps it; XSync makes the server apply it before JUCE goes on.
        XCompositeRedirectWindow (observer.display, XObserver::windowOf (top), CompositeRedirectAutomatic);
        XSync (observer.display, False);
        top.setVisible (true);
    }

    bool waitUntilReady()
    {
        // The renderer becomes ready only as the message loop runs, so this pumps the loop until
        // isReady() holds and passes on pumpUntil's result.
        return pumpUntil ([this] { return preview.getRenderer().isReady(); });
    }

    juce::Component top;
    VisualPreview preview;
};

/** What the preview paints while its renderer is not ready. */
juce::Image paintedMessage (int width, int height, const juce::String& text)
{
    // Rebuilds the not-ready message with the same colours, font size, 20-pixel inset and
    // three-line limit, so a pixel-by-pixel comparison with the preview's paint can succeed.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff05070c));
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb8)));
    g.setFont (13.0f);
    g.drawFittedText (text, juce::Rectangle<int> (width, height).reduced (20), juce::Justification::centred, 3);
    return image;
}

// Equal only if the bounds match and every pixel, alpha included, is the same; one differing pixel
// anywhere fails.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

juce::Image paintOf (VisualPreview& preview)
{
    // Calls paint directly into a cleared image of the preview's size, so only what paint draws is
    // seen, never the child window's pixels.
    juce::Image image (juce::Image::ARGB, preview.getWidth(), preview.getHeight(), true);
    juce::Graphics g (image);
    preview.paint (g);
    return image;
}

// Returning 0 lets Xlib carry on after a protocol error instead of exiting the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

class VisualPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        requireDisplay();

        // Outside a standalone application JUCE leaves X errors to the host; on a bare X
        // server without a window manager its window-type hints name atoms that do not
        // exist, which Xlib's default handler turns into an exit. Ignore them as JUCE's
        // standalone handler does.
        XSetErrorHandler (&ignoreXError);
    }

    void TearDown() override
    {
        // Resets the injected present result after each test, so a failure that was set but not
        // consumed cannot reach a later test's renderer.
        D3D11TestHooks::setNextPresentResult (S_OK);
    }

    XObserver observer;
};
}

TEST (VisualPreviewLetterbox, PlacesThePictureCentredAtItsAspectRatio)
{
    struct Case { float aspect; int w, h; juce::Rectangle<int> expected; };

    // For 0.5625 in 400 x 300 the pane is wider, so the height 300 is kept and the width 300 x
    // 0.5625 = 168.75 rounds to 169, at x = (400 - 169) / 2 = 115 after truncation. For 300 x 600
    // the width is kept, and 300 / 0.5625 = 533.3 gives 533 at y = (600 - 533) / 2 = 33. With no
    // height, 300 / 1.7777778 = 168.75 gives 169 and y = (0 - 169) / 2 truncates toward zero to
    // -84.
    const Case cases[] = {
        { 0.5625f, 400, 300, { 115, 0, 169, 300 } },          // narrower than the pane: bars left and right
        { 0.5625f, 300, 600, { 0, 33, 300, 533 } },           // wider than the pane: bars above and below
        { 16.0f / 9.0f, 1280, 720, { 0, 0, 1280, 720 } },     // exact fit
        { 16.0f / 9.0f, 1000, 900, { 0, 169, 1000, 562 } },  // 1000 / 1.7777778 = 562.49999
        { 1.0f, 500, 300, { 100, 0, 300, 300 } },
        { 1.0f, 301, 300, { 0, 0, 300, 300 } },               // x truncates: (301 - 300) / 2 = 0
        { 16.0f / 9.0f, 300, 0, { 0, -84, 300, 169 } },       // no height: the pane counts as the picture's aspect
    };

    for (const auto& c : cases)
    {
        // An empty provider suffices: these previews are only laid out, never put on a desktop.
        VisualPreview preview ({});
        preview.aspectRatio = c.aspect;
        // setSize triggers resized, which places the single child, so aspectRatio has to be set
        // before it.
        preview.setSize (c.w, c.h);
        ASSERT_EQ (preview.getNumChildComponents(), 1);
        EXPECT_EQ (preview.getChildComponent (0)->getBounds(), c.expected) << c.aspect << " in " << c.w << " x " << c.h;
        EXPECT_TRUE (preview.getChildComponent (0)->isVisible());
    }
}

TEST_F (VisualPreviewTest, APreviewNeverShownNeverCreatesAWindow)
{
    int calls = 0;
    PreviewOnDesktop hidden ([&calls] { ++calls; return VisualFrameState {}; });
    // Hidden before the top window is shown, so this preview is never visible on screen.
    hidden.preview.setVisible (false);
    hidden.show();

    // Never added to a parent or the desktop: having a size alone must not make it create
    // anything.
    VisualPreview detached ([&calls] { ++calls; return VisualFrameState {}; });
    detached.setSize (200, 100);

    // Long enough for several timer ticks, during which neither preview may make a window,
    // initialise a renderer or call its provider.
    pumpFor (400);
    EXPECT_TRUE (observer.previewWindowsOf (hidden.top).empty());
    EXPECT_FALSE (hidden.preview.getRenderer().isReady());
    EXPECT_FALSE (detached.getRenderer().isReady());
    EXPECT_EQ (calls, 0) << "the provider is not asked while nothing is shown";
    // A renderer that is not ready reads as GPU OFFLINE, while paint shows the initialising
    // message pixel for pixel.
    EXPECT_EQ (hidden.preview.getRendererStatusText(), "GPU OFFLINE");
    EXPECT_TRUE (sameImage (paintOf (hidden.preview), paintedMessage (400, 300, "INITIALISING DIRECT3D")));

    // Shown later, it makes its window then.
    hidden.preview.setVisible (true);
    // Making the preview visible is enough on its own to create the window and initialise the
    // renderer.
    ASSERT_TRUE (hidden.waitUntilReady()) << hidden.preview.getRenderer().getLastError();
    EXPECT_EQ (observer.previewWindowsOf (hidden.top).size(), 1u);
}

TEST_F (VisualPreviewTest, DrawsTheProvidersStateAtItsOwnAspectInALetterboxedChildWindow)
{
    VisualFrameState drawnState;
    drawnState.time = 4.5f;
    drawnState.energy = 0.7f;
    drawnState.silence = 0.0f;
    drawnState.aspect = 5.0f;   // the preview writes its own aspect over this
    int calls = 0;

    // Every provider call is counted, so calls >= 2 below shows frames keep coming after the
    // first.
    PreviewOnDesktop pane ([&] { ++calls; return drawnState; }, 400, 300);
    pane.preview.aspectRatio = 0.5625f;
    // Called by hand so the child is laid out at the new aspect before the window is shown.
    pane.preview.resized();
    pane.show();
    ASSERT_TRUE (pane.waitUntilReady()) << pane.preview.getRenderer().getLastError();
    ASSERT_TRUE (pumpUntil ([&] { return calls >= 2; }));

    const auto windows = observer.previewWindowsOf (pane.top);
    ASSERT_EQ (windows.size(), 1u);
    // The preview's offset of 10 inside top, plus the x of 115 from the 0.5625-in-400x300
    // letterbox case.
    EXPECT_EQ (windows[0].bounds,
               juce::Rectangle<int> (10 + 115, 10, 169, 300));
    EXPECT_TRUE (windows[0].mapped);

    const auto status = pane.preview.getRendererStatusText();
    // Either renderer path is accepted, but the prefix must agree with isD3D12Available, and the
    // text must end with the adapter description.
    EXPECT_TRUE (status.startsWith ("D3D11  ") || status.startsWith ("D3D12 GPU / D3D11 RENDER  ")) << status;
    EXPECT_TRUE (status.endsWith (pane.preview.getRenderer().getAdapterDescription()));
    EXPECT_EQ (pane.preview.getRenderer().isD3D12Available(), status.startsWith ("D3D12"));

    // The frame equals the provider's state drawn at 0.5625 by a renderer of its own.
    const auto shown = PreviewRendererProbe::readFrame (pane.preview.getRenderer());
    ASSERT_EQ (shown.width, 169u);
    ASSERT_EQ (shown.height, 300u);
    // A second renderer in a test window of the letterboxed size draws the same state with the
    // aspect the preview should write; byte-equal frames show that the preview draws the
    // provider's state, changed only in aspect.
    TestWindow window (169, 300);
    PreviewRenderer reference;
    ASSERT_TRUE (reference.initialise (window.handle, 169, 300));
    auto expectedState = drawnState;
    expectedState.aspect = 0.5625f;
    ASSERT_TRUE (reference.renderFrame (expectedState));
    EXPECT_TRUE (PreviewRendererProbe::readFrame (reference).bytes == shown.bytes);

    // A new pane size moves the window and resizes the renderer.
    pane.preview.setSize (300, 600);
    // Read straight after setSize with no pumping, so the child window must move during the resize
    // itself; the renderer's back buffer follows later, hence the pump until the height is 533.
    const auto moved = observer.previewWindowsOf (pane.top);
    ASSERT_EQ (moved.size(), 1u);
    EXPECT_EQ (moved[0].bounds,
               juce::Rectangle<int> (10, 10 + 33, 300, 533));
    EXPECT_TRUE (pane.preview.getRenderer().isReady());
    EXPECT_TRUE (pumpUntil ([&] { return PreviewRendererProbe::readFrame (pane.preview.getRenderer()).height == 533u; }));

    // Hidden, the window is unmapped and nothing is drawn; shown again, it comes back.
    pane.preview.setVisible (false);
    EXPECT_FALSE (observer.previewWindowsOf (pane.top)[0].mapped);
    // The first pump lets a frame already under way finish; after that, the count must stay still
    // for 200 ms.
    pumpFor (100);
    const auto callsWhileHidden = calls;
    pumpFor (200);
    EXPECT_EQ (calls, callsWhileHidden);

    pane.preview.setVisible (true);
    EXPECT_TRUE (observer.previewWindowsOf (pane.top)[0].mapped);
    EXPECT_TRUE (pumpUntil ([&] { return calls > callsWhileHidden; }));
    EXPECT_EQ (observer.previewWindowsOf (pane.top).size(), 1u) << "the window is made only once";
}

TEST_F (VisualPreviewTest, APreviewWithoutProviderNeverDraws)
{
    // With an empty FrameStateProvider the renderer still initialises, but no frame is rendered.
    PreviewOnDesktop pane ({});
    pane.show();
    ASSERT_TRUE (pane.waitUntilReady());
    pumpFor (200);

    // Only the background is painted once the renderer is ready.
    const auto image = paintOf (pane.preview);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff05070c));
    EXPECT_EQ (image.getPixelAt (200, 150), juce::Colour (0xff05070c));

    // With Spout on, the sender status stays at SPOUT READY because no frame ever reaches it.
    pane.preview.getRenderer().setSpoutEnabled (true);
    pumpFor (200);
    EXPECT_EQ (pane.preview.getRenderer().getSpoutStatus(), "SPOUT READY") << "no frame reached the sender";
}

TEST_F (VisualPreviewTest, ARendererThatFailedStaysFailedAndItsMessageIsPainted)
{
    int calls = 0;
    PreviewOnDesktop pane ([&calls] { ++calls; return VisualFrameState {}; });
    // Kept off-screen so that the grab at the end reads this window's own pixels even when other
    // tests' windows overlap it.
    pane.showOffScreen (observer);
    ASSERT_TRUE (pane.waitUntilReady());
    // A few frames first, so the failure hits a renderer that was presenting normally.
    ASSERT_TRUE (pumpUntil ([&] { return calls >= 3; }));

    // Makes the next present report a removed device; the renderer must become not ready and keep
    // the error text.
    D3D11TestHooks::setNextPresentResult (DXGI_ERROR_DEVICE_REMOVED);
    ASSERT_TRUE (pumpUntil ([&] { return ! pane.preview.getRenderer().isReady(); }));
    EXPECT_EQ (pane.preview.getRendererStatusText(), "GPU OFFLINE");
    EXPECT_EQ (pane.preview.getRenderer().getLastError(), "Present failed (0xffffffff887a0005).");

    const auto callsAfterFailure = calls;
    // 300 ms without a provider call or a new initialisation shows the failure is final for this
    // renderer.
    pumpFor (300);
    EXPECT_FALSE (pane.preview.getRenderer().isReady()) << "nothing initialises it again";
    EXPECT_EQ (calls, callsAfterFailure);
    const auto message = paintedMessage (400, 300, "Present failed (0xffffffff887a0005).");
    EXPECT_TRUE (sameImage (paintOf (pane.preview), message));

    // On the screen too: the picture's window no longer covers the pane.
    EXPECT_TRUE (observer.previewWindowsOf (pane.top).empty());
    // The grab covers the preview's rectangle within top; once the child window is gone and the
    // pane repaints, it must match the locally painted message.
    EXPECT_TRUE (pumpUntil ([&] { return sameImage (observer.grab (XObserver::windowOf (pane.top), { 10, 10, 400, 300 }), message); }))
        << "the pane on the screen is not the message";
}

TEST_F (VisualPreviewTest, DestroyingAShownPreviewRemovesItsWindow)
{
    juce::Component top;
    top.setBounds (0, 0, 300, 200);
    auto preview = std::make_unique<VisualPreview> ([] { return VisualFrameState {}; });
    preview->setBounds (0, 0, 300, 200);
    top.addAndMakeVisible (*preview);
    top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    top.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return preview->getRenderer().isReady(); }));
    ASSERT_EQ (observer.previewWindowsOf (top).size(), 1u);

    // deleteVisualPreview takes ownership from release(), and the child window must be gone when
    // it returns, with no pumping.
    deleteVisualPreview (preview.release());
    EXPECT_TRUE (observer.previewWindowsOf (top).empty());
}

TEST_F (VisualPreviewTest, ItsWindowCanGoAwayWhileTheRendererIsDrawing)
{
    // A host may take the editor's window off the desktop before it deletes the editor: the
    // native windows go with it while the renderer's frames are still being drawn.
    int calls = 0;
    auto pane = std::make_unique<PreviewOnDesktop> ([&calls] { ++calls; return VisualFrameState {}; }, 640, 360);
    pane->show();
    ASSERT_TRUE (pane->waitUntilReady());
    ASSERT_TRUE (pumpUntil ([&] { return calls >= 3; }));

    // Removing top from the desktop destroys its native windows, and the child window with them,
    // while the renderer is still running; the pump lets the timer fire against the vanished
    // window before the preview is destroyed.
    pane->top.removeFromDesktop();
    pumpFor (100);
    pane.reset();

    // Nothing is left in a bad state: another preview draws as before.
    PreviewOnDesktop next ([&calls] { ++calls; return VisualFrameState {}; });
    next.show();
    ASSERT_TRUE (next.waitUntilReady()) << next.preview.getRenderer().getLastError();
    const auto callsBefore = calls;
    // More than two new provider calls show that the second preview renders continuously.
    EXPECT_TRUE (pumpUntil ([&] { return calls > callsBefore + 2; }));
    EXPECT_TRUE (next.preview.getRenderer().isReady());
}

//==============================================================================
// Output window

TEST_F (VisualPreviewTest, OutputWindowOpensCentredAt1280x720WithItsLimits)
{
    int calls = 0;
    // Construction alone puts the window on the desktop but leaves it hidden; nothing draws until
    // setVisible.
    OutputWindow window ([&calls] { ++calls; return VisualFrameState {}; });

    EXPECT_EQ (window.getName(), "Auralumen Output");
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff07090e));
    EXPECT_EQ (window.getWidth(), 1280);
    EXPECT_EQ (window.getHeight(), 720);

    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // Only the horizontal centre is compared, within one pixel, against the primary display's user
    // area.
    EXPECT_NEAR (window.getBounds().getCentreX(), display->userArea.getCentreX(), 1);

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 640);
    EXPECT_EQ (constrainer->getMinimumHeight(), 360);
    EXPECT_EQ (constrainer->getMaximumWidth(), 7680);
    EXPECT_EQ (constrainer->getMaximumHeight(), 4320);

    auto* preview = dynamic_cast<VisualPreview*> (window.getContentComponent());
    ASSERT_NE (preview, nullptr);
    EXPECT_EQ (preview->aspectRatio, 16.0f / 9.0f);

    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return preview->getRenderer().isReady() && calls > 0; }))
        << preview->getRenderer().getLastError();
    EXPECT_EQ (preview->getBounds(), window.getLocalBounds()) << "the preview fills the window";

    // Resizing from the window's own edges keeps to the limits.
    auto bounds = window.getBounds();
    // Stretching only the bottom and right mimics dragging the bottom-right corner inside a
    // 10000-pixel limit area; 200 x 100 is pulled up to the 640 x 360 minimum.
    constrainer->checkBounds (bounds, window.getBounds(), juce::Rectangle<int> (0, 0, 10000, 10000),
                              false, false, true, true);
    bounds.setSize (200, 100);
    constrainer->checkBounds (bounds, window.getBounds(), juce::Rectangle<int> (0, 0, 10000, 10000),
                              false, false, true, true);
    EXPECT_EQ (bounds.getWidth(), 640);
    EXPECT_EQ (bounds.getHeight(), 360);
}

TEST_F (VisualPreviewTest, OutputWindowCloseButtonLeavesFullScreenAndHidesIt)
{
    int calls = 0;
    auto window = std::make_unique<OutputWindow> ([&calls] { ++calls; return VisualFrameState {}; });
    // The SafePointer turns null if the window is deleted, which is how the test tells hiding
    // apart from destruction.
    juce::Component::SafePointer<OutputWindow> alive (window.get());
    auto* preview = dynamic_cast<VisualPreview*> (window->getContentComponent());
    ASSERT_NE (preview, nullptr);

    window->setVisible (true);
    window->setFullScreen (true);
    ASSERT_TRUE (pumpUntil ([&] { return preview->getRenderer().isReady(); }));
    // Kept so the test can check that showing the window again reuses the same native window.
    auto* peer = window->getPeer();

    // Called directly, as the title bar's close button would call it; it must leave full screen as
    // well as hide the window.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isFullScreen());
    EXPECT_FALSE (window->isVisible());
    pumpFor (100);
    const auto callsWhileHidden = calls;
    pumpFor (200);
    EXPECT_EQ (calls, callsWhileHidden) << "a hidden output window draws nothing";
    EXPECT_NE (alive.getComponent(), nullptr) << "closing hides the window; it is not destroyed";
    EXPECT_EQ (window->getContentComponent(), preview);

    // Asking again shows the same window with the same preview, which draws again.
    window->setVisible (true);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getPeer(), peer);
    EXPECT_EQ (window->getContentComponent(), preview);
    EXPECT_TRUE (preview->getRenderer().isReady());
    EXPECT_EQ (observer.previewWindowsOf (*window).size(), 1u);
    const auto callsBefore = calls;
    EXPECT_TRUE (pumpUntil ([&] { return calls > callsBefore; }));
}

TEST_F (VisualPreviewTest, TheProcessorsFrameStateIsShownInAPaneAndTheOutputWindowAndSentThroughSpout)
{
    // Music through the processor, as the audio thread would feed it.
    AuralumenAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);

    // 200 blocks of 512 samples at 48 kHz make about 2.1 s of seeded noise. In each run of 20
    // blocks the first 2 are at 0.8 and the rest at 0.2, so a loud burst comes every 10240
    // samples, about 0.21 s.
    for (int i = 0; i < 200; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 512; ++s)
                block.setSample (c, s, (i % 20 < 2 ? 0.8f : 0.2f) * (random.nextFloat() * 2.0f - 1.0f));

        processor.processBlock (block, midi);
    }

    // Makes sure the analysis heard sound, since the picture checks below rely on it.
    ASSERT_LT (processor.getAnalysisSnapshot().silence, 0.5f);
    // Each call builds a fresh state from the processor's current analysis through makeFrameState.
    const FrameStateProvider fromProcessor = [&processor] { return makeFrameState (processor); };

    PreviewOnDesktop pane (fromProcessor, 320, 180);
    pane.show();
    ASSERT_TRUE (pane.waitUntilReady()) << pane.preview.getRenderer().getLastError();

    auto& renderer = pane.preview.getRenderer();
    renderer.setSpoutEnabled (true);
    // The sender's name is read only after sending has started.
    ASSERT_TRUE (pumpUntil ([&] { return PreviewRendererProbe::isSpoutSending (renderer); }));
    EXPECT_TRUE (renderer.getSpoutStatus().startsWith ("SPOUT: Auralumen")) << renderer.getSpoutStatus();

    SpoutFrameReceiver receiver (PreviewRendererProbe::getSpoutSender (renderer)->GetName());
    SpoutReceivedFrame first, later;
    ASSERT_TRUE (pumpUntil ([&] { return receiver.receive (first); }));
    // A later frame with a higher frame counter shows the sender keeps publishing; its size must
    // match the 320 x 180 pane.
    ASSERT_TRUE (pumpUntil ([&] { return receiver.receive (later) && later.frame > first.frame; }));
    EXPECT_EQ (later.width, 320u);
    EXPECT_EQ (later.height, 180u);

    // A real picture, not a cleared target: its pixels vary.
    std::set<std::uint32_t> colours;
    // Every 9th pixel each way gives 36 columns by 20 rows, 720 samples; the fourth byte is left
    // out of the key, so only the first three channels count.
    for (UINT y = 0; y < later.height; y += 9)
        for (UINT x = 0; x < later.width; x += 9)
        {
            const auto* p = later.getPixel (x, y);
            colours.insert ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16));
        }
    EXPECT_GT (colours.size(), 20u);

    // The output window builds its own state from the processor for every frame.
    int outputCalls = 0;
    // The output window has its own provider and counter, so its frames are counted separately
    // from the pane's.
    OutputWindow output ([&] { ++outputCalls; return makeFrameState (processor); });
    auto* outputPreview = dynamic_cast<VisualPreview*> (output.getContentComponent());
    ASSERT_NE (outputPreview, nullptr);
    output.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return outputPreview->getRenderer().isReady() && outputCalls >= 2; }))
        << outputPreview->getRenderer().getLastError();
    EXPECT_FALSE (PreviewRendererProbe::readFrame (outputPreview->getRenderer()).bytes.empty());
}

TEST_F (VisualPreviewTest, AWindowMinimisedWithSpoutOnDrawsAndSendsNothingUntilShownAgain)
{
    int calls = 0;
    // time advances by 0.01 on each call, so consecutive frames differ.
    PreviewOnDesktop pane ([&calls] { ++calls; VisualFrameState s; s.time = 0.01f * (float) calls; return s; }, 320, 180);
    pane.show();
    ASSERT_TRUE (pane.waitUntilReady()) << pane.preview.getRenderer().getLastError();

    auto& renderer = pane.preview.getRenderer();
    renderer.setSpoutEnabled (true);
    ASSERT_TRUE (pumpUntil ([&] { return PreviewRendererProbe::isSpoutSending (renderer); }));
    SpoutFrameReceiver receiver (PreviewRendererProbe::getSpoutSender (renderer)->GetName());
    SpoutReceivedFrame frame;
    ASSERT_TRUE (pumpUntil ([&] { return receiver.receive (frame); }));

    // Minimised as a window manager does it (none runs on the test's server): the state property
    // says so and the window is unmapped.
    const auto window = XObserver::windowOf (pane.top);
    // Writes WM_STATE as two 32-bit items with the state first, as a window manager would; XSync
    // makes the property and map changes reach the server before the test pumps.
    const auto setMinimised = [&] (bool minimised)
    {
        const auto wmState = XInternAtom (observer.display, "WM_STATE", False);
        const long state[] = { minimised ? IconicState : NormalState, 0 };
        XChangeProperty (observer.display, window, wmState, wmState, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (state), 2);

        if (minimised)
            XUnmapWindow (observer.display, window);
        else
            XMapWindow (observer.display, window);

        XSync (observer.display, False);
    };

    setMinimised (true);
    // Passes once a whole 200 ms goes by with no provider call, which allows for one frame already
    // under way.
    ASSERT_TRUE (pumpUntil ([&] { const auto before = calls; pumpFor (200); return calls == before; }))
        << "the preview draws on while minimised";
    const auto callsWhileMinimised = calls;
    ASSERT_TRUE (receiver.receive (frame));
    // The sender's frame counter at this point; it must not grow during 500 ms of being minimised.
    const auto framesSent = frame.frame;
    pumpFor (500);
    EXPECT_EQ (calls, callsWhileMinimised);
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_EQ (frame.frame, framesSent) << "frames were sent while nobody could see the picture";

    setMinimised (false);
    // Restoring must restart both drawing and sending without any further call from the test.
    EXPECT_TRUE (pumpUntil ([&] { return receiver.receive (frame) && frame.frame > framesSent; }));
    EXPECT_GT (calls, callsWhileMinimised);
    EXPECT_TRUE (renderer.getSpoutStatus().startsWith ("SPOUT: Auralumen")) << renderer.getSpoutStatus();
}

//==============================================================================
namespace
{
/** A preview that counts its timer's ticks, whether they draw or not. */
struct TickCountingPreview : public VisualPreview
{
    using VisualPreview::VisualPreview;

    // Counts before delegating, so ticks that draw nothing are counted too.
    void timerCallback() override
    {
        ++ticks;
        VisualPreview::timerCallback();
    }

    int ticks = 0;
};
}

TEST_F (VisualPreviewTest, APreviewNobodyCanSeeTicksSlowlyAndDrawsAgainByItselfWhenSeen)
{
    using auralumen::testing::countPerSecond;
    using auralumen::testing::pumpForTimerTicks;

    int calls = 0;
    juce::Component top;
    top.setBounds (0, 0, 340, 200);
    TickCountingPreview preview ([&calls] { ++calls; VisualFrameState s; s.time = 0.01f * (float) calls; return s; });
    preview.setBounds (10, 10, 320, 180);
    top.addAndMakeVisible (preview);
    top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    top.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return preview.getRenderer().isReady(); })) << preview.getRenderer().getLastError();

    // How the window or the preview goes out of sight, as another client (a host, a window
    // manager: none runs on the test's server) or the window's own code does it, and back.
    const auto window = XObserver::windowOf (top);
    auto* display = observer.display;
    const auto setWmState = [&] (long state)
    {
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        // WM_STATE holds the state followed by an icon window, here None.
        const long data[] = { state, None };
        XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (data), 2);
    };
    const auto setHidden = [&] (bool hidden)
    {
        const Atom states[] = { XInternAtom (display, "_NET_WM_STATE_HIDDEN", False) };
        // When not hidden, the item count is 0, so the empty list replaces the whole _NET_WM_STATE
        // value and clears the hidden flag.
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (states), hidden ? 1 : 0);
    };
    const auto map = [&] (bool mapped) { mapped ? XMapWindow (display, window) : XUnmapWindow (display, window); };

    struct Case { const char* what; std::function<void()> hide, show; };

    // Five ways of going out of sight, each paired with its undo; the loop runs them in order on
    // the same preview, so each case starts from the state the previous case restored.
    const Case cases[] = {
        { "its window unmapped by the host", [&] { map (false); }, [&] { map (true); } },
        { "minimised by unmapping", [&] { setWmState (IconicState); map (false); }, [&] { setWmState (NormalState); map (true); } },
        { "minimised and kept mapped, WM_STATE IconicState", [&] { setWmState (IconicState); }, [&] { setWmState (NormalState); } },
        { "minimised and kept mapped, _NET_WM_STATE_HIDDEN", [&] { setHidden (true); }, [&] { setHidden (false); } },
        { "the preview hidden in its window, as on another page", [&] { preview.setVisible (false); }, [&] { preview.setVisible (true); } },
    };

    // Drawing at its rate: every tick draws a frame.
    const auto drawsAtItsRate = [&]
    {
        const auto ticksBefore = preview.ticks, callsBefore = calls;
        EXPECT_TRUE (pumpForTimerTicks (30));
        // At least half of the 30 ticks pumped must be this preview's own, and some of them must
        // draw.
        EXPECT_GE (preview.ticks - ticksBefore, 15) << "the timer does not tick at its drawing rate";
        EXPECT_GT (calls, callsBefore);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        drawsAtItsRate();

        c.hide();
        // Flushes the property or map change so the preview can see it on the next pump.
        XSync (display, False);

        // A frame on its way may still be drawn; then nothing more.
        ASSERT_TRUE (pumpUntil ([&] { const auto before = calls; return pumpForTimerTicks (5) && calls == before; }))
            << "the preview draws on while nobody can see it";

        // Out of sight, its timer ticks a few times a second, to find out when it is seen again
        // (at the drawing rate, 30), and draws nothing.
        const auto callsBefore = calls;
        // Measured while unseen: at most 10 ticks a second, against 30 when drawing, with no
        // provider call.
        const auto ticksPerSecond = countPerSecond ([&] { return preview.ticks; });
        ASSERT_GE (ticksPerSecond, 0.0);
        EXPECT_LE (ticksPerSecond, 10.0) << "the timer ticks at its drawing rate while nobody can see the preview";
        EXPECT_EQ (calls, callsBefore);

        // Seen again, it draws by itself, and at its rate.
        c.show();
        XSync (display, False);
        EXPECT_TRUE (pumpUntil ([&] { return calls > callsBefore; })) << "the preview does not draw again";
        drawsAtItsRate();
    }
}
