#include "EditorTestSupport.h"
#include "PreviewRendererProbe.h"
#include "ServerWithoutSharedMemory.h"

#include "platform/x11/FrameworkConnection.h"
#include "render/VisualPreview.h"

using namespace auralumen;
using namespace auralumen::test;
using auralumen::testing::HostXErrorHandler;
using auralumen::testing::XWindowObserver;

namespace
{
// Set for the child process that runs the suite below on a server of its own.
constexpr const char* onServerWithoutSharedMemory = "AURALUMEN_TEST_SERVER_WITHOUT_SHARED_MEMORY";

bool runsOnServerWithoutSharedMemory()
{
    const auto* value = std::getenv (onServerWithoutSharedMemory);
    return value != nullptr && std::string (value) == "1";
}

#define SKIP_UNLESS_ON_SERVER_WITHOUT_SHARED_MEMORY()                                               \
    if (! runsOnServerWithoutSharedMemory())                                                        \
        GTEST_SKIP() << "runs in a child process of XServerWithoutSharedMemory, on its own server";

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
// Run by XServerWithoutSharedMemory in a process of its own, whose display is such a server.

TEST (OnAServerWithoutSharedMemory, APreviewShowsWhatItsRendererDrawsAndTheHostHearsOfNoError)
{
    SKIP_UNLESS_ON_SERVER_WITHOUT_SHARED_MEMORY()

    XWindowObserver x;
    ASSERT_NE (x.display, nullptr);
    ASSERT_FALSE (auralumen::testing::serverAttachesSharedMemory (x.display)) << "the server attaches this process's memory";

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
        SKIP_UNLESS_ON_SERVER_WITHOUT_SHARED_MEMORY()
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
    const auto pane = editor->getLocalArea (&preview, preview.getLocalBounds());
    const auto shown = offScreen->grab (window, pane.withSizeKeepingCentre (200, 120));
    int lit = 0;

    for (int y = 0; y < shown.getHeight(); ++y)
        for (int px = 0; px < shown.getWidth(); ++px)
            if (shown.getPixelAt (px, y).getPerceivedBrightness() > 0.1f)
                ++lit;

    EXPECT_GT (lit, shown.getWidth() * shown.getHeight() / 10) << "the picture does not reach the server";
}

//==============================================================================
TEST (XServerWithoutSharedMemory, ThePictureDrawsThereAndTheHostHearsOfNoError)
{
    const auto folder = juce::File::createTempFile ("shm-refusing");
    ASSERT_TRUE (folder.createDirectory());
    const auto log = [&] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };

    auralumen::testing::ServerWithoutSharedMemory server (log ("xvfb.log"));

    if (! server.isRunning())
    {
        folder.deleteRecursively();
        GTEST_SKIP() << "this machine cannot make an X server in an IPC namespace of its own:\n" << server.getWhyNot();
    }

    {
        auto* display = XOpenDisplay (server.getDisplayName().c_str());
        ASSERT_NE (display, nullptr);
        EXPECT_FALSE (auralumen::testing::serverAttachesSharedMemory (display)) << "the server shares this machine's IPC";
        XCloseDisplay (display);
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    auralumen::testing::SpawnedProcess child ({ self, "--gtest_filter=OnAServerWithoutSharedMemory*" },
                                   auralumen::testing::environmentWith ({ "DISPLAY=" + server.getDisplayName(),
                                                               std::string (onServerWithoutSharedMemory) + "=1" }),
                                   log ("child.log"));
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitForExit (240000)) << "the child process hangs";

    const auto output = auralumen::testing::readWholeFile (log ("child.log"));
    EXPECT_EQ (child.exitCode(), 0) << output;
    EXPECT_NE (output.find ("[  PASSED  ] 2 tests"), std::string::npos) << output;
    folder.deleteRecursively();
}
