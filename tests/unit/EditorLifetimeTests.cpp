// The window of the plug-in opened and closed many times inside a host's window, as a GTK host
// (Ardour) does it: the host's X error handler ends the process on any X error of a connection
// it did not open, and every other time the host destroys its own window on the server before
// it deletes the editor. The picture is running meanwhile: a local video on the LIVE page, the
// three SOCIAL previews started, the render threads presenting frames, and the keyboard focus
// moving while the windows go.

#include "EditorTestSupport.h"

#include "HostXErrorHandler.h"
#include "PreviewRendererProbe.h"
#include "SharedTestMedia.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace auralumen;
using namespace auralumen::test;

namespace
{
using auralumen::testing::HostXErrorHandler;

/** Openings and closings. Every closing that destroys the host's window first leaves the
    framework and the render threads talking to windows that are gone; about one in three of
    them also meets the framework's focus handling walking up a window that is being destroyed,
    which twenty closings (ten of each kind) meet almost always. The instrumented build draws
    several times slower, so it takes fewer. */
#if defined(__SANITIZE_ADDRESS__)
constexpr int lifetimeRounds = 6;
#else
constexpr int lifetimeRounds = 20;
#endif

/** A frame has been drawn into the preview's back buffer. */
bool hasDrawnAFrame (VisualPreview& preview)
{
    if (! preview.getRenderer().isReady())
        return false;

    const auto frame = PreviewRendererProbe::readFrame (preview.getRenderer());
    return std::any_of (frame.bytes.begin(), frame.bytes.end(), [] (std::uint8_t b) { return b != 0; });
}

/** The editor, counting its timer's ticks, whether they draw or not. */
struct TickCountingEditor : public AuralumenAudioProcessorEditor
{
    using AuralumenAudioProcessorEditor::AuralumenAudioProcessorEditor;

    void timerCallback() override
    {
        ++ticks;
        AuralumenAudioProcessorEditor::timerCallback();
    }

    int ticks = 0;
};

class EditorLifetimeTest : public EditorFixture
{
protected:
    EditorLifetimeTest()   { wrapper = juce::AudioProcessor::wrapperType_VST3; }

    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor tests open windows: run them under xvfb-run";

        // The host's handler is there before the plug-in is loaded.
        hostErrors = std::make_unique<HostXErrorHandler>();

        hostDisplay = XOpenDisplay (nullptr);
        ASSERT_NE (hostDisplay, nullptr);
        ASSERT_TRUE (hostErrors->addOwnConnection (hostDisplay));
        ASSERT_NE (observer.display, nullptr);
        ASSERT_TRUE (hostErrors->addOwnConnection (observer.display));

        // The atoms that every desktop has and a bare X server lacks: the toolkit names the
        // protocols of its windows, the window manager marks their state. The framework looks
        // them up once, when it first opens a window (so this test opens the process's first).
        XInternAtom (hostDisplay, "WM_PROTOCOLS", False);
        XInternAtom (hostDisplay, "WM_STATE", False);

        // Another application's window, which the keyboard focus moves to.
        otherWindow = makeTopLevelWindow ("Other application", 200, 120);

        home = std::make_unique<TempFolder> ("auralumen-lifetime");
        homeVariable = std::make_unique<ScopedEnvironment> ("HOME", home->folder.getFullPathName().toRawUTF8());
        processor = makeProcessor();

        juce::String output;
        video = sharedMedia ("lifetime.mp4", { "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
                                               "-pix_fmt", "yuv420p" }, &output);
        ASSERT_TRUE (video.existsAsFile()) << output;
    }

    void TearDown() override
    {
        EditorFixture::TearDown();

        if (hostDisplay != nullptr)
        {
            for (auto window : { hostWindow, otherWindow })
                if (window != 0)
                    XDestroyWindow (hostDisplay, window);

            XSync (hostDisplay, False);
            hostErrors->removeOwnConnection (hostDisplay);
            XCloseDisplay (hostDisplay);
        }
    }

