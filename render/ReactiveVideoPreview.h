#pragma once

#include "platform/mediafoundation/MediaFoundation.h"
#include "render/BackgroundPainter.h"
#include "render/ComponentOnScreen.h"
#include "render/VisualFrameState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace auralumen
{

/**
    Plays a local video as an audio-reactive picture. A decoding thread of its own
    opens the file, runs a playback clock at the rate the owner sets from the music
    and hands each decoded frame over; paint() draws the latest frame fitted into
    the component with zoom on kick and bass, shake on hi-hat, echo layers, a
    48-strip slice warp and glitch bars, all following the frame state.

    Every public operation belongs to the message thread (hasVideo and
    getVideoBounds to any thread). A load or clear request replaces one that the
    thread has not taken yet; a load's completion is called once, on the message
    thread, with an empty message for success.
*/
class ReactiveVideoPreview : public juce::Component,
                             public juce::Thread,
                             public juce::AsyncUpdater
{
public:
    using FrameStateProvider = std::function<VisualFrameState()>;
    using LoadCompletion = std::function<void (const juce::Result&)>;

    explicit ReactiveVideoPreview (FrameStateProvider frameStateProviderToUse);
    ~ReactiveVideoPreview() override;

    void loadVideo (const juce::String& path, LoadCompletion completion);
    void clearVideo();
    void resumePlayback();

    /** Limited to 0.1 .. 4.0. */
    void setPlaybackRate (double rate);
    double getPlaybackRate() const noexcept               { return playbackRate.load(); }

    bool hasVideo() const noexcept                         { return loaded.load(); }
    juce::Rectangle<int> getVideoBounds() const noexcept   { return { 0, 0, videoWidth.load(), videoHeight.load() }; }

    /** On screen the picture is drawn on a thread of its own and paint() shows the newest
        one drawn. Anywhere else (a component painted into an image) paint() draws the
        picture itself, with the frame state it pulls. */
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The owner's tick, after the provider's state has changed: on screen, shows the
        newest picture drawn and asks for the next one, from the latest frame and the
        provider's state. A new frame waits for the next tick, so that the frame and the
        owner's other pictures appear in one repaint. In a window that nobody sees
        (minimised, hidden by the host) nothing is composed or shown. */
    void frameStateChanged();

    /** The latest frame with its effects as paint() draws it, over what the context holds,
        into an area of width x height. Any thread. */
    static void paintFrame (juce::Graphics& g, const juce::Image& frame, const VisualFrameState& state, int width, int height);

    /** The failure text of a load when the decoding thread's platform start-up
        failed, or empty when the reader may be used. */
    static juce::String startupFailureMessage (HRESULT comResult, HRESULT mediaFoundationResult);

    /** Held by tests to keep the decoding thread from taking requests. */
    juce::CriticalSection& getRequestLock() noexcept       { return requestLock; }

    /** For tests: whether a load or clear waits for the decoding thread to take it. The
        thread takes a clear only after posting the completion of the load it was opening. */
    bool isRequestPending() const                          { return isRequestWaiting(); }

    /** How many different decoded frames paint() has shown so far (message thread). */
    int getFramesShown() const noexcept                    { return framesShown; }

    /** How many pictures of the frame with its effects have been composed so far (any thread). */
    std::uint64_t getPicturesComposed() const              { return composer.getLatest().serial; }

    /** How many different frames the decoding thread has given so far (any thread). */
    std::uint32_t getFramesDecoded() const
    {
        const juce::ScopedLock sl (frameLock);
        return frameSerial;
    }

private:
    void run() override;
    void handleAsyncUpdate() override;
    void postLoadResult (const juce::String& message, LoadCompletion completion);
    bool isRequestWaiting() const;
    void requestPicture();
    void paintComposedPicture (juce::Graphics& g);
    void noteFrameShown (std::uint32_t serial);
    std::pair<juce::Image, std::uint32_t> latestFrame() const;   // the frame and its serial

    FrameStateProvider frameStateProvider;

    juce::CriticalSection requestLock;
    juce::String requestedPath;
    LoadCompletion requestCompletion;
    bool loadRequested = false;
    bool clearRequested = false;

    mutable juce::CriticalSection frameLock;
    juce::Image currentFrame;
    std::uint32_t frameSerial = 0;      // counts the different frames put into currentFrame

    std::uint32_t shownSerial = 0;
    int framesShown = 0;
    ComponentVisibility visibility { *this };

    juce::CriticalSection resultLock;
    juce::String resultMessage;
    LoadCompletion resultCompletion;

    std::atomic<bool> loaded { false };
    std::atomic<bool> playing { false };
    std::atomic<double> playbackRate { 1.0 };
    std::atomic<int> videoWidth { 0 };
    std::atomic<int> videoHeight { 0 };

    // Last, so that its thread stops first.
    BackgroundPainter composer { "Video Picture" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReactiveVideoPreview)
};

} // namespace auralumen
