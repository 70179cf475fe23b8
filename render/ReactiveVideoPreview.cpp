#include "render/ReactiveVideoPreview.h"

#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "render/HResultError.h"
#include "render/Lcg48.h"
#include "render/SourceVideoReader.h"
#include "render/StyleTables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace auralumen
{

namespace
{
    /** The pixels that a strip drawn from the frame's source rectangle into the destination
        rectangle covers in full. The source is cut to the frame first, which can leave it
        narrower than asked, and then the strip is narrower too; its last column, covered
        only in part, does not count. */
    juce::Rectangle<int> coveredByStrip (juce::Rectangle<int> destination, juce::Rectangle<int> source, juce::Rectangle<int> frame)
    {
        const auto cut = source.getIntersection (frame);

        if (cut.isEmpty() || source.getWidth() <= 0 || source.getHeight() <= 0 || cut.getHeight() != source.getHeight())
            return {};

        return destination.withWidth ((int) ((juce::int64) destination.getWidth() * cut.getWidth() / source.getWidth()));
    }
}

ReactiveVideoPreview::ReactiveVideoPreview (FrameStateProvider frameStateProviderToUse)
    : juce::Thread ("Auralumen Reactive Video"),
      frameStateProvider (std::move (frameStateProviderToUse))
{
    setOpaque (true);
    startThread (juce::Thread::Priority::normal);
}

ReactiveVideoPreview::~ReactiveVideoPreview()
{
    cancelPendingUpdate();
    signalThreadShouldExit();
    notify();
    stopThread (5000);
}

//==============================================================================
void ReactiveVideoPreview::loadVideo (const juce::String& path, LoadCompletion completion)
{
    {
        const juce::ScopedLock sl (requestLock);
        requestedPath = path;
        requestCompletion = std::move (completion);
        loadRequested = true;
        clearRequested = false;
    }

    notify();
}

void ReactiveVideoPreview::clearVideo()
{
    {
        // Under the request lock, so that a load the thread is finishing right now
        // sees this clear and does not mark its video as loaded again.
        const juce::ScopedLock sl (requestLock);
        playing = false;
        loaded = false;
        videoWidth = 0;
        videoHeight = 0;
        loadRequested = false;
        clearRequested = true;
        requestCompletion = nullptr;
    }

    {
        const juce::ScopedLock sl (frameLock);
        currentFrame = {};
    }

    composer.clear();
    repaint();
    notify();
}

void ReactiveVideoPreview::resumePlayback()
{
    playing = true;
}

void ReactiveVideoPreview::setPlaybackRate (double rate)
{
    playbackRate = juce::jlimit (0.1, 4.0, rate);
}

juce::String ReactiveVideoPreview::startupFailureMessage (HRESULT comResult, HRESULT mediaFoundationResult)
{
    if (FAILED (comResult) && comResult != RPC_E_CHANGED_MODE)
        return formatHResultError ("Initialize video decoder COM", comResult);

    if (FAILED (mediaFoundationResult))
        return formatHResultError ("Initialize Media Foundation", mediaFoundationResult);

    return {};
}

bool ReactiveVideoPreview::isRequestWaiting() const
{
    const juce::ScopedLock sl (requestLock);
    return loadRequested || clearRequested;
}

//==============================================================================
void ReactiveVideoPreview::run()
{
    const ScopedMediaFoundation mediaFoundation;
    const auto startupMessage = startupFailureMessage (mediaFoundation.getComResult(), mediaFoundation.getMediaFoundationResult());

    std::unique_ptr<SourceVideoReader> reader;
    double playbackPosition = 0.0;
    double previousReading = juce::Time::getMillisecondCounterHiRes();

    // A long decode gives way to shutting down and to a newer request.
    const SourceVideoReader::StopCheck shouldStopDecoding = [this] { return threadShouldExit() || isRequestWaiting(); };

    while (! threadShouldExit())
    {
        bool clearTaken = false, loadTaken = false;
        juce::String path;
        LoadCompletion completion;

        {
            const juce::ScopedLock sl (requestLock);
            clearTaken = clearRequested;

            if (loadRequested)
            {
                path = requestedPath;
                completion = std::move (requestCompletion);
                requestCompletion = nullptr;
                loadRequested = false;
                loadTaken = true;
            }

            clearRequested = false;
        }

        if (clearTaken)
        {
            reader.reset();
            videoWidth = 0;
            videoHeight = 0;

            // A load that this thread finished after the clear was asked for has set
            // these again and may have shown a frame; the clear is the latest word.
            loaded = false;
            playing = false;
            juce::Image staleFrame;

            {
                const juce::ScopedLock sl (frameLock);
                std::swap (currentFrame, staleFrame);
            }

            if (staleFrame.isValid())
                triggerAsyncUpdate();
        }

        if (loadTaken)
        {
            auto newReader = std::make_unique<SourceVideoReader>();
            reader.reset();

            const auto message = startupMessage.isNotEmpty() ? startupMessage : newReader->open (path);

            if (message.isEmpty())
            {
                const juce::ScopedLock sl (requestLock);

                // A clear that came in while the file was opening is the latest word.
                if (! clearRequested)
                {
                    reader = std::move (newReader);
                    loaded = true;
                    playing = true;
                    videoWidth = reader->getFrameWidth();
                    videoHeight = reader->getFrameHeight();
                    previousReading = juce::Time::getMillisecondCounterHiRes();
                    playbackPosition = 0.0;
                }
            }
            else
            {
                newReader.reset();
                loaded = false;
                playing = false;
                videoWidth = 0;
                videoHeight = 0;
            }

            postLoadResult (message, std::move (completion));
        }

        if (reader != nullptr && playing)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            // Wall time, but at most a tenth of a second per pass: a decoder that cannot keep
            // up (on a loaded machine) slows the video down rather than chasing a clock that
            // runs further ahead with every frame it decodes to catch up.
            playbackPosition += juce::jlimit (0.0, 100.0, now - previousReading) * 0.001 * playbackRate.load();
            previousReading = now;

            auto image = reader->frameAt (playbackPosition, shouldStopDecoding);

            if (image.isValid())
            {
                bool newFrame = false;

                {
                    // A clear that came in while decoding has already emptied the
                    // slot; the old video's frame must not come back.
                    const juce::ScopedLock sl (frameLock);

                    if (playing)
                    {
                        // Between two frames of the video the reader answers with the same one.
                        newFrame = ! (image == currentFrame);
                        frameSerial += newFrame ? 1u : 0u;
                        std::swap (currentFrame, image);
                    }
                }

                if (newFrame)
                    triggerAsyncUpdate();
            }

            // Awake again when the frame just given is due to be replaced rather than after a
            // fixed pause: a frame that showed up to a pause late would often land in the same
            // tick of the window as the next one, and one of them would never be seen. Without a
            // decoded frame (past the last one, say) the pause stays as it was.
            const auto frameTime = reader->getDecodedFrameTime();
            const auto duration = reader->getDurationSeconds();
            const auto position = duration > 0.0 ? std::fmod (std::max (playbackPosition, 0.0), duration) : playbackPosition;
            const auto secondsToNextFrame = (frameTime + 0.001 - position) / juce::jmax (0.1, playbackRate.load());
            wait (frameTime < 0.0 ? 15 : juce::jlimit (1, 15, (int) std::ceil (secondsToNextFrame * 1000.0)));
            image = {};   // the replaced frame is freed here, outside the lock
        }
        else
        {
            previousReading = juce::Time::getMillisecondCounterHiRes();
            wait (100);
        }
    }

    reader.reset();
}

