#include "render/BackgroundPainter.h"

#include "platform/win32/ThreadPriority.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace auralumen
{

namespace
{
    // One picture shown, one being drawn and one the message thread may still hold.
    constexpr size_t maxPooledImages = 3;

    /** ARGB pixels that several threads may draw into at once, each in rows of its own. The
        framework's own software images tell their listeners of every write, from whichever
        thread, through a list that is not safe to walk from two threads at once; nobody
        listens to these. */
    class SharedPixelData : public juce::ImagePixelData
    {
    public:
        SharedPixelData (int w, int h)
            : juce::ImagePixelData (juce::Image::ARGB, w, h),
              lineStride (4 * std::max (1, w))
        {
            pixels.allocate ((size_t) lineStride * (size_t) std::max (1, h), true);
        }

        std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
        {
            return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (Ptr (this)));
        }

        void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode) override
        {
            const auto offset = (size_t) x * 4 + (size_t) y * (size_t) lineStride;
            bitmap.data = pixels + offset;
            bitmap.size = (size_t) height * (size_t) lineStride - offset;
            bitmap.pixelFormat = pixelFormat;
            bitmap.lineStride = lineStride;
            bitmap.pixelStride = 4;
        }

        Ptr clone() override
        {
            Ptr copy (new SharedPixelData (width, height));
            std::memcpy (static_cast<SharedPixelData*> (copy.get())->pixels.get(), pixels.get(), (size_t) lineStride * (size_t) height);
            return copy;
        }

        std::unique_ptr<juce::ImageType> createType() const override   { return std::make_unique<juce::SoftwareImageType>(); }

    private:
        juce::HeapBlock<juce::uint8> pixels;
        const int lineStride;
    };

    int defaultBands()
    {
        // Two pictures are drawn side by side (the video's and the effects layer), next
        // to the message thread and the video's decoder.
        return std::clamp (juce::SystemStats::getNumCpus() / 3, 1, 4);
    }

    juce::Rectangle<int> bandArea (int index, int bands, int width, int height)
    {
        const auto top = height * index / bands;
        return { 0, top, width, height * (index + 1) / bands - top };
    }

    bool drawBand (const juce::Image& image, juce::Rectangle<int> area, const BackgroundPainter::Painter& painter, int width, int height)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        return painter (g, width, height);
    }
}

BackgroundPainter::BackgroundPainter (const juce::String& nameOfThread, int bands)
    : juce::Thread (nameOfThread)
{
    // The drawing thread counts the band threads only for a request, which reaches it under the
    // lock, after the constructor.
    hasDrawingThread = startThread (juce::Thread::Priority::normal);

    if (! hasDrawingThread)
        return;

    try
    {
        for (int i = 1; i < (bands > 0 ? bands : defaultBands()); ++i)
            bandThreads.emplace_back ([this] { runBands(); });
    }
    catch (const std::exception&)
    {
        // Out of threads (std::system_error) or of memory for one: fewer bands.
    }
}

BackgroundPainter::~BackgroundPainter()
{
    // Never killed, since its bands point at the request on its stack: the bands not started
    // are given up, and those being drawn are waited for, however long they take.
    signalThreadShouldExit();

    {
        const std::lock_guard<std::mutex> guard (bandMutex);
        stoppingBands = true;
        bandsUnfinished -= (int) bandsWaiting.size();
        bandsWaiting.clear();
    }

    bandWake.notify_all();
    bandDone.notify_all();
    stopThread (-1);

    for (auto& thread : bandThreads)
        thread.join();
}

void BackgroundPainter::request (int width, int height, std::uint32_t tag, Painter painter)
{
    if (width <= 0 || height <= 0 || painter == nullptr)
        return;

    if (! hasDrawingThread)
    {
        std::uint64_t jobGeneration = 0;

        {
            const juce::ScopedLock sl (lock);
            jobGeneration = generation;
        }

        drawRequest ({ width, height, tag, std::move (painter) }, jobGeneration);
        return;
    }

    Request dropped;

    {
        const juce::ScopedLock sl (lock);
        dropped = std::exchange (waiting, Request { width, height, tag, std::move (painter) });
    }

    notify();
}

void BackgroundPainter::clear()
{
    Request dropped;
    Picture forgotten, unpinned;

    {
        const juce::ScopedLock sl (lock);
        dropped = std::exchange (waiting, {});
        ++generation;
        forgotten = std::exchange (latest, Picture { {}, latest.serial, 0 });
        unpinned = std::exchange (pinned, {});
    }
}