    ::Window makeTopLevelWindow (const char* title, int width, int height)
    {
        const auto screen = DefaultScreen (hostDisplay);
        const auto window = XCreateSimpleWindow (hostDisplay, RootWindow (hostDisplay, screen), 0, 0, (unsigned) width,
                                                 (unsigned) height, 0, BlackPixel (hostDisplay, screen),
                                                 BlackPixel (hostDisplay, screen));
        XStoreName (hostDisplay, window, title);

        // What a GTK host sets on its top-level windows.
        Atom protocols[] = { XInternAtom (hostDisplay, "WM_DELETE_WINDOW", False),
                             XInternAtom (hostDisplay, "WM_TAKE_FOCUS", False),
                             XInternAtom (hostDisplay, "_NET_WM_PING", False) };
        XSetWMProtocols (hostDisplay, window, protocols, 3);
        XSelectInput (hostDisplay, window, StructureNotifyMask | FocusChangeMask);
        XMapWindow (hostDisplay, window);
        XSync (hostDisplay, False);
        return window;
    }

    bool isViewable (::Window window)
    {
        XWindowAttributes attributes {};
        XSync (observer.display, False);
        return window != 0 && XGetWindowAttributes (observer.display, window, &attributes) != 0
            && attributes.map_state == IsViewable;
    }

    /** The host's events are read, as its own main loop reads them. */
    void drainHostEvents()
    {
        while (XPending (hostDisplay) > 0)
        {
            XEvent event;
            XNextEvent (hostDisplay, &event);
        }
    }

    /** The host opens the plug-in's window: its own window first, then the editor, built on
        the host's thread as the VST3 wrapper builds it and attached to the host's window. */
    void openEditorInHostWindow()
    {
        hostWindow = makeTopLevelWindow ("Auralumen host", 1320, 820);
        ASSERT_TRUE (pumpUntil ([this] { return isViewable (hostWindow); }));

        ASSERT_TRUE (runOffTheMessageThread ([this]
        {
            auto made = std::make_unique<TickCountingEditor> (*processor);
            countingEditor = made.get();
            editor = std::move (made);
            access = std::make_unique<EditorTestAccess> (*editor);
        }));

        editor->addToDesktop (0, reinterpret_cast<void*> (hostWindow));
        editor->setVisible (true);
        editorWindow = auralumen::testing::XWindowObserver::windowOf (*editor);
        ASSERT_NE (editorWindow, 0u);
    }

    /** The preview windows below the editor's window, mapped and drawn into. */
    bool previewsDrawing (std::initializer_list<VisualPreview*> previews)
    {
        if (! isViewable (editorWindow))
            return false;

        const auto windows = observer.previewWindowsOf (*editor);
        const auto mapped = std::count_if (windows.begin(), windows.end(), [] (const auto& w) { return w.mapped; });

        return mapped >= (std::ptrdiff_t) previews.size()
            && std::all_of (previews.begin(), previews.end(), [] (VisualPreview* p) { return hasDrawnAFrame (*p); });
    }

    /** The innermost window of the picture on screen: the window that a preview's frames are
        presented into, or the editor's own window when the page shows no preview. */
    ::Window pictureWindow()
    {
        for (const auto& preview : observer.previewWindowsOf (*editor))
        {
            if (! preview.mapped)
                continue;

            for (const auto& child : observer.childrenOf (preview.id))
                if (child.mapped)
                    return child.id;

            return preview.id;
        }

        return editorWindow;
    }

    void showLivePictureAndSocialPreviews()
    {
        // LIVE: the procedural picture, then the video under the effects layer.
        ASSERT_TRUE (pumpUntil ([this] { return previewsDrawing ({ access->mainPreview().get() }); }))
            << "the LIVE preview never drew: " << access->mainPreview()->getRenderer().getLastError();

        editor->loadVideoSource (video);
        ASSERT_TRUE (pumpUntil ([this]
        {
            return access->videoPreview()->isVisible() && access->effectsOverlay()->isVisible()
                && access->videoPreview()->getFramesShown() > 1;
        })) << status();

        // SOCIAL: its three previews start.
        access->tabs().setCurrentTabIndex (3);
        auto& social = access->socialPreviews();
        ASSERT_TRUE (pumpUntil ([&] { return previewsDrawing ({ social[0].get(), social[1].get(), social[2].get() }); }))
            << "the SOCIAL previews never drew";
    }

