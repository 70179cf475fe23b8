#include "BenchDisplay.h"
#include "BenchFrameStates.h"
#include "BenchMusic.h"
#include "BenchThreads.h"
#include "BenchVideoSource.h"
#include "BenchWindows.h"

#include "platform/x11/NativeWindow.h"
#include "editor/AuralumenAudioProcessorEditor.h"
#include "render/ReactiveVideoPreview.h"
#include "render/VideoEffectsOverlay.h"
#include "render/VisualPreview.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace auralumen;

namespace
{
    using bench::BenchDesktop;
    using bench::MusicPlayer;
    using bench::WindowUpdateCounter;
    using bench::cpuSecondsByThreadName;
    using bench::findButton;
    using bench::findComponent;
    using bench::findShowingPreviews;
    using bench::findSwapChainWindows;
    using bench::threadCpuSeconds;
    using bench::threadRunQueueWaitSeconds;

    /** A preview that times each of its timer callbacks: the message thread's cost of a frame. */
    class TimedPreview : public VisualPreview
    {
    public:
        using VisualPreview::VisualPreview;

        void timerCallback() override
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            VisualPreview::timerCallback();
            const auto took = juce::Time::getMillisecondCounterHiRes() - start;
            longest = std::max (longest, took);
            total += took;
            ++calls;
        }

        void resetFigures()   { longest = total = 0.0; calls = 0; }

        double longest = 0.0, total = 0.0;
        int calls = 0;
    };

    /** A timer that records the gaps between its callbacks: late callbacks mean a busy
        message thread. */
    class GapRecordingTimer : public juce::Timer
    {
    public:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (last > 0.0)
            {
                longestGap = std::max (longestGap, now - last);
                totalGaps += now - last;
                gapsOver50ms += now - last > 50.0 ? 1 : 0;
                ++gaps;
            }

            last = now;

            if (onTick != nullptr)
                onTick();
        }

        void resetFigures()   { last = longestGap = totalGaps = 0.0; gaps = gapsOver50ms = 0; }
        double getMeanGap() const   { return gaps > 0 ? totalGaps / gaps : 0.0; }

        std::function<void()> onTick;
        double last = 0.0, longestGap = 0.0, totalGaps = 0.0;
        int gaps = 0, gapsOver50ms = 0;
    };

    /** What the editor's timer repaints at every tick besides the previews: meters and labels. */
    class MeterStrip : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xff13171f));
            g.setColour (juce::Colour (0xff2be0d9));

            for (int i = 0; i < 48; ++i)
                g.fillRect (8 + i * 12, getHeight() - 8 - (i * 7 + tick) % (getHeight() - 16), 8, 4);

            g.setColour (juce::Colour (0xffe8edf1));
            g.setFont (juce::Font (13.0f, juce::Font::bold));
            g.drawText ("ENERGY " + juce::String (tick % 100) + "   KICK 42   SNARE 17   HATS 33   VOCAL 8",
                        getLocalBounds().withTrimmedLeft (620), juce::Justification::centredLeft);
        }

        int tick = 0;
    };

    struct PreviewPlace
    {
        juce::Rectangle<int> bounds;
        float aspect;
    };

    // The editor's previews at 1320 x 820: LIVE holds one, SOCIAL three; one page shows at a time.
    const std::vector<PreviewPlace> livePage { { { 24, 112, 862, 540 }, 16.0f / 9.0f } };
    const std::vector<PreviewPlace> socialPage { { { 24, 112, 180, 298 }, 0.5625f },
                                                 { { 220, 112, 250, 298 }, 1.0f },
                                                 { { 486, 112, 812, 298 }, 16.0f / 9.0f } };

    juce::String getLoadAverage()
    {
        return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
    }

    /** The measurement shared by the benchmarks: waits for the previews' renderers, lets the
        driver build its code, then runs the message loop for a while and reports. */
    class PreviewsMeasurement
    {
    public:
        PreviewsMeasurement (benchmark::State& s, juce::Component& w) : state (s), window (w)
        {
            probe.startTimer (5);
        }

        ~PreviewsMeasurement()
        {
            counter.stop();
            probe.stopTimer();
        }

        /** False, with the benchmark marked, when the previews do not draw. */
        bool start (const std::vector<VisualPreview*>& previewsToWatch)
        {
            previews = previewsToWatch;

            if (! bench::waitForDrawingPreviews (state, previews))
                return false;

            const auto hostAreas = bench::previewPictureAreas (window, previews);

            for (const auto& area : hostAreas)
                names.push_back ("fps_" + std::to_string (area.getWidth()) + "x" + std::to_string (area.getHeight()));

            const auto peerWindow = bench::peerWindowOf (window);

            if (! counter.start (findSwapChainWindows (peerWindow, hostAreas)))
            {
                state.SkipWithError ("could not watch the previews' windows (XDamage)");
                return false;
            }

            return true;
        }

        /** Runs the message loop for the measured time, with the figures reset first. */
        void run (double seconds, const std::function<void()>& resetOthers)
        {
            countsBefore.clear();

            for (size_t i = 0; i < previews.size(); ++i)
                countsBefore.push_back (counter.getCount (i));

            resetOthers();
            probe.resetFigures();
            const auto measureStart = juce::Time::getMillisecondCounterHiRes();
            pump (seconds * 1000.0);
            elapsed = (juce::Time::getMillisecondCounterHiRes() - measureStart) / 1000.0;
        }

        void report (const GapRecordingTimer& editorTimer, const juce::String& label)
        {
            for (size_t i = 0; i < previews.size(); ++i)
                state.counters[names[i]] = (counter.getCount (i) - countsBefore[i]) / elapsed;

            state.counters["timer_mean_ms"] = editorTimer.getMeanGap();
            state.counters["timer_max_ms"] = editorTimer.longestGap;
            state.counters["stall_max_ms"] = probe.longestGap;
            state.counters["stalls_over_50ms"] = probe.gapsOver50ms;
            const auto& renderer = previews.front()->getRenderer();
            state.SetLabel ("load " + getLoadAverage().toStdString() + ", " + label.toStdString() + ", "
                            + renderer.getSpoutStatus().toStdString() + ", " + renderer.getAdapterDescription().toStdString());
        }

        static void pump (double ms)   { bench::pumpMessages (ms); }

    private:
        benchmark::State& state;
        juce::Component& window;
        std::vector<VisualPreview*> previews;
        std::vector<std::string> names;
        WindowUpdateCounter counter;
        GapRecordingTimer probe;
        std::vector<int> countsBefore;
        double elapsed = 1.0;
    };

    /** The editor with its timer's ticks recorded. */
    class TimedEditor : public AuralumenAudioProcessorEditor
    {
    public:
        using AuralumenAudioProcessorEditor::AuralumenAudioProcessorEditor;

        void timerCallback() override
        {
            ticks.timerCallback();
            AuralumenAudioProcessorEditor::timerCallback();
        }

        GapRecordingTimer ticks;
    };

    constexpr double measuredSeconds = 6.0;
}

