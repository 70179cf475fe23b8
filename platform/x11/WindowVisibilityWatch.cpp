#include "platform/x11/WindowVisibilityWatch.h"
#include "platform/x11/WindowLayerDisplay.h"
#include "platform/x11/XErrorTrap.h"

#include <algorithm>
#include <map>
#include <mutex>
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
            const std::lock_guard<std::mutex> lock (mutex);

            if (display == nullptr)
                return;

            auto& watched = watchedWindows[window];

            if (watched.users++ == 0)
                followAncestry (window, watched);
        }

        void forget (::Window window)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            const auto found = watchedWindows.find (window);

            if (found == watchedWindows.end() || --found->second.users > 0)
                return;

            XErrorTrap trap (display);   // its windows may be gone
            releaseAncestry (found->second);
            watchedWindows.erase (found);
        }

        bool isVisible (::Window window)
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (display == nullptr)
                return true;

            readEvents();
            const auto found = watchedWindows.find (window);

            if (found == watchedWindows.end() || found->second.destroyed)
                return false;

            return std::all_of (found->second.ancestry.begin(), found->second.ancestry.end(),
                                [this] (::Window w) { return knownWindows[w].mapped; });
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
            int ancestries = 0;             // how many watched ancestries it belongs to
            unsigned long selectedAt = 0;   // the request that asked for its events
        };

        VisibilityRegistry() : display (getWindowLayerDisplay()) {}

        // Asks for the window's structure events before reading its state, so that no change
        // after the reading is missed; the events that follow bring it up to date.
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
                    XSelectInput (display, current, StructureNotifyMask);
                    XWindowAttributes attributes {};
                    known.mapped = XGetWindowAttributes (display, current, &attributes) != 0
                                && attributes.map_state != IsUnmapped;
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
            // Nothing else reads this connection's events; only these windows' structure is asked for.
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
                    default: break;
                }
            }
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

        std::mutex mutex;
        Display* const display;
        std::map<::Window, Watched> watchedWindows;
        std::map<::Window, Known> knownWindows;
    };

    ::Window watchedWindowOf (HWND window)   { return static_cast<::Window> (getXWindowId (window)); }
}

WindowVisibilityWatch::WindowVisibilityWatch (HWND windowToWatch) : window (windowToWatch)
{
    VisibilityRegistry::getInstance().watch (watchedWindowOf (window));
}

WindowVisibilityWatch::~WindowVisibilityWatch()
{
    VisibilityRegistry::getInstance().forget (watchedWindowOf (window));
}

bool WindowVisibilityWatch::isVisible() const
{
    return VisibilityRegistry::getInstance().isVisible (watchedWindowOf (window));
}

} // namespace auralumen