    void deleteEditor()
    {
        ASSERT_TRUE (runOffTheMessageThread ([this]
        {
            access.reset();
            editor.reset();
        }));
    }

    /** The host closes the window while its own thread moves the keyboard focus back and forth
        between the plug-in's windows, its own and another application's, and the framework
        handles the focus changes on the message thread meanwhile. The host's thread and the
        framework's are not the same one (the VST3 wrapper's messages run on a thread of its
        own until the host's run loop is attached); the server takes their requests as they come. */
    void closeWhileTheFocusMoves (bool hostWindowGoesFirst, const ::Window (&focusWindows)[5], int seed, int pumpBetweenMs)
    {
        std::atomic<bool> editorGone { false }, hostDone { false };

        std::thread host ([&]
        {
            // Into the plug-in's window and out again, so that each move out is the framework's
            // to handle.
            juce::Random focusRandom (seed);
            int move = 0;
            const auto moveFocus = [&]
            {
                const auto target = move++ % 2 == 0 ? focusWindows[0] : focusWindows[1 + focusRandom.nextInt (4)];
                XSetInputFocus (hostDisplay, target, RevertToParent, CurrentTime);
                XSync (hostDisplay, False);
            };

            if (hostWindowGoesFirst)
            {
                const auto destroyAt = juce::Time::getMillisecondCounter() + 10 + (juce::uint32) focusRandom.nextInt (150);

                while (juce::Time::getMillisecondCounter() < destroyAt)
                    moveFocus();

                XDestroyWindow (hostDisplay, hostWindow);

                for (int i = 0; i < 20; ++i)
                    moveFocus();
            }
            else
            {
                while (! editorGone.load())
                {
                    moveFocus();
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }

                XDestroyWindow (hostDisplay, hostWindow);
            }

            XSetInputFocus (hostDisplay, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync (hostDisplay, False);
            hostDone.store (true);
        });

        if (hostWindowGoesFirst)
        {
            EXPECT_TRUE (pumpUntil ([&] { return hostDone.load(); }));
            pumpFor (pumpBetweenMs);
            deleteEditor();
        }
        else
        {
            deleteEditor();
            editorGone.store (true);
            EXPECT_TRUE (pumpUntil ([&] { return hostDone.load(); }));
        }

        host.join();
        hostWindow = 0;
    }

    /** The host hides its window, as Ardour does when the user closes the plug-in's window, or
        shows it again. */
    void showHostWindow (bool shouldBeShown)
    {
        if (shouldBeShown)
            XMapWindow (hostDisplay, hostWindow);
        else
            XUnmapWindow (hostDisplay, hostWindow);

        XSync (hostDisplay, False);
    }

    /** The host's window minimised or restored as a window manager does it (none runs on the
        test's server): the window's state property says so, and a minimised window is unmapped,
        unless the window manager keeps it mapped (for its thumbnail). */
    void minimiseHostWindow (bool shouldBeMinimised, bool keptMapped = false)
    {
        const auto wmState = XInternAtom (hostDisplay, "WM_STATE", False);
        const long state[] = { shouldBeMinimised ? IconicState : NormalState, 0 };
        XChangeProperty (hostDisplay, hostWindow, wmState, wmState, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (state), 2);

        if (keptMapped)
            XSync (hostDisplay, False);
        else
            showHostWindow (! shouldBeMinimised);
    }

    /** The host's window marked hidden by an EWMH window manager that keeps it mapped, or no
        longer: _NET_WM_STATE with or without _NET_WM_STATE_HIDDEN. */
    void markHostWindowHidden (bool hidden)
    {
        const Atom states[] = { XInternAtom (hostDisplay, "_NET_WM_STATE_HIDDEN", False) };
        XChangeProperty (hostDisplay, hostWindow, XInternAtom (hostDisplay, "_NET_WM_STATE", False), XA_ATOM, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (states), hidden ? 1 : 0);
        XSync (hostDisplay, False);
    }

    std::unique_ptr<HostXErrorHandler> hostErrors;
    Display* hostDisplay = nullptr;
    auralumen::testing::XWindowObserver observer;
    ::Window hostWindow = 0, otherWindow = 0, editorWindow = 0;
    TickCountingEditor* countingEditor = nullptr;
    juce::File video;
};
}

