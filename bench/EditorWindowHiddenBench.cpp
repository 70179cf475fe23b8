#include "BenchDisplay.h"
#include "BenchMusic.h"
#include "BenchThreads.h"
#include "BenchWindows.h"

#include "editor/AuralumenAudioProcessorEditor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace auralumen;

namespace
{
    /** A host's top-level window for the plug-in's editor, on a display connection of the
        host's own, 1320 x 820 like the editor, made unmapped.

        There is no window manager on Xvfb, so this also plays the part of one where a window
        manager has a part: as an ICCCM window manager does, it marks the window's WM_STATE
        NormalState when the window is mapped, WithdrawnState when the host unmaps it, and
        iconifies by unmapping the client's top-level window and marking it IconicState. */
    class HostWindow
    {
    public:
        HostWindow() : display (XOpenDisplay (nullptr))
        {
            if (display == nullptr)
                return;

            // The atoms that every desktop has and a bare X server lacks; the framework looks
            // them up once, when it first opens a window, so they are made before that.
            XInternAtom (display, "WM_PROTOCOLS", False);
            wmState = XInternAtom (display, "WM_STATE", False);

            const auto screen = DefaultScreen (display);
            window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 1320, 820, 0,
                                          BlackPixel (display, screen), BlackPixel (display, screen));
            XStoreName (display, window, "Auralumen host");

            // What a GTK host sets on its top-level windows.
            Atom protocols[] = { XInternAtom (display, "WM_DELETE_WINDOW", False),
                                 XInternAtom (display, "WM_TAKE_FOCUS", False),
                                 XInternAtom (display, "_NET_WM_PING", False) };
            XSetWMProtocols (display, window, protocols, 3);
            XSelectInput (display, window, StructureNotifyMask | FocusChangeMask);
            XSync (display, False);
        }

        ~HostWindow()
        {
            if (display == nullptr)
                return;

            XDestroyWindow (display, window);
            XSync (display, False);
            XCloseDisplay (display);
        }

        bool isOpen() const   { return display != nullptr; }

        /** Mapped; the window manager marks it a normal window. */
        void show()
        {
            setWmState (NormalState);
            XMapWindow (display, window);
            XSync (display, False);
        }

        /** The host hides the window and keeps the editor, as Ardour does when the user closes
            the plug-in's window; the window manager marks it withdrawn. */
        void withdraw()
        {
            XUnmapWindow (display, window);
            setWmState (WithdrawnState);
            XSync (display, False);
        }

        /** Minimised as an ICCCM window manager iconifies a client's window. */
        void iconify()
        {
            XUnmapWindow (display, window);
            setWmState (IconicState);
            XSync (display, False);
        }