// The editor window's previews as the editor runs them, in a real 1320 x 820 window on the
// message thread: each preview on its own 33 ms timer drawing the state that the editor's
// 33 ms timer caches, and the editor timer repainting a meter strip. Reports per preview
// (named by its picture's size) the frames that reached its window per second, the
// editor timer's mean and longest period, the longest gap of a 5 ms probe timer (how long
// the message thread was held) and how many of its gaps exceeded 50 ms, and the preview
// callbacks' mean and longest time. Arguments: page (0 LIVE, 1 SOCIAL), Spout output of
// the first preview (0 off, 1 on), style index. The label holds the 1-minute load average.
static void BM_EditorPreviews (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    const BenchDesktop desktop;
    const auto style = static_cast<std::uint32_t> (state.range (2));
    const bool social = state.range (0) == 1;
    const bool spout = state.range (1) != 0;

    juce::Component window;
    window.setOpaque (true);
    window.setBounds (0, 0, 1320, 820);

    MeterStrip meters;
    meters.setBounds (0, 740, 1320, 80);
    window.addAndMakeVisible (meters);

    auto cached = bench::busyFrameState (0.0f, style);
    std::vector<std::unique_ptr<TimedPreview>> previews;

    for (const auto& place : social ? socialPage : livePage)
    {
        auto preview = std::make_unique<TimedPreview> ([&cached] { return cached; });
        preview->aspectRatio = place.aspect;
        preview->setBounds (place.bounds);
        window.addAndMakeVisible (*preview);
        previews.push_back (std::move (preview));
    }

    const auto start = juce::Time::getMillisecondCounterHiRes();
    GapRecordingTimer editorTimer;
    editorTimer.onTick = [&]
    {
        cached = bench::busyFrameState (static_cast<float> ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0), style);
        ++meters.tick;
        meters.repaint();
    };

    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    if (spout)
        previews.front()->getRenderer().setSpoutEnabled (true);

    editorTimer.startTimer (33);
    PreviewsMeasurement measurement (state, window);

    std::vector<VisualPreview*> watched;

    for (auto& preview : previews)
        watched.push_back (preview.get());

    if (! measurement.start (watched))
        return;

    for (auto _ : state)
        measurement.run (measuredSeconds, [&]
        {
            editorTimer.resetFigures();

            for (auto& preview : previews)
                preview->resetFigures();
        });

    double longestCallback = 0.0, callbackTime = 0.0;
    int callbacks = 0;

    for (auto& preview : previews)
    {
        longestCallback = std::max (longestCallback, preview->longest);
        callbackTime += preview->total;
        callbacks += preview->calls;
    }

    state.counters["callback_max_ms"] = longestCallback;
    state.counters["callback_mean_ms"] = callbacks > 0 ? callbackTime / callbacks : 0.0;
    measurement.report (editorTimer, "style " + juce::String (style));
    editorTimer.stopTimer();
}
BENCHMARK (BM_EditorPreviews)
    ->ArgNames ({ "social", "spout", "style" })
    ->Args ({ 0, 0, 0 })->Args ({ 0, 1, 0 })->Args ({ 1, 0, 0 })->Args ({ 0, 0, 30 })->Args ({ 1, 0, 30 })
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same with the program's own editor window at its default 1320 x 820 on the Xvfb
// desktop, music fed through the processor once, the LIVE page (its main preview, Spout
// output switched on with the window's own toggle or not) or the SOCIAL page (three
// previews). The editor timer's figures are its own ticks. Arguments: page (0 LIVE,
// 1 SOCIAL), Spout (0 off, 1 on).
static void BM_EditorWindowPreviews (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    const BenchDesktop desktop;
    AuralumenAudioProcessor processor;
    const bool social = state.range (0) == 1;
    const bool spout = state.range (1) != 0;
    bench::feedMusic (processor, 400);
    TimedEditor editor (processor);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);

    for (auto* child : editor.getChildren())
        if (auto* tabs = dynamic_cast<juce::TabbedComponent*> (child))
            tabs->setCurrentTabIndex (social ? 3 : 0);

    if (spout)
    {
        std::function<void (juce::Component&)> clickSpoutToggle = [&] (juce::Component& parent)
        {
            for (auto* child : parent.getChildren())
            {
                if (auto* toggle = dynamic_cast<juce::ToggleButton*> (child); toggle != nullptr && toggle->getButtonText() == "SPOUT OUTPUT")
                    toggle->triggerClick();

                clickSpoutToggle (*child);
            }
        };

        clickSpoutToggle (editor);
    }

    PreviewsMeasurement::pump (200.0);
    std::vector<VisualPreview*> previews;
    findShowingPreviews (editor, previews);
    PreviewsMeasurement measurement (state, editor);

    if (! measurement.start (previews))
        return;

    for (auto _ : state)
        measurement.run (measuredSeconds, [&] { editor.ticks.resetFigures(); });

    measurement.report (editor.ticks, social ? "SOCIAL" : "LIVE");
}
BENCHMARK (BM_EditorWindowPreviews)
    ->ArgNames ({ "social", "spout" })
    ->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 1, 0 })
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

