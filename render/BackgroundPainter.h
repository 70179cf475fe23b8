#pragma once

#include <juce_graphics/juce_graphics.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace auralumen
{

/**
    Draws a component's picture on threads of its own, so that the component's paint
    only has to copy the newest finished picture and the message thread is never held
    by the drawing itself.

    The owner asks for a picture with request() and shows the newest finished one,
    from getLatest(), whenever it repaints. One request is drawn at a time; a request
    that is still waiting when a newer one arrives is dropped, so the work never queues
    up behind a slow picture and what finishes next is always the newest.

    A picture is drawn in horizontal bands at once, each by one thread with the clip
    cut to its band; the pixels are those of one drawing of the whole. The threads run
    below normal priority, so that the message thread comes first. The pictures are
    ARGB images, cleared to transparent black before each drawing; a few are reused,
    never one that anybody else still holds.

    No thread is ever killed: the destructor waits, however long a picture takes, for the
    painter calls already running, while the bands not started by then are given up.
    A system out of threads never ends the process: the drawing thread is made first, and
    a picture is cut into as many bands as threads could be made; without a drawing
    thread, request() draws the picture itself, in one band, on the requesting thread.
*/
class BackgroundPainter : private juce::Thread
{
public:
    /** Draws one picture of width x height; returns false when it drew nothing, the same
        for every band. Runs on the drawing threads, several at once, so it may only use
        what it captured by value and must draw the same whatever the clip. */
    using Painter = std::function<bool (juce::Graphics&, int width, int height)>;

    struct Picture
    {
        juce::Image image;          // invalid before the first picture and when the painter drew nothing
        std::uint64_t serial = 0;   // counts the finished pictures; 0 before the first
        std::uint32_t tag = 0;      // the tag of the request that drew it
    };

    /** The thread's name shows in the system's thread lists when it has at most 15
        characters; bands of 0 or less choose from the number of processors. */
    explicit BackgroundPainter (const juce::String& nameOfThread, int bands = 0);
    ~BackgroundPainter() override;

    /** Any thread. A zero or negative size draws nothing and finishes no picture. */
    void request (int width, int height, std::uint32_t tag, Painter painter);

    /** Forgets the newest picture, the pinned one and what is waiting or being drawn;
        nothing finishes from a request made before this call. */
    void clear();

    /** The newest finished picture; any thread. */
    Picture getLatest() const;

    /** Pins the newest finished picture as the one to show until the next call. An owner
        that repaints once a tick and asks for the tick's picture right after calls it first:
        what the repaint shows then never depends on whether the tick's own picture has
        finished by then, which would show one tick's picture twice and skip the next. */
    void pinLatest();

    /** The pinned picture, or the newest finished one while none with an image is pinned. */
    Picture getPinned() const;

    /** Draws a finished picture into area: a plain copy when it has the area's size, else
        (until the picture for a new size is drawn) stretched, cheaply. */
    static void drawPicture (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area);

    /** The bands a picture is cut into. */
    int getNumBands() const noexcept   { return 1 + (int) bandThreads.size(); }

private:
    struct Request
    {
        int width = 0, height = 0;
        std::uint32_t tag = 0;
        Painter painter;
    };

    struct Band
    {
        juce::Image image;
        juce::Rectangle<int> area;
        const Request* request = nullptr;
    };

    void run() override;
    void runBands();
    void drawRequest (Request job, std::uint64_t jobGeneration);
    bool drawInBands (const juce::Image& image, const Request& job);
    juce::Image takeFreeImage (int width, int height);

    juce::CriticalSection lock;
    Request waiting;                // none while its painter is empty
    std::uint64_t generation = 0;   // advanced by clear()
    Picture latest, pinned;

    std::vector<juce::Image> pool;   // under lock
    bool hasDrawingThread = false;

    std::mutex bandMutex;
    std::condition_variable bandWake, bandDone;
    std::vector<Band> bandsWaiting;
    int bandsUnfinished = 0;
    bool stoppingBands = false;
    std::vector<std::thread> bandThreads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundPainter)
};

} // namespace auralumen
