#pragma once

#include "platform/x11/NativeWindow.h"
#include "render/VisualPreview.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace auralumen::bench
{

/** The framework with its windows on the X display, for one benchmark run. JUCE leaves X
    errors to the host outside a standalone application; without a window manager its window
    hints name atoms that do not exist, so errors are ignored. */
struct BenchDesktop
{
    BenchDesktop()   { XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }); }

    juce::ScopedJuceInitialiser_GUI juceInit;
};

/** Runs the message loop for a while. */
inline void pumpMessages (double ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (ms));
}

/** The X window of a component's peer. */
inline ::Window peerWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? static_cast<::Window> (getXWindowId (hwndFromNativeHandle (peer->getNativeHandle()))) : 0;
}

/** Counts the updates that reach native windows, as the X server sees them: one per
    presented frame. Runs on a thread (named "Frame counter") and a display connection of
    its own. */
class WindowUpdateCounter
{
public:
    WindowUpdateCounter() : display (XOpenDisplay (nullptr))
    {
        int errorBase = 0;
        available = display != nullptr && XDamageQueryExtension (display, &eventBase, &errorBase);
    }

    ~WindowUpdateCounter()
    {
        stop();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool start (const std::vector<::Window>& windows)
    {
        if (! available || windows.empty())
            return false;

        counts = std::make_unique<std::atomic<int>[]> (windows.size());

        for (size_t i = 0; i < windows.size(); ++i)
        {
            counts[i] = 0;
            const auto damage = XDamageCreate (display, windows[i], XDamageReportNonEmpty);
            indexOf[damage] = i;
        }

        XSync (display, False);
        running = true;
        thread = std::thread ([this] { run(); });
        pthread_setname_np (thread.native_handle(), "Frame counter");
        return true;
    }

    /** Stops counting; the windows may be destroyed afterwards. */
    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();

        for (auto& [damage, index] : indexOf)
            XDamageDestroy (display, damage);

        indexOf.clear();

        if (display != nullptr)
            XSync (display, False);
    }

    int getCount (size_t index) const   { return counts[index].load(); }

    WindowUpdateCounter (const WindowUpdateCounter&) = delete;
    WindowUpdateCounter& operator= (const WindowUpdateCounter&) = delete;

private:
    void run()
    {
        while (running)
        {
            pollfd descriptor { ConnectionNumber (display), POLLIN, 0 };
            poll (&descriptor, 1, 20);

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type != eventBase + XDamageNotify)
                    continue;

                const auto& notify = reinterpret_cast<const XDamageNotifyEvent&> (event);

                if (const auto found = indexOf.find (notify.damage); found != indexOf.end())
                    ++counts[found->second];

                // Counted until the next update arrives.
                XDamageSubtract (display, notify.damage, None, None);
            }

            XFlush (display);
        }
    }

    Display* display;
    bool available = false;
    int eventBase = 0;
    std::map<Damage, size_t> indexOf;
    std::unique_ptr<std::atomic<int>[]> counts;
    std::atomic<bool> running { false };
    std::thread thread;
};

/** The swap chains' windows: each lies inside the native window that a preview placed over
    its host, in the order of the hosts given. */
inline std::vector<::Window> findSwapChainWindows (::Window peerWindow, const std::vector<juce::Rectangle<int>>& hostAreas)
{
    std::vector<::Window> result (hostAreas.size(), 0);
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    auto childrenOf = [display] (::Window parent)
    {
        std::vector<::Window> list;
        ::Window root = 0, parentOfParent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0)
        {
            list.assign (children, children + count);
            XFree (children);
        }

        return list;
    };

    for (auto child : childrenOf (peerWindow))
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, child, &attributes);

        for (size_t i = 0; i < hostAreas.size(); ++i)
        {
            const auto grandChildren = childrenOf (child);

            if (hostAreas[i] == juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height)
                && ! grandChildren.empty())
                result[i] = grandChildren.front();
        }
    }

    XCloseDisplay (display);

    if (std::find (result.begin(), result.end(), 0ul) != result.end())
        return {};

    return result;
}

/** The area of each preview's picture (the host of its native window) in the top-level
    component's coordinates, in the order given. */
inline std::vector<juce::Rectangle<int>> previewPictureAreas (juce::Component& topLevel, const std::vector<VisualPreview*>& previews)
{
    std::vector<juce::Rectangle<int>> areas;

    for (auto* preview : previews)
    {
        auto* host = preview->getChildComponent (0);
        areas.push_back (topLevel.getLocalArea (host, host->getLocalBounds()));
    }

    return areas;
}

/** The first component of the given type under parent (depth first) that matches. */
template <typename Type>
Type* findComponent (juce::Component& parent, const std::function<bool (Type&)>& matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child); found != nullptr && (matches == nullptr || matches (*found)))
            return found;

        if (auto* found = findComponent<Type> (*child, matches))
            return found;
    }

    return nullptr;
}

inline juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    return findComponent<juce::TextButton> (parent, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

/** Every preview inside a component that is showing, in the order of the tree. */
inline void findShowingPreviews (juce::Component& parent, std::vector<VisualPreview*>& result)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* preview = dynamic_cast<VisualPreview*> (child); preview != nullptr && preview->isShowing())
            result.push_back (preview);

        findShowingPreviews (*child, result);
    }
}

/** Runs the message loop until the previews' renderers are ready (at most 15 s), then a while
    longer, since the driver builds its code at the first draws. False, with the benchmark
    marked, when they do not become ready. */
inline bool waitForDrawingPreviews (benchmark::State& state, const std::vector<VisualPreview*>& previews)
{
    const auto readyBy = juce::Time::getMillisecondCounterHiRes() + 15000.0;

    while (! std::all_of (previews.begin(), previews.end(), [] (auto* p) { return p->getRenderer().isReady(); }))
    {
        if (previews.empty() || juce::Time::getMillisecondCounterHiRes() > readyBy)
        {
            state.SkipWithError ("a preview's renderer did not become ready");
            return false;
        }

        pumpMessages (10.0);
    }

    pumpMessages (1500.0);
    return true;
}

} // namespace auralumen::bench