namespace
{
    /** Another program loading the machine: an H.264 encode of a moving 1080p picture with the
        given number of encoder threads, as an export does, until destroyed. */
    class BackgroundEncode
    {
    public:
        explicit BackgroundEncode (int threads)
        {
            if (threads > 0)
                process.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                                   "testsrc2=size=1920x1080:rate=60", "-c:v", "libx264", "-preset", "medium",
                                                   "-threads", juce::String (threads), "-f", "null", "-" });
        }

        ~BackgroundEncode()
        {
            if (process.isRunning())
                process.kill();
        }

    private:
        juce::ChildProcess process;
    };

    /** Left clicks that reach a window through the X server, from a thread and a display
        connection of their own, the way a user's clicks arrive: each waits in the window's
        event queue until the message thread reads it. Reports the time from each click to
        its action, which the owner marks with actionRan(). One click is outstanding at a
        time, and the next follows at a random moment, not in step with any timer. */
    class ClickRobot
    {
    public:
        /** Clicks the positions in turn, pausing between pauseMs and twice that between clicks. */
        ClickRobot (::Window target, std::vector<juce::Point<int>> where, int pauseMs = 700)
            : window (target), positions (std::move (where)), shortestPause (pauseMs) {}

        ~ClickRobot() { stop(); }

        void start()
        {
            running = true;
            thread = std::thread ([this] { run(); });
        }

        /** Sends no more clicks; the one sent last may still be waiting for its action. */
        void stopSending()
        {
            sending = false;
            actionEvent.signal();
        }

        bool isClickWaiting() const
        {
            const juce::ScopedLock sl (lock);
            return sentAt > 0.0;
        }

        /** Stops; a click whose action has not run by now counts as unanswered. */
        void stop()
        {
            if (! running.exchange (false))
                return;

            actionEvent.signal();
            thread.join();
        }

        /** Message thread: the clicked button's action is running. */
        void actionRan()
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const juce::ScopedLock sl (lock);

            if (sentAt > 0.0)
            {
                latencies.push_back (now - sentAt);
                sentAt = 0.0;
            }

            actionEvent.signal();
        }

        void reset()
        {
            const juce::ScopedLock sl (lock);
            latencies.clear();
            unanswered = 0;
        }

        struct Figures { double longest = 0.0, mean = 0.0; int clicks = 0, over100ms = 0, unanswered = 0; };

        Figures getFigures() const
        {
            const juce::ScopedLock sl (lock);
            Figures f;
            f.clicks = (int) latencies.size();
            f.unanswered = unanswered;

            for (auto latency : latencies)
            {
                f.longest = std::max (f.longest, latency);
                f.over100ms += latency > 100.0 ? 1 : 0;
                f.mean += latency / (double) latencies.size();
            }

            if (sentAt > 0.0)
                f.longest = std::max (f.longest, juce::Time::getMillisecondCounterHiRes() - sentAt);

            return f;
        }

    private:
        void run()
        {
            auto* display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            std::mt19937 random (3);
            std::uniform_int_distribution<int> pause (shortestPause, 2 * shortestPause + 300);
            size_t next = 0;

            while (running)
            {
                // Not in step with any timer of the window.
                actionEvent.wait (pause (random));

                if (! running || ! sending)
                    break;

                {
                    const juce::ScopedLock sl (lock);
                    sentAt = juce::Time::getMillisecondCounterHiRes();
                }

                const auto position = positions[next++ % positions.size()];

                for (auto type : { ButtonPress, ButtonRelease })
                {
                    XEvent event {};
                    auto& button = event.xbutton;
                    button.type = type;
                    button.display = display;
                    button.window = window;
                    button.root = DefaultRootWindow (display);
                    button.time = CurrentTime;
                    button.x = button.x_root = position.x;
                    button.y = button.y_root = position.y;
                    button.state = type == ButtonPress ? 0 : Button1Mask;
                    button.button = Button1;
                    button.same_screen = True;
                    XSendEvent (display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
                }

                XSync (display, False);

                // The next click only after this one's action, or at the end.
                while (running)
                {
                    actionEvent.wait (50);
                    const juce::ScopedLock sl (lock);

                    if (sentAt <= 0.0)
                        break;
                }
            }

            {
                const juce::ScopedLock sl (lock);

                if (sentAt > 0.0)
                    ++unanswered;
            }

            XCloseDisplay (display);
        }

        const ::Window window;
        const std::vector<juce::Point<int>> positions;
        const int shortestPause;
        juce::CriticalSection lock;
        juce::WaitableEvent actionEvent;
        std::vector<double> latencies;
        double sentAt = 0.0;
        int unanswered = 0;
        std::atomic<bool> running { false }, sending { true };
        std::thread thread;
    };

    const char* const fxPresetNames[] = { "NO FX", "PULSE", "GLITCH", "MACHINE 3D", "OVERDRIVE" };
}

