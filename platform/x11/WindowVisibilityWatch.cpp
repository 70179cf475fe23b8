#include "platform/x11/WindowVisibilityWatch.h"

#include <juce_events/juce_events.h>

#include "platform/x11/WindowLayerDisplay.h"
#include "platform/x11/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace auralumen
{

namespace
{
    /** What the window layer's connection knows of the watched windows and their ancestors. */
    class VisibilityRegistry
    {
    public:
        static VisibilityRegistry& getInstance()
        {
            static VisibilityRegistry registry;
            return registry;
        }

        void watch (::Window window)
        {
            if (display == nullptr)
                return;

            auto& watched = watchedWindows[window];

            if (watched.users++ == 0)
                followAncestry (window, watched);
        }

        void forget (::Window window)
        {
            const auto found = watchedWindows.find (window);

            if (found == watchedWindows.end() || --found->second.users > 0)
                return;

            XErrorTrap trap (display);   // its windows may be gone
            releaseAncestry (found->second);
            watchedWindows.erase (found);
        }

        bool isVisible (::Window window)
        {
            if (display == nullptr)
                return true;

            readEvents();
            const auto found = watchedWindows.find (window);

            if (found == watchedWindows.end() || found->second.destroyed)
                return false;

            return std::all_of (found->second.ancestry.begin(), found->second.ancestry.end(), [this] (::Window w)
            {
                const auto& known = knownWindows[w];
                return known.mapped && ! known.iconic && ! known.hidden;
            });
        }

    private:
        struct Watched
        {
            int users = 0;
            std::vector<::Window> ancestry;   // the window, its parent, ... up to a child of the root
            bool destroyed = false;
        };

        struct Known
        {
            bool mapped = false;
            bool iconic = false;            // WM_STATE says IconicState
            bool hidden = false;            // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
            int ancestries = 0;             // how many watched ancestries it belongs to
            unsigned long selectedAt = 0;   // the request that asked for its events
        };

        VisibilityRegistry() : display (getWindowLayerDisplay())
        {
            if (display == nullptr)
                return;

            wmState = XInternAtom (display, "WM_STATE", False);
            netWmState = XInternAtom (display, "_NET_WM_STATE", False);
            netWmStateHidden = XInternAtom (display, "_NET_WM_STATE_HIDDEN", False);
        }

        // Asks for the window's structure and property events before reading its state, so
        // that no change after the reading is missed; the events that follow bring it up to
        // date. Which window of the ancestry is the client's top-level window, where a window
        // manager marks it minimised, is not asked: a window manager may set WM_STATE after it
        // has put the window into its frame, and only its top-level windows ever carry it.
        void followAncestry (::Window window, Watched& watched)
        {
            XErrorTrap trap (display);
            watched.ancestry.clear();
            watched.destroyed = false;

            for (auto current = window; current != 0;)
            {
                auto& known = knownWindows[current];

                if (known.ancestries++ == 0)
                {
                    known.selectedAt = XNextRequest (display);
                    XSelectInput (display, current, StructureNotifyMask | PropertyChangeMask);
                    XWindowAttributes attributes {};
                    known.mapped = XGetWindowAttributes (display, current, &attributes) != 0
                                && attributes.map_state != IsUnmapped;
                    known.iconic = readIconic (current);
                    known.hidden = readHidden (current);
                }

                watched.ancestry.push_back (current);

                ::Window root = 0, parent = 0, *children = nullptr;
                unsigned int count = 0;

                if (XQueryTree (display, current, &root, &parent, &children, &count) == 0)
                {
                    watched.destroyed = true;
                    break;
                }

                if (children != nullptr)
                    XFree (children);

                current = parent != root ? parent : 0;
            }

            // A window of the ancestry went while it was read: the watched one went with it.
            if (trap.syncAndCheck())
                watched.destroyed = true;
        }

        void releaseAncestry (Watched& watched)
        {
            for (auto w : watched.ancestry)
            {
                const auto known = knownWindows.find (w);

                if (known != knownWindows.end() && --known->second.ancestries == 0)
                {
                    XSelectInput (display, w, NoEventMask);
                    knownWindows.erase (known);
                }
            }

            watched.ancestry.clear();
        }

        void readEvents()
        {
            std::set<std::pair<::Window, Atom>> changedProperties;

            // Nothing else reads this connection's events; only these windows' structure and
            // properties are asked for.
            while (XEventsQueued (display, QueuedAfterReading) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                // An event of a window no longer followed, or from before it was followed again:
                // its id may belong to another window by now.
                const auto known = knownWindows.find (event.xany.window);

                if (known == knownWindows.end() || event.xany.serial < known->second.selectedAt)
                    continue;

                switch (event.type)
                {
                    case MapNotify:       known->second.mapped = true; break;
                    case UnmapNotify:     known->second.mapped = false; break;
                    case ReparentNotify:  ancestryChanged (event.xany.window); break;
                    case DestroyNotify:   destroyed (event.xany.window); break;

                    case PropertyNotify:
                        if (event.xproperty.atom == wmState || event.xproperty.atom == netWmState)
                            changedProperties.insert ({ event.xproperty.window, event.xproperty.atom });
                        break;

                    default: break;
                }
            }

            // The event does not carry the value: read it once, however often it changed.
            for (const auto& [window, atom] : changedProperties)
            {
                const auto known = knownWindows.find (window);

                if (known == knownWindows.end())
                    continue;

                XErrorTrap trap (display);   // the window may be gone; its DestroyNotify follows

                if (atom == wmState)
                    known->second.iconic = readIconic (window);
                else
                    known->second.hidden = readHidden (window);
            }
        }

        /** A property of 32-bit items, or none (also for a window that is gone). */
        std::vector<long> readProperty (::Window window, Atom property, Atom type, long maxItems)
        {
            Atom actualType = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            std::vector<long> items;

            if (XGetWindowProperty (display, window, property, 0, maxItems, False, type, &actualType, &format,
                                    &count, &remaining, &data) == Success
                && data != nullptr && actualType == type && format == 32)
            {
                const auto* values = reinterpret_cast<const long*> (data);   // format 32 comes as longs
                items.assign (values, values + count);
            }

            if (data != nullptr)
                XFree (data);

            return items;
        }

        bool readIconic (::Window window)
        {
            const auto state = readProperty (window, wmState, wmState, 2);
            return ! state.empty() && state.front() == IconicState;
        }

        bool readHidden (::Window window)
        {
            const auto states = readProperty (window, netWmState, XA_ATOM, 64);
            return std::find (states.begin(), states.end(), static_cast<long> (netWmStateHidden)) != states.end();
        }

        void ancestryChanged (::Window window)
        {
            for (auto& [watchedWindow, watched] : watchedWindows)
            {
                if (contains (watched.ancestry, window))
                {
                    {
                        // Windows that went meanwhile refuse to be let go: no sign of the new ancestry's.
                        XErrorTrap trap (display);
                        releaseAncestry (watched);
                        trap.syncAndCheck();
                    }

                    followAncestry (watchedWindow, watched);
                }
            }
        }

        void destroyed (::Window window)
        {
            knownWindows[window].mapped = false;

            // A window's descendants go with it.
            for (auto& entry : watchedWindows)
                if (contains (entry.second.ancestry, window))
                    entry.second.destroyed = true;
        }

        static bool contains (const std::vector<::Window>& windows, ::Window window)
        {
            return std::find (windows.begin(), windows.end(), window) != windows.end();
        }

        Display* const display;
        Atom wmState = None, netWmState = None, netWmStateHidden = None;
        std::map<::Window, Watched> watchedWindows;
        std::map<::Window, Known> knownWindows;
    };

    ::Window watchedWindowOf (HWND window)   { return static_cast<::Window> (getXWindowId (window)); }
}

WindowVisibilityWatch::WindowVisibilityWatch (HWND windowToWatch) : window (windowToWatch)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    VisibilityRegistry::getInstance().watch (watchedWindowOf (window));
}

WindowVisibilityWatch::~WindowVisibilityWatch()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    VisibilityRegistry::getInstance().forget (watchedWindowOf (window));
}

bool WindowVisibilityWatch::isVisible() const
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    return VisibilityRegistry::getInstance().isVisible (watchedWindowOf (window));
}

} // namespace auralumen