void ReactiveVideoPreview::postLoadResult (const juce::String& message, LoadCompletion completion)
{
    {
        const juce::ScopedLock sl (resultLock);
        resultMessage = message;
        resultCompletion = std::move (completion);
    }

    triggerAsyncUpdate();
}

void ReactiveVideoPreview::handleAsyncUpdate()
{
    juce::String message;
    LoadCompletion completion;

    {
        const juce::ScopedLock sl (resultLock);
        message = resultMessage;
        completion = std::move (resultCompletion);
        resultCompletion = nullptr;
    }

    // On screen a new frame appears with the owner's next tick.
    if (! isOnScreen (*this))
        repaint();

    if (completion != nullptr)
        completion (message.isEmpty() ? juce::Result::ok() : juce::Result::fail (message));
}

//==============================================================================
void ReactiveVideoPreview::paint (juce::Graphics& g)
{
    // On screen the picture is drawn in the background; the paint only shows it.
    if (isOnScreen (*this))
    {
        paintComposedPicture (g);
        return;
    }

    g.fillAll (juce::Colour (0xff000000));

    const auto [frame, serial] = latestFrame();

    if (! frame.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return;

    noteFrameShown (serial);
    paintFrame (g, frame, frameStateProvider != nullptr ? frameStateProvider() : VisualFrameState(), getWidth(), getHeight());
}

std::pair<juce::Image, std::uint32_t> ReactiveVideoPreview::latestFrame() const
{
    const juce::ScopedLock sl (frameLock);
    return { currentFrame, frameSerial };
}

void ReactiveVideoPreview::noteFrameShown (std::uint32_t serial)
{
    if (serial != shownSerial)
    {
        shownSerial = serial;
        ++framesShown;
    }
}

void ReactiveVideoPreview::paintComposedPicture (juce::Graphics& g)
{
    const auto picture = composer.getPinned();

    if (picture.image.getBounds() != getLocalBounds())
        g.fillAll (juce::Colour (0xff000000));

    if (picture.image.isValid())
    {
        noteFrameShown (picture.tag);
        BackgroundPainter::drawPicture (g, picture.image, getLocalBounds());
    }
}

void ReactiveVideoPreview::frameStateChanged()
{
    // While nobody can see it no picture is composed; the next tick after it shows asks again.
    if (! visibility.canBeSeen())
        return;

    composer.pinLatest();
    repaint();
    requestPicture();
}

void ReactiveVideoPreview::resized()
{
    requestPicture();
}

void ReactiveVideoPreview::requestPicture()
{
    if (! visibility.canBeSeen())
        return;

    const auto [frame, serial] = latestFrame();

    if (! frame.isValid())
        return;

    composer.request (getWidth(), getHeight(), serial,
                      [frame = frame, state = frameStateProvider != nullptr ? frameStateProvider() : VisualFrameState()]
                      (juce::Graphics& g, int width, int height)
                      {
                          g.fillAll (juce::Colour (0xff000000));
                          paintFrame (g, frame, state, width, height);
                          return true;
                      });
}

void ReactiveVideoPreview::paintFrame (juce::Graphics& g, const juce::Image& frame, const VisualFrameState& state, int width, int height)
{
    const auto cw = (float) width;
    const auto ch = (float) height;
    const juce::Rectangle<int> bounds (width, height);

    // Fitted with the frame's aspect ratio, centred, black bars on two sides.
    const auto va = (float) frame.getWidth() / (float) frame.getHeight();
    const auto fit = cw / ch > va ? juce::Rectangle<float> ((cw - ch * va) / 2.0f, 0.0f, ch * va, ch)
                                  : juce::Rectangle<float> (0.0f, (ch - cw / va) / 2.0f, cw, cw / va);

    const auto I = intensityCurve (state.intensity);
    const auto Mc = motionCurve (state.motion);
    const auto C = chaosCurve (state.chaos);
    const auto U = cutRateCurve (state.cutRate);
    const auto fx = std::sin (juce::jlimit (0.0f, 1.0f, state.effects) * 1.5707964f);
    const auto mt = state.time * Mc;

    const auto look = getStyleLook (state.styleIndex);
    const auto& c = look.coefficients;
    const auto seedScale = 0.78f + 0.44f * (float) ((state.sceneId ^ (state.sceneId >> 29)) & 0xFFFFu) / 65535.0f;

    if (fx <= 0.0001f)
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (frame, fit);
        return;
    }

    // Zoom on kick and bass, shake on hi-hat.
    const auto R = juce::jlimit (0.0f, 1.0f, state.reactivity);
    const auto B = state.bass * state.bassReact * R * fx;
    const auto Z = 1.0f + (0.018f + 0.075f * I + 0.065f * c[4]) * (state.kickHit * state.kickReact * R * fx * c[4])
                        + (0.006f + 0.035f * I + 0.038f * c[5]) * B;
    const auto zw = fit.getWidth() * Z;
    const auto zh = fit.getHeight() * Z;
    const auto A = (0.2f + 2.4f * C + 2.4f * c[9] + 0.75f * c[8]) * state.hatHit * state.hatReact * R * fx;
    const auto zx = fit.getX() + (fit.getWidth() - zw) / 2.0f + 2.8f * A * std::sin (47.0f * state.time);
    const auto zy = fit.getY() + (fit.getHeight() - zh) / 2.0f + 2.0f * A * std::cos (39.0f * state.time);

    g.saveState();
    g.reduceClipRegion (bounds);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto automaticMood = (state.styleIndex == 0 && state.autoDirector)
                                 ? juce::jlimit (0.0f, 1.0f, 0.34f * state.dynamicRange + 0.52f * state.energy + 0.58f * state.drop - 0.4f)
                                 : 0.0f;
    const auto M = juce::jlimit (0.0f, 1.0f, automaticMood + (state.styleIndex == 30 ? 1.0f : 0.0f));

    const auto E = fx * juce::jlimit (0.0f, 1.0f, 0.55f * c[5] * seedScale + 0.22f * I + 0.015f + 0.25f * c[5] * state.energy
                                                    + 0.18f * c[6] * state.spectralMotion + 0.28f * M
                                                    + 0.16f * R * state.drop * c[4]);

    // The main layer is cut into 48 vertical strips that bend with the bar.
    constexpr int strips = 48;
    struct Strip { juce::Rectangle<int> destination, source; };
    std::array<Strip, strips> stripPlaces;

    if (E > 0.025f)
    {
        const auto wb = E * std::sin (juce::MathConstants<float>::twoPi * state.barPhase + 1.45f * mt)
                          * (0.02f + 0.12f * Mc + 0.13f * c[5] + 0.22f * state.snareHit * state.snareReact * c[8]);
        const auto f = 3.2f + 13.0f * C;
        const auto a = 0.003f + 0.035f * C + 0.055f * c[6] + 0.05f * c[6] * B;
        const auto frameWidth = frame.getWidth();
        const auto sourceStripWidth = std::max (1, juce::roundToInt ((float) frameWidth / (float) strips + 0.75f));
        const auto destinationStripWidth = std::max (2, juce::roundToInt (zw / (float) strips + 1.5f));
        const auto cy = zy + zh / 2.0f;

        for (int i = 0; i < strips; ++i)
        {
            const auto u = ((float) i + 0.5f) / (float) strips * 2.0f - 1.0f;
            const auto n = E * a * std::sin (u * f + 4.0f * mt);
            const auto sy = juce::jlimit (0.66f, 1.38f, 1.0f + u * wb + n);
            const auto stripHeight = zh * sy;
            const auto x = zx + (float) i * zw / (float) strips + 0.16f * n * zw;
            const auto y = cy - stripHeight / 2.0f + 0.055f * u * wb * zh;

            stripPlaces[(size_t) i] = { { juce::roundToInt (x), juce::roundToInt (y), destinationStripWidth, juce::roundToInt (stripHeight) },
                                        { juce::roundToInt ((float) (i * frameWidth) / (float) strips), 0, sourceStripWidth, frame.getHeight() } };
        }
    }

    // Echo layers, the largest and faintest first.
    if (E > 0.06f)
    {
        const auto q = 0.025f + 0.085f * c[7] + 0.08f * B;
        const auto o = 0.008f + 0.045f * c[7] + 0.012f * M;

        // The strips drawn next, from an opaque decoded frame, replace every pixel they
        // cover in full, so the layers under them are never seen and are not drawn there.
        // The layers' resampling steps along the shorter pieces of a row that remain, which
        // moves its rounding by a few levels. The area is a path over the whole picture, so
        // that a row is cut into the same pieces whichever band of the picture is drawn.
        juce::RectangleList<int> echoArea (bounds);

        for (const auto& strip : stripPlaces)
            echoArea.subtract (coveredByStrip (strip.destination, strip.source, frame.getBounds()));

        g.saveState();
        g.reduceClipRegion (echoArea.toPath());

        for (int k = 4; k >= 1; --k)
        {
            const auto kf = (float) k;
            const auto s = 1.0f + 0.25f * kf * E * q;
            const auto ew = zw * s;
            const auto eh = zh * s;
            const auto ex = zx + (zw - ew) / 2.0f + 3.5f * kf * E * std::sin (1.7f * kf + 0.95f * mt);
            const auto ey = zy + (zh - eh) / 2.0f + 2.4f * kf * E * std::cos (1.1f * kf + 0.72f * mt);
            g.setOpacity ((5.0f - kf) * o);
            g.drawImage (frame, { ex, ey, ew, eh });
        }

        g.restoreState();
        g.setOpacity (1.0f);
    }

    if (E > 0.025f)
    {
        for (const auto& strip : stripPlaces)
            g.drawImage (frame, strip.destination.getX(), strip.destination.getY(), strip.destination.getWidth(), strip.destination.getHeight(),
                         strip.source.getX(), strip.source.getY(), strip.source.getWidth(), strip.source.getHeight());
    }
    else
    {
        g.drawImage (frame, { zx, zy, zw, zh });
    }

    // Glitch bars, the same for one scene within each 1/24 s.
    const auto G = juce::jlimit (0.0f, 1.0f, (c[8] * fx + 0.34f * U + 0.18f * C)
                                               * (0.24f + 0.92f * state.snareHit * state.snareReact + 0.36f * state.spectralMotion) * R);

    if (G > 0.08f)
    {
        Lcg48 random (floorToUnsigned64 (24.0 * (double) state.time) ^ state.sceneId);
        const auto count = juce::roundToInt (5.0f * G) + 1;
        const auto opacity = 0.55f + 0.35f * G;

        for (int bar = 0; bar < count; ++bar)
        {
            const auto r1 = random.nextUnit();
            const auto r2 = random.nextUnit();
            const auto r3 = random.nextUnit();
            const auto barHeight = std::max (2, juce::roundToInt (zh * (0.012f + 0.045f * r1)));
            const auto m = zh - (float) barHeight > 1.0f ? zh - (float) barHeight : 1.0f;
            const auto barTop = juce::roundToInt (zy + r2 * m);
            const auto shift = (2.0f * r3 - 1.0f) * zw * G * 0.055f;

            g.saveState();
            g.reduceClipRegion (juce::Rectangle<int> (0, barTop, width, barHeight));
            g.setOpacity (opacity);
            g.drawImage (frame, { zx + shift, zy, zw, zh });
            g.restoreState();
        }
    }

    g.restoreState();
}

} // namespace auralumen
