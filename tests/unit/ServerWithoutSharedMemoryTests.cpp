#include "EditorTestSupport.h"
#include "IpcNamespaceProbe.h"
#include "OwnXDisplay.h"
#include "PreviewRendererProbe.h"
#include "SharedMemoryAttach.h"

#include "platform/x11/FrameworkConnection.h"
#include "render/VisualPreview.h"

using namespace auralumen;
using namespace auralumen::test;
using auralumen::testing::HostXErrorHandler;
using auralumen::testing::XWindowObserver;

namespace
{
/** The suite below runs in a process of its own on a server without shared memory, which
    XServerWithoutSharedMemory starts; on any other server it has nothing to show. */
#define SKIP_UNLESS_THE_SERVER_REFUSES_SHARED_MEMORY()                                                     \
    {                                                                                                      \
        XWindowObserver probe;                                                                             \
        ASSERT_NE (probe.display, nullptr);                                                                \
                                                                                                           \
        if (auralumen::testing::serverAttachesSharedMemory (probe.display))                                \
            GTEST_SKIP() << "runs on a server without shared memory, started by XServerWithoutSharedMemory"; \
    }

/** The server's pixels of an area equal the renderer's back buffer. */
bool showsBackBuffer (const XWindowObserver& x, ::Window window, juce::Rectangle<int> area, PreviewRenderer& renderer)
{
    const auto frame = PreviewRendererProbe::readFrame (renderer);

    if (frame.width != (UINT) area.getWidth() || frame.height != (UINT) area.getHeight())
        return false;

    const auto shown = x.grab (window, area);

    for (UINT y = 0; y < frame.height; ++y)
    {
        for (UINT px = 0; px < frame.width; ++px)
        {
            const auto* drawn = frame.at (px, y);

            if (shown.getPixelAt ((int) px, (int) y) != juce::Colour (drawn[0], drawn[1], drawn[2]))
                return false;
        }
    }

    return true;
}
} // namespace

//==============================================================================
// Run by XServerWithoutSharedMemory in a process of its own, whose display is such a server; their
// names match AURALUMEN_WITHOUT_SHARED_MEMORY_TESTS (tests/CMakeLists.txt), which no build registers.

TEST (OnAServerWithoutSharedMemory, APreviewShowsWhatItsRendererDrawsAndTheHostHearsOfNoError)
{
    SKIP_UNLESS_THE_SERVER_REFUSES_SHARED_MEMORY()

    XWindowObserver x;
    ASSERT_NE (x.display, nullptr);

    // Ends the process on any X error of a connection it did not open; the framework's connection
    // keeps its errors, as the editor makes it do.
    HostXErrorHandler host;
    keepFrameworkXErrors();

    // A still picture, so that the server's pixels can be compared with the back buffer.
    VisualFrameState still;
    still.time = 4.5f;
    still.energy = 0.7f;
    still.silence = 0.0f;
    int frames = 0;

    juce::Component top;
    VisualPreview preview ([&] { ++frames; return still; });
    top.setOpaque (true);
    top.setBounds (0, 0, 340, 200);
    preview.setBounds (10, 10, 320, 180);
    top.addAndMakeVisible (preview);
    top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    top.setVisible (true);

    ASSERT_TRUE (pumpUntil ([&] { return preview.getRenderer().isReady() && frames >= 3; }))
        << preview.getRenderer().getLastError().toStdString();

    const auto window = XWindowObserver::windowOf (top);
    EXPECT_TRUE (pumpUntil ([&] { return showsBackBuffer (x, window, { 10, 10, 320, 180 }, preview.getRenderer()); }))
        << "the picture never reached the server";

    // It goes on drawing: presenting on such a server is no failure.
    const auto drawn = frames;
    EXPECT_TRUE (pumpUntil ([&] { return frames >= drawn + 10; }));
    EXPECT_TRUE (preview.getRenderer().isReady()) << preview.getRenderer().getLastError().toStdString();
    EXPECT_NE (preview.getRendererStatusText(), "GPU OFFLINE");
    EXPECT_TRUE (host.isStillInstalled());
}

struct OnAServerWithoutSharedMemoryEditor : public EditorFixture
{
    void SetUp() override
    {
        SKIP_UNLESS_THE_SERVER_REFUSES_SHARED_MEMORY()
        EditorFixture::SetUp();
    }
};

TEST_F (OnAServerWithoutSharedMemoryEditor, TheWindowIsPaintedAndItsPictureRuns)
{
    // The framework paints the window (it too learns that it cannot share memory here).
    showWindow();
    ASSERT_FALSE (HasFailure());

    auto& preview = *access->mainPreview();
    ASSERT_TRUE (pumpUntil ([&] { return preview.getRenderer().isReady(); })) << preview.getRenderer().getLastError().toStdString();

    // Several ticks later the renderer still draws, and the header says so.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (pumpQueued());

    EXPECT_TRUE (pumpUntil ([&] { return access->gpuLabel().getText().contains ("llvmpipe") || access->gpuLabel().getText().startsWith ("D3D"); }));
    pumpFor (500);
    EXPECT_TRUE (preview.getRenderer().isReady()) << preview.getRenderer().getLastError().toStdString();
    EXPECT_NE (access->gpuLabel().getText(), "GPU OFFLINE");

    // The pane on the server is the picture, not its black background.
    const auto window = XWindowObserver::windowOf (*editor);
    const auto litShareOf = [&] (juce::Component& pane)
    {
        const auto area = editor->getLocalArea (&pane, pane.getLocalBounds());
        const auto shown = offScreen->grab (window, area.withSizeKeepingCentre (juce::jmin (200, area.getWidth()), juce::jmin (120, area.getHeight())));
        int lit = 0;

        for (int y = 0; y < shown.getHeight(); ++y)
            for (int px = 0; px < shown.getWidth(); ++px)
                if (shown.getPixelAt (px, y).getPerceivedBrightness() > 0.1f)
                    ++lit;

        return shown.getWidth() * shown.getHeight() > 0 ? (float) lit / (float) (shown.getWidth() * shown.getHeight()) : 0.0f;
    };

    EXPECT_GT (litShareOf (preview), 0.1f) << "the picture does not reach the server";

    // SOCIAL: its three previews start together, each device probing the server with its first frame.
    access->tabs().setCurrentTabIndex (3);

    for (auto& social : access->socialPreviews())
    {
        EXPECT_TRUE (pumpUntil ([&] { return social->getRenderer().isReady() && litShareOf (*social) > 0.1f; }))
            << "a SOCIAL preview's picture does not reach the server: " << social->getRenderer().getLastError().toStdString();
    }
}

//==============================================================================
TEST (XServerWithoutSharedMemory, ThePictureDrawsThereAndTheHostHearsOfNoError)
{
    using auralumen::testing::OwnXDisplay;

    // Whether this machine lets a server have an IPC namespace of its own at all.
    const auto whyNot = auralumen::testing::whyNoOwnIpcNamespace();

    if (whyNot.isNotEmpty())
        GTEST_SKIP() << "this machine cannot start an X server in an IPC namespace of its own:\n" << whyNot;

    // The suite runs in a process of its own, whose display is such a server.
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, OwnXDisplay::withoutSharedMemoryOption,
                                                  "--gtest_filter=" AURALUMEN_WITHOUT_SHARED_MEMORY_TESTS },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    juce::String output;
    std::thread reader ([&] { output = child.readAllProcessOutput(); });
    const auto finished = child.waitForProcessToFinish (240000);

    if (! finished)
        child.kill();

    reader.join();
    ASSERT_TRUE (finished) << "the child process hangs:\n" << output;
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 2 tests")) << output;
}