//==============================================================================
TEST_F (EditorLifetimeTest, TheHostSurvivesOpeningAndClosingTheRunningWindow)
{
    const auto stateBefore = savedState();
    juce::Random random (0x41757261);

    for (int round = 0; round < lifetimeRounds; ++round)
    {
        const bool hostWindowGoesFirst = round % 2 == 0;
        const bool closeOnSocialPage = (round / 2) % 2 == 0;
        const auto closingDelayMs = 100 + random.nextInt (401);
        const auto pumpBetweenMs = random.nextInt (30);

        SCOPED_TRACE ("round " + std::to_string (round) + (hostWindowGoesFirst ? ", host window destroyed first" : ", editor deleted first")
                      + (closeOnSocialPage ? ", closed on SOCIAL" : ", closed on LIVE") + ", closed "
                      + std::to_string (closingDelayMs) + " ms after shown");

        openEditorInHostWindow();
        showLivePictureAndSocialPreviews();

        if (HasFatalFailure())
            return;

        if (! closeOnSocialPage)
            access->tabs().setCurrentTabIndex (0);

        // The user clicked into the plug-in's picture.
        const auto picture = pictureWindow();
        XSetInputFocus (hostDisplay, picture, RevertToParent, CurrentTime);
        XFlush (hostDisplay);

        // The moment of closing, not a verdict.
        pumpFor (closingDelayMs);
        drainHostEvents();

        const ::Window focusWindows[] = { picture, editorWindow, hostWindow, otherWindow, PointerRoot };
        closeWhileTheFocusMoves (hostWindowGoesFirst, focusWindows, random.nextInt(), pumpBetweenMs);

        // Whatever the closing left queued, the framework's late events among it, is delivered.
        ASSERT_TRUE (pumpQueued());
        pumpFor (pumpBetweenMs);
        drainHostEvents();
    }

    EXPECT_EQ (savedState(), stateBefore) << "opening and closing the window changed the plug-in's state";
}

//==============================================================================
namespace
{
/** Everything the window draws: the previews' last frames (each frame differs, as the picture
    moves with the clock), the video's composed pictures and the effects layers. */
struct Drawing
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint64_t videoPictures = 0, effectLayers = 0;

    bool operator== (const Drawing& other) const
    {
        return frames == other.frames && videoPictures == other.videoPictures && effectLayers == other.effectLayers;
    }

    bool operator!= (const Drawing& other) const   { return ! operator== (other); }
};

Drawing drawingOf (std::initializer_list<VisualPreview*> previews, const ReactiveVideoPreview& video, const VideoEffectsOverlay& overlay)
{
    Drawing drawing;

    for (auto* preview : previews)
        drawing.frames.push_back (PreviewRendererProbe::readFrame (preview->getRenderer()).bytes);

    drawing.videoPictures = video.getPicturesComposed();
    drawing.effectLayers = overlay.getLayersDrawn();
    return drawing;
}

/** Waits until what is drawn stops changing (a picture already on its way may still finish). */
bool settles (const std::function<Drawing()>& drawn)
{
    return pumpUntil ([&]
    {
        const auto before = drawn();
        pumpFor (250);
        return drawn() == before;
    });
}
}