        /** Whether a window lies directly inside the host window. */
        bool holds (::Window child) const
        {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, child, &root, &parent, &children, &count) == 0)
                return false;

            if (children != nullptr)
                XFree (children);

            return parent == window;
        }

        bool isViewable() const
        {
            XWindowAttributes attributes {};
            return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
        }

        /** The host's main loop reads its events. */
        void drainEvents()
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }
        }

        Display* const display;
        ::Window window = 0;

        HostWindow (const HostWindow&) = delete;
        HostWindow& operator= (const HostWindow&) = delete;

    private:
        void setWmState (long state)
        {
            const long data[] = { state, None };
            XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (data), 2);
        }

        Atom wmState = None;
    };

    /** The process at the other end of a display connection: the X server, when it is on
        this machine (0 when it cannot be told). */
    pid_t serverProcessOf (Display* display)
    {
        ucred credentials {};
        socklen_t size = sizeof (credentials);
        return getsockopt (ConnectionNumber (display), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
    }

    /** User time plus system time of another process, in seconds (0 when it cannot be read). */
    double otherProcessCpuSeconds (pid_t process)
    {
        if (process <= 0)
            return 0.0;

        const auto stat = juce::File ("/proc/" + juce::String (process) + "/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        // After the name: utime is field 14, stime field 15.
        return fields.size() < 13 ? 0.0 : (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) sysconf (_SC_CLK_TCK);
    }

    /** Runs the host's message loop (the framework's, and the host's own events) for a while,
        or until the condition holds when one is given; returns whether it held. */
    bool runHost (HostWindow& host, double ms, const std::function<bool()>& until = {})
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            if (until != nullptr && until())
                return true;

            bench::pumpMessages (juce::jmin (20.0, juce::jmax (1.0, end - juce::Time::getMillisecondCounterHiRes())));
            host.drainEvents();
        }

        return until != nullptr && until();
    }

    /** Threads that come in numbered sets (a driver's workers) under one name. */
    juce::String threadGroupName (const juce::String& name)
    {
        const auto digits = name.length() - name.trimCharactersAtEnd ("0123456789").length();
        return digits > 0 ? name.dropLastCharacters (digits) + "*" : name;
    }

    /** The framework's timer thread: it wakes for every timer due, and to hand each batch of
        timer callbacks to the message thread. */
    const juce::String frameworkTimerThread { "JUCE Timer" };

    struct PhaseFigures
    {
        std::string name;
        double seconds = 0.0, cpuSeconds = 0.0, serverCpuSeconds = 0.0, waitSeconds = 0.0;
        int frames = 0;
        long long timerWakeups = 0;
        std::vector<std::pair<juce::String, double>> threadShares;   // descending
    };

    /** The process's CPU time (every thread, user and system), the frames that reached the
        preview's window and the CPU by thread over one measured window. */
    PhaseFigures measurePhase (const std::string& name, HostWindow& host, double seconds,
                               const std::function<int()>& framesSoFar)
    {
        const auto threadsBefore = bench::runSecondsByThreadName();
        const auto framesBefore = framesSoFar();
        const auto timerWakeupsBefore = bench::wakeupsOfThreadsNamed (frameworkTimerThread);
        const auto server = serverProcessOf (host.display);
        const auto serverBefore = otherProcessCpuSeconds (server);
        const auto waitBefore = bench::processRunQueueWaitSeconds();
        const auto cpuBefore = bench::processCpuSeconds();
        const auto start = juce::Time::getMillisecondCounterHiRes();

        runHost (host, seconds * 1000.0);

        PhaseFigures figures;
        figures.name = name;
        figures.cpuSeconds = bench::processCpuSeconds() - cpuBefore;
        figures.serverCpuSeconds = otherProcessCpuSeconds (server) - serverBefore;
        figures.waitSeconds = bench::processRunQueueWaitSeconds() - waitBefore;
        figures.seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        figures.frames = framesSoFar() - framesBefore;
        figures.timerWakeups = bench::wakeupsOfThreadsNamed (frameworkTimerThread) - timerWakeupsBefore;

        std::map<juce::String, double> byGroup;

        for (const auto& [thread, cpu] : bench::runSecondsByThreadName())
        {
            const auto before = threadsBefore.find (thread);
            byGroup[threadGroupName (thread)] += cpu - (before != threadsBefore.end() ? before->second : 0.0);
        }

        figures.threadShares.assign (byGroup.begin(), byGroup.end());
        std::sort (figures.threadShares.begin(), figures.threadShares.end(),
                   [] (const auto& a, const auto& b) { return a.second > b.second; });
        return figures;
    }

    constexpr double hiddenCostSettleSeconds = 1.5;
    constexpr double hiddenCostMeasuredSeconds = 5.0;
}

