/*
 * Drives a component's ticks from one of two clocks: its own framework timer at the drawing
 * interval while canBeSeen() holds, and a slow RestingClock shared by all resting timers while it
 * does not. Each drawing tick checks visibility and may switch to resting. Each resting tick
 * checks it and may switch back. Both kinds of tick then call the owner's timerCallback().
 * Listening to the component and to each of its parents lets a shown component leave resting at
 * once, without waiting for the slow tick. The resting clock is held through a
 * SharedResourcePointer, so one instance serves every DrawingTimer alive.
 */
#include "render/DrawingTimer.h"

#include <algorithm>

namespace auralumen
{

/** The one slow clock of every resting timer: the framework's timer thread wakes once for all
    of them. */
class DrawingTimer::RestingClock : private juce::Timer
{
public:
    ~RestingClock() override   { stopTimer(); }

    void add (DrawingTimer& timer)
    {
        // Adding a timer twice keeps one entry, and the clock starts with its first timer.
        if (! contains (timer))
            timers.push_back (&timer);

        if (! isTimerRunning())
            startTimer (restingIntervalMs);
    }

    void remove (DrawingTimer& timer)
    {
        timers.erase (std::remove (timers.begin(), timers.end(), &timer), timers.end());

        // The slow clock stops when its last timer leaves, so it never wakes while every timer
        // draws.
        if (timers.empty())
            stopTimer();
    }

private:
    bool contains (const DrawingTimer& timer) const
    {
        return std::find (timers.begin(), timers.end(), &timer) != timers.end();
    }

    void timerCallback() override
    {
        // A tick may wake, stop or delete any of them.
        const auto ticking = timers;

        // A timer is ticked only if it is still listed when its turn comes, so one removed by an
        // earlier tick in this round is skipped.
        for (auto* timer : ticking)
            if (contains (*timer))
                timer->restingTick();
    }

    std::vector<DrawingTimer*> timers;
};

DrawingTimer::DrawingTimer (juce::Component& componentThatDraws) : drawnComponent (componentThatDraws)
{
    drawnComponent.addComponentListener (this);
    followParents();
}

DrawingTimer::~DrawingTimer()
{
    stopTimer();
    drawnComponent.removeComponentListener (this);

    for (auto* parent : listenedParents)
        parent->removeComponentListener (this);
}

void DrawingTimer::startTimer (int intervalMs)
{
    // Intervals below 1 ms are raised to 1. While resting, the interval is only stored, and
    // resume() starts the drawing clock with it.
    drawingInterval = juce::jmax (1, intervalMs);

    if (! isRestingNow)
        drawingClock.startTimer (drawingInterval);
}

void DrawingTimer::stopTimer()
{
    drawingInterval = 0;
    drawingClock.stopTimer();

    if (isRestingNow)
        restingClock->remove (*this);

    isRestingNow = false;
}

void DrawingTimer::drawingTick()
{
    // The tick still runs after rest(), so for this call the owner sees isResting() true.
    if (! canBeSeen())
        rest();

    timerCallback();
}

void DrawingTimer::restingTick()
{
    if (canBeSeen())
        resume();

    timerCallback();
}

void DrawingTimer::rest()
{
    isRestingNow = true;
    drawingClock.stopTimer();
    restingClock->add (*this);
}

void DrawingTimer::resume()
{
    isRestingNow = false;
    restingClock->remove (*this);

    // Only a running timer restarts its drawing clock; a stopped one stays stopped.
    if (drawingInterval > 0)
        drawingClock.startTimer (drawingInterval);
}

void DrawingTimer::resumeIfShown()
{
    // What the framework shows may be seen: the next drawing tick asks the window system.
    if (isRestingNow && isOnScreen (drawnComponent))
        resume();
}

void DrawingTimer::followParents()
{
    for (auto* parent : listenedParents)
        parent->removeComponentListener (this);

    listenedParents.clear();

    // Each ancestor up to the top is listened to, so hiding any of them reaches
    // componentVisibilityChanged().
    for (auto* parent = drawnComponent.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        parent->addComponentListener (this);
        listenedParents.push_back (parent);
    }
}

void DrawingTimer::componentVisibilityChanged (juce::Component&)
{
    resumeIfShown();
}

void DrawingTimer::componentParentHierarchyChanged (juce::Component& changed)
{
    // The drawn component hears each change in its chain of parents, so its own notice is the one
    // that rebuilds the list.
    if (&changed == &drawnComponent)
        followParents();

    resumeIfShown();
}

void DrawingTimer::componentBeingDeleted (juce::Component& deleted)
{
    // A deleted parent is only dropped from the list, so the destructor never calls into it.
    listenedParents.erase (std::remove (listenedParents.begin(), listenedParents.end(), &deleted), listenedParents.end());
}

} // namespace auralumen
