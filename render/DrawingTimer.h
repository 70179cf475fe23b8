#pragma once

#include "render/ComponentOnScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace auralumen
{

/**
    The timer of a component that draws: it ticks at its drawing interval while the component
    can be seen, and rests while it cannot (its window minimised or hidden by the host, its page
    not chosen, the component hidden). A resting timer's own ticks stop; one slow clock for all
    the resting timers of the process asks each, a few times a second, whether its component
    can be seen again, and ticks it meanwhile. So the framework's timer thread, which wakes for
    every timer that is due, wakes a few times a second while nothing can be seen rather than at
    every drawing timer's rate.

    A timer whose component can be seen again ticks at once and at its drawing interval from
    then on: the first frame comes within one slow tick of the window showing, with nothing
    asked of the user. A component that the framework shows (a page chosen, a window shown)
    starts its drawing ticks at once.

    The owner's timerCallback() runs at every tick, resting or drawing; isResting() tells which.
    The calls keep the framework timer's names, so that the owner reads as one. Message thread
    (or with the message manager locked), like the component.
*/
class DrawingTimer : private juce::ComponentListener
{
public:
    /** The slow clock's interval. */
    static constexpr int restingIntervalMs = 250;

    explicit DrawingTimer (juce::Component& componentThatDraws);
    ~DrawingTimer() override;

    /** Ticks every intervalMs while the component can be seen; the first tick finds out. */
    void startTimer (int intervalMs);
    void stopTimer();

    bool isTimerRunning() const noexcept    { return drawingInterval > 0; }

    /** The drawing interval, also while resting; 0 when stopped. */
    int getTimerInterval() const noexcept   { return drawingInterval; }

    /** Whether the component could not be seen at the last tick, so that the timer rests. */
    bool isResting() const noexcept         { return isRestingNow; }

    virtual void timerCallback() = 0;

protected:
    /** Whether anyone can see the component: by default ComponentVisibility's answer. */
    virtual bool canBeSeen()                { return drawnVisibility.canBeSeen(); }

private:
    class RestingClock;

    struct DrawingClock : public juce::Timer
    {
        explicit DrawingClock (DrawingTimer& t) : owner (t) {}
        void timerCallback() override   { owner.drawingTick(); }
        DrawingTimer& owner;
    };

    void drawingTick();
    void restingTick();
    void rest();
    void resume();
    void followParents();
    void resumeIfShown();

    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    juce::Component& drawnComponent;
    std::vector<juce::Component*> listenedParents;   // listened to, for their visibility
    ComponentVisibility drawnVisibility { drawnComponent };
    DrawingClock drawingClock { *this };
    juce::SharedResourcePointer<RestingClock> restingClock;
    int drawingInterval = 0;
    bool isRestingNow = false;

    JUCE_DECLARE_NON_COPYABLE (DrawingTimer)
};

} // namespace auralumen