// What the plug-in costs the machine while its window is shown, hidden by the host and
// minimised, with music playing: the processor's audio path driven in real time on a thread
// of its own with the host's transport playing, and the editor (LIVE page, the procedural
// picture) embedded in a top-level window of the benchmark's own, as a DAW embeds it on Linux.
// Phases, each measured over 5 s after 1.5 s to settle:
//   none        the processor only, no editor;
//   bare_hidden an empty component of the framework in the host window, which the host hides:
//               what a window costs whatever it draws (the framework's peer ticks a timer at the
//               display's refresh rate, 100 Hz where the display tells none, as Xvfb's);
//   shown       the editor in the mapped host window, the picture drawing;
//   hidden      the host window unmapped by the host (Ardour closing the plug-in window),
//               the editor kept;
//   minimised   the host window shown again, then iconified as a window manager does;
//   shown_again the host window mapped again.
// Reports per phase cpu_s_per_s_<phase>, the process's CPU seconds (user and system, every
// thread) per wall-clock second (1.0 is one core busy), fps_<phase>, the frames that reached
// the preview's window per second as the X server saw them (XDamage; nothing reaches an
// unmapped window, whether drawn or not), and timer_wakeups_per_s_<phase>, how often the
// framework's timer thread ("JUCE Timer") woke per second (its voluntary context switches),
// which every timer of the process costs. Printed on stderr per phase: the CPU by thread
// (numbered threads such as a driver's workers summed under one name, "bench" is the message
// thread, those under 0.5 % of a core summed as others), the timer thread's wakeups, the time
// the threads waited together for a core (run queue: other programs, or too few cores) and the
// X server's CPU, which the frames cost it. The benchmark's own frame counter thread is part of
// the process from "shown" on.
// Run alone: --benchmark_filter=EditorWindowHiddenCost
static void BM_EditorWindowHiddenCost (benchmark::State& state)
{
    if (! bench::hasDisplay (state))
        return;

    HostWindow host;

    if (! host.isOpen())
    {
        state.SkipWithError ("could not open the host's display connection");
        return;
    }

    const bench::BenchDesktop desktop;
    AuralumenAudioProcessor processor;
    bench::feedMusic (processor, 400);
    const bench::MusicPlayer music (processor, 400, true);

    std::vector<PhaseFigures> phases;
    bench::WindowUpdateCounter counter;
    bool counting = false;
    const auto framesSoFar = [&] { return counting ? counter.getCount (0) : 0; };
    const auto settle = [&] { runHost (host, hiddenCostSettleSeconds * 1000.0); };
    const auto showAndWaitForFrames = [&]
    {
        host.show();
        runHost (host, 5000.0, [&] { return host.isViewable(); });
        const auto before = framesSoFar();
        runHost (host, 5000.0, [&] { return framesSoFar() > before; });
    };

    std::unique_ptr<AuralumenAudioProcessorEditor> editor;
    juce::String adapter;

    for (auto _ : state)
    {
        settle();
        phases.push_back (measurePhase ("none", host, hiddenCostMeasuredSeconds, framesSoFar));

        {
            // What any window of the framework costs while hidden: an empty component in the
            // host window, which the host then hides.
            juce::Component bare;
            bare.setSize (1320, 820);
            host.show();
            runHost (host, 5000.0, [&] { return host.isViewable(); });
            bare.addToDesktop (0, reinterpret_cast<void*> (host.window));
            bare.setVisible (true);
            runHost (host, 200.0);
            host.withdraw();
            settle();
            phases.push_back (measurePhase ("bare_hidden", host, hiddenCostMeasuredSeconds, framesSoFar));
            bare.removeFromDesktop();
        }

        // The host opens the plug-in's window: its own window first, then the editor in it.
        host.show();

        if (! runHost (host, 5000.0, [&] { return host.isViewable(); }))
        {
            state.SkipWithError ("the host window was not mapped");
            return;
        }

        editor = std::make_unique<AuralumenAudioProcessorEditor> (processor);

        if (auto* tabs = bench::findComponent<juce::TabbedComponent> (*editor))
            tabs->setCurrentTabIndex (0);

        editor->addToDesktop (0, reinterpret_cast<void*> (host.window));
        editor->setVisible (true);
        runHost (host, 200.0);

        if (! host.holds (bench::peerWindowOf (*editor)))
        {
            state.SkipWithError ("the editor's window is not inside the host window");
            editor.reset();
            return;
        }

        std::vector<VisualPreview*> previews;
        bench::findShowingPreviews (*editor, previews);

        if (previews.empty() || ! bench::waitForDrawingPreviews (state, { previews.front() }))
        {
            if (previews.empty())
                state.SkipWithError ("the LIVE page shows no preview");

            counter.stop();
            editor.reset();
            return;
        }

        adapter = previews.front()->getRenderer().getAdapterDescription();
        const auto areas = bench::previewPictureAreas (*editor, { previews.front() });

        if (! counter.start (bench::findSwapChainWindows (bench::peerWindowOf (*editor), areas)))
        {
            state.SkipWithError ("could not watch the preview's window (XDamage)");
            editor.reset();
            return;
        }

        counting = true;
        settle();
        phases.push_back (measurePhase ("shown", host, hiddenCostMeasuredSeconds, framesSoFar));

        host.withdraw();
        settle();
        phases.push_back (measurePhase ("hidden", host, hiddenCostMeasuredSeconds, framesSoFar));

        showAndWaitForFrames();
        host.iconify();
        settle();
        phases.push_back (measurePhase ("minimised", host, hiddenCostMeasuredSeconds, framesSoFar));

        showAndWaitForFrames();
        settle();
        phases.push_back (measurePhase ("shown_again", host, hiddenCostMeasuredSeconds, framesSoFar));
    }

    counter.stop();
    editor.reset();

    std::fprintf (stderr, "EditorWindowHiddenCost, CPU by thread in %% of one core (over 0.5%%):\n");

    for (const auto& phase : phases)
    {
        const auto cpuPerSecond = phase.cpuSeconds / phase.seconds;
        state.counters["cpu_s_per_s_" + phase.name] = cpuPerSecond;
        state.counters["timer_wakeups_per_s_" + phase.name] = (double) phase.timerWakeups / phase.seconds;

        if (phase.name != "none" && phase.name != "bare_hidden")
            state.counters["fps_" + phase.name] = phase.frames / phase.seconds;

        std::string line;
        double listed = 0.0;

        for (const auto& [thread, cpu] : phase.threadShares)
        {
            if (100.0 * cpu / phase.seconds < 0.5)
                continue;

            listed += cpu;
            line += "  " + thread.toStdString() + " " + juce::String (100.0 * cpu / phase.seconds, 1).toStdString();
        }

        line += "  others " + juce::String (juce::jmax (0.0, 100.0 * (phase.cpuSeconds - listed) / phase.seconds), 1).toStdString();
        std::fprintf (stderr, "  %-11s %5.1f%%, %4.1f frames/s, timer thread woke %5.1f/s, waited %5.1f%%, X server %4.1f%%:%s\n",
                      phase.name.c_str(), 100.0 * cpuPerSecond, phase.frames / phase.seconds,
                      (double) phase.timerWakeups / phase.seconds, 100.0 * phase.waitSeconds / phase.seconds,
                      100.0 * phase.serverCpuSeconds / phase.seconds, line.c_str());
    }

    state.SetLabel ("load " + juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).toStdString()
                    + ", " + adapter.toStdString());
}
BENCHMARK (BM_EditorWindowHiddenCost)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