// The program's editor window with a local video on the LIVE page: the video source (an
// H.264 file of 1280 x 720 or 1920 x 1080 at 30 fps, made with ffmpeg), the reactive video
// preview and the effects overlay over it, music played through the processor in real time,
// a style and an FX preset chosen as a user does, a live rate from the quality box, and a
// click on MAKE IT VISUAL every 0.7 to 1.7 s sent through the X server. Per case:
//   hold_max_ms, holds_over_50ms  the longest gap of a 5 ms probe timer: how long the message
//                                 thread was held at once, and how often over 50 ms;
//   click_max_ms, click_mean_ms   from a click reaching the X server to its action running
//                                 (the last click's action is waited for 5 s after the end;
//                                 one still waiting then counts as unanswered, with its wait);
//   timer_hz, timer_max_ms        the editor timer's real rate and longest period;
//   video_fps                     different decoded frames the video preview showed per second;
//   video_decoded_fps             different frames its decoder gave per second (the video plays
//                                 at 0.45 to 1.35 times its rate, following the music);
//   fps_label_min, fps_label_max  the range the header's FPS label showed;
//   msg_cpu_pct                   the message thread's CPU time over the wall time;
//   msg_runqueue_pct              the time it was ready to run but waited for a processor
//                                 (other threads and programs), over the wall time;
//   video_picture_cpu_pct, effects_layer_cpu_pct
//                                 the CPU shares of the threads that draw the video's picture
//                                 and the effects layer, where the program has them.
// Arguments: video height (720, 1080), window width (1320 for 1320 x 820, 1920 for
// 1920 x 1200), style index (0 AUTO .. 30), FX preset (0 NO FX, 1 PULSE, 2 GLITCH,
// 3 MACHINE 3D, 4 OVERDRIVE), live rate (20, 30, 60) and the encoder threads of a background
// H.264 encode that loads the machine (0 for none). The label holds the load average at the
// start and the end. One case alone, for example:
// --benchmark_filter='EditorWindowPreviewsWithVideo/video:1080/window:1920/style:17/fx:4/fps:30/load:0'
static void BM_EditorWindowPreviewsWithVideo (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    const auto videoHeight = (int) state.range (0);
    const auto large = state.range (1) >= 1920;
    const auto style = (int) state.range (2);
    const auto preset = (int) juce::jlimit<int64_t> (0, 4, state.range (3));
    const auto fps = (int) state.range (4);
    const auto loadAtStart = getLoadAverage();

    const auto& video = videoHeight >= 1080 ? bench::Video1080p30Source::get().file : bench::Video720p30Source::get().file;

    if (! video.existsAsFile())
    {
        state.SkipWithError ("could not make the source video with ffmpeg");
        return;
    }

    const BenchDesktop desktop;
    const BackgroundEncode backgroundLoad ((int) state.range (5));
    AuralumenAudioProcessor processor;
    bench::feedMusic (processor, 400);
    const MusicPlayer music (processor, 400);

    TimedEditor editor (processor);
    editor.setSize (large ? 1920 : 1320, large ? 1200 : 820);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    PreviewsMeasurement::pump (200.0);

    auto* videoPreview = findComponent<ReactiveVideoPreview> (editor);
    auto* makeVisual = findButton (editor, "MAKE IT VISUAL");
    auto* quality = findComponent<juce::ComboBox> (editor, [] (juce::ComboBox& box) { return box.getItemText (2).endsWith ("60 FPS"); });

    if (videoPreview == nullptr || makeVisual == nullptr || quality == nullptr)
    {
        state.SkipWithError ("the editor's controls were not found");
        return;
    }

    // As a user does: the video first, then the style, the preset and the rate.
    editor.loadVideoSource (video);
    const auto loadedBy = juce::Time::getMillisecondCounterHiRes() + 15000.0;

    while (! (videoPreview->isVisible() && videoPreview->hasVideo()) && juce::Time::getMillisecondCounterHiRes() < loadedBy)
        PreviewsMeasurement::pump (10.0);

    if (! videoPreview->isVisible())
    {
        state.SkipWithError ("the video did not load");
        return;
    }

    if (auto* parameter = processor.getParameters().getParameter ("style"))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) style));

    if (auto* button = findButton (editor, fxPresetNames[preset]))
        button->triggerClick();

    quality->setSelectedId (fps >= 60 ? 3 : (fps <= 20 ? 1 : 2), juce::sendNotificationSync);
    PreviewsMeasurement::pump (1500.0);
    auto* fpsLabel = findComponent<juce::Label> (editor, [&] (juce::Label& l) { return l.getParentComponent() == &editor && l.getText().endsWith (" FPS"); });

    const auto messageThread = (long) syscall (SYS_gettid);
    const auto peerWindow = static_cast<::Window> (getXWindowId (hwndFromNativeHandle (editor.getPeer()->getNativeHandle())));
    ClickRobot clicks (peerWindow, { editor.getLocalPoint (makeVisual, makeVisual->getLocalBounds().getCentre()) });
    makeVisual->onClick = [&clicks, action = makeVisual->onClick]
    {
        clicks.actionRan();
        action();
    };

    GapRecordingTimer probe;
    probe.startTimer (5);

    int labelMin = std::numeric_limits<int>::max(), labelMax = 0;
    double startMs = 0.0, endMs = 0.0, startCpu = 0.0, endCpu = 0.0, startWait = 0.0, endWait = 0.0;
    int startFrames = 0, endFrames = 0;
    std::uint32_t startDecoded = 0, endDecoded = 0;
    std::map<juce::String, double> startThreads, endThreads;
    bool measuring = false, finished = false;
    struct { double longestGap = 0.0; int gaps = 0, gapsOver50ms = 0; } ticks, probeFigures;

    editor.ticks.onTick = [&]
    {
        if (! measuring || finished)
            return;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (fpsLabel != nullptr)
        {
            // The label as this tick leaves it is read at the next one.
            const auto shown = fpsLabel->getText().getIntValue();
            labelMin = std::min (labelMin, shown);
            labelMax = std::max (labelMax, shown);
        }

        if (now - startMs < measuredSeconds * 1000.0)
            return;

        // The end: figures first, then everything that feeds the message thread stops, so
        // that a starved loop drains and the benchmark ends.
        finished = true;
        endMs = now;
        endCpu = threadCpuSeconds (messageThread);
        endWait = threadRunQueueWaitSeconds (messageThread);
        endThreads = cpuSecondsByThreadName();
        endFrames = videoPreview->getFramesShown();
        endDecoded = videoPreview->getFramesDecoded();
        ticks = { editor.ticks.longestGap, editor.ticks.gaps, editor.ticks.gapsOver50ms };
        probeFigures = { probe.longestGap, probe.gaps, probe.gapsOver50ms };
        clicks.stopSending();
        probe.stopTimer();
        editor.stopTimer();
        videoPreview->clearVideo();
    };

    for (auto _ : state)
    {
        editor.ticks.resetFigures();
        probe.resetFigures();
        clicks.reset();
        startMs = juce::Time::getMillisecondCounterHiRes();
        startCpu = threadCpuSeconds (messageThread);
        startWait = threadRunQueueWaitSeconds (messageThread);
        startThreads = cpuSecondsByThreadName();
        startFrames = videoPreview->getFramesShown();
        startDecoded = videoPreview->getFramesDecoded();
        measuring = true;
        clicks.start();
        PreviewsMeasurement::pump (measuredSeconds * 1000.0);

        // The last click's action may come after the end.
        const auto clicksEndBy = juce::Time::getMillisecondCounterHiRes() + 5000.0;

        while (! finished || (clicks.isClickWaiting() && juce::Time::getMillisecondCounterHiRes() < clicksEndBy))
            PreviewsMeasurement::pump (20.0);

        clicks.stop();
    }

    const auto seconds = (endMs - startMs) / 1000.0;
    const auto clickFigures = clicks.getFigures();
    state.counters["hold_max_ms"] = probeFigures.longestGap;
    state.counters["holds_over_50ms"] = probeFigures.gapsOver50ms;
    state.counters["click_max_ms"] = clickFigures.longest;
    state.counters["click_mean_ms"] = clickFigures.mean;
    state.counters["clicks"] = clickFigures.clicks;
    state.counters["clicks_unanswered"] = clickFigures.unanswered;
    state.counters["timer_hz"] = (ticks.gaps + 1) / seconds;
    state.counters["timer_max_ms"] = ticks.longestGap;
    state.counters["video_fps"] = (endFrames - startFrames) / seconds;
    state.counters["video_decoded_fps"] = (endDecoded - startDecoded) / seconds;
    state.counters["fps_label_min"] = labelMin == std::numeric_limits<int>::max() ? 0 : labelMin;
    state.counters["fps_label_max"] = labelMax;
    state.counters["msg_cpu_pct"] = 100.0 * (endCpu - startCpu) / seconds;
    state.counters["msg_runqueue_pct"] = 100.0 * (endWait - startWait) / seconds;

    for (const auto& [name, counter] : { std::pair<const char*, const char*> { "Video Picture", "video_picture_cpu_pct" },
                                         { "Effects Layer", "effects_layer_cpu_pct" } })
        if (endThreads.count (name) > 0)
            state.counters[counter] = 100.0 * (endThreads[name] - startThreads[name]) / seconds;
    state.SetLabel ("load " + loadAtStart.toStdString() + " -> " + getLoadAverage().toStdString() + ", "
                    + juce::String (videoHeight).toStdString() + "p in " + std::to_string (videoPreview->getWidth()) + "x"
                    + std::to_string (videoPreview->getHeight()) + ", " + fxPresetNames[preset] + ", style " + std::to_string (style));
}
BENCHMARK (BM_EditorWindowPreviewsWithVideo)
    ->ArgNames ({ "video", "window", "style", "fx", "fps", "load" })
    ->Args ({ 720, 1320, 17, 4, 30, 0 })->Args ({ 1080, 1320, 17, 4, 30, 0 })
    ->Args ({ 720, 1920, 17, 4, 30, 0 })->Args ({ 1080, 1920, 17, 4, 30, 0 })
    ->Args ({ 1080, 1920, 28, 2, 30, 0 })->Args ({ 1080, 1920, 0, 3, 30, 0 })->Args ({ 1080, 1920, 0, 0, 30, 0 })
    ->Args ({ 720, 1320, 17, 4, 60, 0 })->Args ({ 1080, 1920, 17, 4, 30, 8 })
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// A long session as a user has it, with a 1920 x 1080 video on the LIVE page of a
// 1920 x 1200 window and music playing: clicks through the X server every 1.1 to 2.5 s,
// in turn on MAKE IT VISUAL, the REACT tab, LIVE, REGENERATE, SOCIAL, LIVE, GENERATE and
// LIVE (a plan change about every 7 s, the pages switched in between), and every 20 s
// another heavy look with another FX preset. Then the window is closed at a random
// moment, and eight more times a new window is opened, given the video and closed after
// 0.1 to 3 s. Reports the clicks, the slowest click and those over 100 ms, the longest
// hold of the message thread and the holds over 50 ms, the editor timer's rate over the
// run and in its slowest whole second, the video frames shown per second (none while
// another page shows) and the longest close. Argument: the session's seconds. Run alone:
// --benchmark_filter=EditorWindowSoakWithVideo
static void BM_EditorWindowSoakWithVideo (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    const auto& video = bench::Video1080p30Source::get().file;

    if (! video.existsAsFile())
    {
        state.SkipWithError ("could not make the source video with ffmpeg");
        return;
    }

    const auto loadAtStart = getLoadAverage();
    const BenchDesktop desktop;
    AuralumenAudioProcessor processor;
    bench::feedMusic (processor, 400);
    const MusicPlayer music (processor, 400);

    const auto openWindow = [&processor, &video]
    {
        auto editor = std::make_unique<TimedEditor> (processor);
        editor->setSize (1920, 1200);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->loadVideoSource (video);
        return editor;
    };

    const auto closeWindow = [] (std::unique_ptr<TimedEditor>& editor)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        return juce::Time::getMillisecondCounterHiRes() - start;
    };

    auto editor = openWindow();
    auto* videoPreview = findComponent<ReactiveVideoPreview> (*editor);
    auto* tabs = findComponent<juce::TabbedComponent> (*editor);
    auto* makeVisual = findButton (*editor, "MAKE IT VISUAL");
    auto* regenerate = findButton (*editor, "REGENERATE");

    if (videoPreview == nullptr || tabs == nullptr || makeVisual == nullptr || regenerate == nullptr)
    {
        state.SkipWithError ("the editor's controls were not found");
        return;
    }

    const auto loadedBy = juce::Time::getMillisecondCounterHiRes() + 15000.0;

    while (! videoPreview->isVisible() && juce::Time::getMillisecondCounterHiRes() < loadedBy)
        PreviewsMeasurement::pump (10.0);

    std::mt19937 random (17);
    const std::uint32_t heavyLooks[] = { 0, 5, 8, 17, 27, 28, 30 };
    const auto chooseLook = [&]
    {
        if (auto* parameter = processor.getParameters().getParameter ("style"))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) heavyLooks[random() % std::size (heavyLooks)]));

        if (auto* button = findButton (*editor, fxPresetNames[1 + random() % 4]))
            button->triggerClick();
    };

    chooseLook();
    PreviewsMeasurement::pump (1500.0);

    // The clicks and what each one does.
    std::vector<juce::Button*> targets { makeVisual, tabs->getTabbedButtonBar().getTabButton (1), tabs->getTabbedButtonBar().getTabButton (0),
                                         regenerate, tabs->getTabbedButtonBar().getTabButton (3), tabs->getTabbedButtonBar().getTabButton (0),
                                         tabs->getTabbedButtonBar().getTabButton (2), tabs->getTabbedButtonBar().getTabButton (0) };
    std::vector<juce::Point<int>> positions;

    for (auto* target : targets)
        positions.push_back (editor->getLocalPoint (target, target->getLocalBounds().getCentre()));

    const auto peerWindow = static_cast<::Window> (getXWindowId (hwndFromNativeHandle (editor->getPeer()->getNativeHandle())));
    ClickRobot clicks (peerWindow, positions, 1100);

    for (auto* target : targets)
        target->onClick = [&clicks, action = target->onClick]
        {
            clicks.actionRan();

            if (action != nullptr)
                action();
        };

    GapRecordingTimer probe, lookChanger;
    lookChanger.onTick = chooseLook;
    std::vector<int> ticksPerSecond;
    double startMs = 0.0;
    editor->ticks.onTick = [&]
    {
        const auto second = (size_t) ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0);

        if (startMs > 0.0 && second < (size_t) state.range (0))
        {
            ticksPerSecond.resize (std::max (ticksPerSecond.size(), second + 1), 0);
            ++ticksPerSecond[second];
        }
    };

    double seconds = 1.0, longestClose = 0.0;
    int framesShown = 0, closes = 0;

    for (auto _ : state)
    {
        const auto framesBefore = videoPreview->getFramesShown();
        startMs = juce::Time::getMillisecondCounterHiRes();
        probe.startTimer (5);
        lookChanger.startTimer (20000);
        clicks.start();

        while (juce::Time::getMillisecondCounterHiRes() - startMs < (double) state.range (0) * 1000.0)
            PreviewsMeasurement::pump (100.0);

        seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
        framesShown = videoPreview->getFramesShown() - framesBefore;
        probe.stopTimer();
        lookChanger.stopTimer();
        clicks.stopSending();
        const auto clicksEndBy = juce::Time::getMillisecondCounterHiRes() + 5000.0;

        while (clicks.isClickWaiting() && juce::Time::getMillisecondCounterHiRes() < clicksEndBy)
            PreviewsMeasurement::pump (20.0);

        clicks.stop();

        // Closed at any moment: the window that ran all along, then short-lived ones.
        PreviewsMeasurement::pump (std::uniform_real_distribution<double> (0.0, 2000.0) (random));
        longestClose = closeWindow (editor);
        closes = 1;

        for (int i = 0; i < 8; ++i, ++closes)
        {
            auto another = openWindow();
            PreviewsMeasurement::pump (std::uniform_real_distribution<double> (100.0, 3000.0) (random));
            longestClose = std::max (longestClose, closeWindow (another));
        }
    }

    const auto clickFigures = clicks.getFigures();
    state.counters["seconds"] = seconds;
    state.counters["clicks"] = clickFigures.clicks;
    state.counters["click_max_ms"] = clickFigures.longest;
    state.counters["clicks_over_100ms"] = clickFigures.over100ms;
    state.counters["clicks_unanswered"] = clickFigures.unanswered;
    state.counters["hold_max_ms"] = probe.longestGap;
    state.counters["holds_over_50ms"] = probe.gapsOver50ms;
    state.counters["timer_hz"] = std::accumulate (ticksPerSecond.begin(), ticksPerSecond.end(), 0) / std::max (1.0, (double) ticksPerSecond.size());
    state.counters["timer_min_hz"] = ticksPerSecond.size() > 1 ? *std::min_element (ticksPerSecond.begin() + 1, ticksPerSecond.end()) : 0;
    state.counters["video_fps"] = framesShown / seconds;
    state.counters["close_max_ms"] = longestClose;
    state.counters["closes"] = closes;
    state.SetLabel ("load " + loadAtStart.toStdString() + " -> " + getLoadAverage().toStdString());
}
BENCHMARK (BM_EditorWindowSoakWithVideo)->ArgName ("seconds")->Arg (300)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