void BackgroundPainter::drawPicture (juce::Graphics& g, const juce::Image& picture, juce::Rectangle<int> area)
{
    if (picture.getBounds() == area.withZeroOrigin())
    {
        g.drawImageAt (picture, area.getX(), area.getY());
        return;
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (picture, area.toFloat());
}

BackgroundPainter::Picture BackgroundPainter::getLatest() const
{
    const juce::ScopedLock sl (lock);
    return latest;
}

void BackgroundPainter::pinLatest()
{
    Picture unpinned;
    const juce::ScopedLock sl (lock);
    unpinned = std::exchange (pinned, latest);
}

BackgroundPainter::Picture BackgroundPainter::getPinned() const
{
    const juce::ScopedLock sl (lock);
    return pinned.image.isValid() ? pinned : latest;
}

juce::Image BackgroundPainter::takeFreeImage (int width, int height)
{
    const juce::ScopedLock sl (lock);

    // Only the pool holds a free image, and nobody can take a new hold on it: the
    // newest picture, the only one handed out, holds its own.
    const auto isFree = [] (const juce::Image& image) { return image.getReferenceCount() == 1; };
    const auto fits = [width, height] (const juce::Image& image) { return image.getWidth() == width && image.getHeight() == height; };

    pool.erase (std::remove_if (pool.begin(), pool.end(), [&] (const juce::Image& image) { return isFree (image) && ! fits (image); }),
                pool.end());

    for (auto& image : pool)
        if (isFree (image))
        {
            image.clear (image.getBounds());
            return image;
        }

    juce::Image image (new SharedPixelData (width, height));

    if (pool.size() < maxPooledImages)
        pool.push_back (image);

    return image;
}

bool BackgroundPainter::drawInBands (const juce::Image& image, const Request& job)
{
    const auto bands = std::min (getNumBands(), job.height);

    // Once stopping, a band not started yet is given up.
    const auto drawOwnBand = [&]
    {
        return ! threadShouldExit()
               && drawBand (image, bandArea (0, bands, job.width, job.height), job.painter, job.width, job.height);
    };

    // Without band threads (or without the drawing thread, on any requesting thread) the band
    // threads' state is left alone.
    if (bands == 1)
        return drawOwnBand();

    {
        const std::lock_guard<std::mutex> guard (bandMutex);

        if (stoppingBands)
            return false;

        for (int i = 1; i < bands; ++i)
            bandsWaiting.push_back ({ image, bandArea (i, bands, job.width, job.height), &job });

        bandsUnfinished = bands - 1;
    }

    bandWake.notify_all();
    const auto drew = drawOwnBand();

    // The bands point at job: they all end before it does.
    std::unique_lock<std::mutex> guard (bandMutex);
    bandDone.wait (guard, [this] { return bandsUnfinished == 0; });
    return drew;
}

void BackgroundPainter::runBands()
{
    juce::Thread::setCurrentThreadName (getThreadName());
    SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);

    for (;;)
    {
        Band band;

        {
            std::unique_lock<std::mutex> guard (bandMutex);
            bandWake.wait (guard, [this] { return stoppingBands || ! bandsWaiting.empty(); });

            if (stoppingBands)
                return;

            band = std::move (bandsWaiting.back());
            bandsWaiting.pop_back();
        }

        drawBand (band.image, band.area, band.request->painter, band.request->width, band.request->height);
        band = {};

        {
            const std::lock_guard<std::mutex> guard (bandMutex);
            --bandsUnfinished;
        }

        bandDone.notify_all();
    }
}

void BackgroundPainter::run()
{
    SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);

    while (! threadShouldExit())
    {
        Request job;
        std::uint64_t jobGeneration = 0;

        {
            const juce::ScopedLock sl (lock);

            job = std::exchange (waiting, {});
            jobGeneration = generation;
        }

        if (job.painter == nullptr)
        {
            wait (-1);
            continue;
        }

        drawRequest (std::move (job), jobGeneration);
    }
}

void BackgroundPainter::drawRequest (Request job, std::uint64_t jobGeneration)
{
    auto image = takeFreeImage (job.width, job.height);
    const auto drew = drawInBands (image, job);

    // What the painter captured goes here, on the thread that drew it.
    job.painter = nullptr;

    // Bands given up while stopping leave a picture that is never shown.
    if (threadShouldExit())
        return;

    Picture replaced;

    {
        const juce::ScopedLock sl (lock);

        if (jobGeneration != generation)
            return;

        replaced = std::exchange (latest, Picture { drew ? image : juce::Image(), latest.serial + 1, job.tag });
    }
}

} // namespace auralumen