TEST_F (EditorLifetimeTest, AWindowNobodySeesDrawsNothingAndDrawsAgainWhenShown)
{
    openEditorInHostWindow();
    showLivePictureAndSocialPreviews();
    ASSERT_FALSE (HasFatalFailure());

    auto& social = access->socialPreviews();
    auto& videoPreview = *access->videoPreview();
    auto& overlay = *access->effectsOverlay();
    const auto drawn = [&]
    {
        return drawingOf ({ access->mainPreview().get(), social[0].get(), social[1].get(), social[2].get() }, videoPreview, overlay);
    };

    // The full-screen output window is a window of its own, which the host does not hide.
    editor->showOutputWindow();
    auto* output = dynamic_cast<VisualPreview*> (access->outputWindow()->getContentComponent());
    ASSERT_NE (output, nullptr);
    const auto outputFrame = [output] { return PreviewRendererProbe::readFrame (output->getRenderer()).bytes; };
    ASSERT_TRUE (pumpUntil ([&] { return hasDrawnAFrame (*output); })) << output->getRenderer().getLastError();

    // How nobody comes to see the window, and how it shows again.
    enum class Hiding { byTheHost, minimised, minimisedKeptMapped, markedHiddenKeptMapped };
    const auto hide = [&] (Hiding how, bool hidden)
    {
        switch (how)
        {
            case Hiding::byTheHost:               showHostWindow (! hidden); break;
            case Hiding::minimised:               minimiseHostWindow (hidden); break;
            case Hiding::minimisedKeptMapped:     minimiseHostWindow (hidden, true); break;
            case Hiding::markedHiddenKeptMapped:  markHostWindowHidden (hidden); break;
        }
    };

    struct Step { const char* what; int page; Hiding hiding; };

    for (const auto& step : { Step { "SOCIAL page, the host's window hidden", 3, Hiding::byTheHost },
                              Step { "LIVE page with the video, the host's window minimised", 0, Hiding::minimised },
                              Step { "LIVE page with the video, the host's window hidden", 0, Hiding::byTheHost },
                              Step { "LIVE page with the video, minimised and kept mapped (WM_STATE)", 0, Hiding::minimisedKeptMapped },
                              Step { "SOCIAL page, minimised and kept mapped (_NET_WM_STATE_HIDDEN)", 3, Hiding::markedHiddenKeptMapped } })
    {
        SCOPED_TRACE (step.what);
        access->tabs().setCurrentTabIndex (step.page);

        // Drawing, as long as the window can be seen.
        auto before = drawn();
        ASSERT_TRUE (pumpUntil ([&] { return drawn() != before; })) << "nothing draws while the window is shown";

        hide (step.hiding, true);

        ASSERT_TRUE (settles (drawn)) << "the window draws on while nobody sees it";
        before = drawn();
        const auto outputBefore = outputFrame();

        // Nothing is drawn, and the editor's timer ticks a few times a second (at the drawing
        // rate, 30).
        const auto ticksPerSecond = countPerSecond ([&] { return countingEditor->ticks; });
        ASSERT_GE (ticksPerSecond, 0.0);
        EXPECT_TRUE (drawn() == before) << "a frame was drawn while nobody saw the window";
        EXPECT_LE (ticksPerSecond, 10.0) << "the editor's timer ticks at its drawing rate while nobody sees the window";
        EXPECT_NE (outputFrame(), outputBefore) << "the output window, which is shown, stopped drawing";

        // Shown again, every picture draws again at once, with nothing asked of the user.
        hide (step.hiding, false);

        EXPECT_TRUE (pumpUntil ([&]
        {
            const auto now = drawn();
            return step.page == 3 ? std::equal (now.frames.begin() + 1, now.frames.end(), before.frames.begin() + 1,
                                                [] (const auto& a, const auto& b) { return a != b; })
                                  : now.videoPictures > before.videoPictures && now.effectLayers > before.effectLayers;
        })) << "the pictures do not come back";

        EXPECT_TRUE (hasDrawnAFrame (*output));
    }

    EXPECT_TRUE (hostErrors->isStillInstalled());
}
