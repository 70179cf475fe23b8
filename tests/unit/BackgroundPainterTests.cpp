#include "RecordingGraphicsContext.h"

#include "render/BackgroundPainter.h"
#include "render/ReactiveVideoPreview.h"
#include "render/VideoEffectsOverlay.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace auralumen;
using auralumen::testing::countDifferentPixels;

namespace
{
    /** Polls until the condition holds; false only for a hung run. */
    bool waitFor (const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + 15000;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    BackgroundPainter::Picture waitForPicture (const BackgroundPainter& painter, std::uint64_t serial)
    {
        EXPECT_TRUE (waitFor ([&] { return painter.getLatest().serial >= serial; }));
        return painter.getLatest();
    }

    /** The painter's drawing in one piece, on the same transparent start. */
    juce::Image drawnInOnePiece (const BackgroundPainter::Painter& painter, int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        painter (g, width, height);
        return image;
    }

    VisualFrameState loudState (std::uint32_t style, float time)
    {
        VisualFrameState s;
        s.time = time;
        s.rms = 0.7f; s.bass = 0.8f; s.mid = 0.6f; s.treble = 0.5f; s.onset = 0.7f; s.spectralMotion = 0.4f;
        s.stereoWidth = 0.3f; s.kickHit = 0.9f; s.snareHit = 0.8f; s.hatHit = 0.6f; s.vocal = 0.5f;
        s.energy = 0.8f; s.dynamicRange = 0.5f; s.silence = 0.0f; s.drop = 0.7f; s.beatPhase = 0.25f; s.barPhase = 0.4f;
        s.effects = 0.9f;
        s.styleIndex = style;
        s.sceneId = 0xC0FFEE1234ull + style;
        s.fractalVariant = (std::uint32_t) (s.sceneId & 3);
        return s;
    }

    juce::Image noiseFrame (int width, int height)
    {
        juce::Image frame (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        juce::Random random (5);
        const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                           (juce::uint8) random.nextInt (256), (juce::uint8) 255));

        return frame;
    }

    /** A painter that waits inside its drawing until released, counting its calls by tag. */
    struct HeldPainter
    {
        struct Shared
        {
            juce::WaitableEvent release { true };
            std::array<std::atomic<int>, 8> calls {};
            std::atomic<int> entered { 0 }, returned { 0 };
        };

        std::shared_ptr<Shared> shared = std::make_shared<Shared>();

        BackgroundPainter::Painter forTag (std::uint32_t tag) const
        {
            return [tag, s = shared] (juce::Graphics& g, int, int)
            {
                ++s->calls[tag];
                ++s->entered;
                s->release.wait (-1);
                g.fillAll (juce::Colour (0xff000000 + tag));
                ++s->returned;
                return true;
            };
        }
    };
}

TEST (BackgroundPainter, DrawsInBandsTheSamePixelsAsInOnePiece)
{
    const auto frame = noiseFrame (320, 180);
    const auto effectsLayer = [] (std::uint32_t style)
    {
        return BackgroundPainter::Painter ([state = loudState (style, 7.3f)] (juce::Graphics& g, int w, int h)
                                           { return VideoEffectsOverlay::paintLayer (g, state, w, h); });
    };
    const auto videoPicture = [&frame] (std::uint32_t style)
    {
        return BackgroundPainter::Painter ([frame, state = loudState (style, 2.2f)] (juce::Graphics& g, int w, int h)
                                           {
                                               g.fillAll (juce::Colour (0xff000000));
                                               ReactiveVideoPreview::paintFrame (g, frame, state, w, h);
                                               return true;
                                           });
    };

    const struct { const char* name; BackgroundPainter::Painter painter; int bands, width, height; } cases[] = {
        { "effects layer, AUTO look, 3 bands", effectsLayer (0), 3, 300, 200 },
        { "effects layer, triangles look, 4 bands", effectsLayer (17), 4, 257, 161 },
        { "effects layer, glitch bars look, 2 bands", effectsLayer (4), 2, 240, 180 },
        { "effects layer, letterbox look, 3 bands", effectsLayer (14), 3, 200, 300 },
        { "video picture, MACHINE DREAM 3D, 3 bands", videoPicture (30), 3, 300, 200 },
        { "video picture, GLITCH, 4 bands", videoPicture (28), 4, 211, 317 },
        { "more bands than rows", effectsLayer (9), 4, 50, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BackgroundPainter painter ("Test Bands", c.bands);
        ASSERT_EQ (painter.getNumBands(), c.bands);
        painter.request (c.width, c.height, 7, c.painter);

        const auto picture = waitForPicture (painter, 1);
        EXPECT_EQ (picture.tag, 7u);
        ASSERT_TRUE (picture.image.isValid());
        EXPECT_EQ (countDifferentPixels (picture.image, drawnInOnePiece (c.painter, c.width, c.height)), 0);
    }
}

TEST (BackgroundPainter, APainterThatDrawsNothingLeavesNoImage)
{
    BackgroundPainter painter ("Test Nothing", 2);
    auto state = loudState (12, 1.0f);
    state.effects = 0.0f;
    painter.request (120, 80, 1, [state] (juce::Graphics& g, int w, int h) { return VideoEffectsOverlay::paintLayer (g, state, w, h); });

    const auto picture = waitForPicture (painter, 1);
    EXPECT_FALSE (picture.image.isValid());
    EXPECT_EQ (picture.tag, 1u);
}

TEST (BackgroundPainter, TheNewestRequestIsDrawnAndNothingQueues)
{
    HeldPainter held;
    BackgroundPainter painter ("Test Newest", 1);
    painter.request (40, 30, 1, held.forTag (1));
    ASSERT_TRUE (waitFor ([&] { return held.shared->entered.load() == 1; }));

    // Asked for while the first is drawn: only the last of them is drawn next.
    for (std::uint32_t tag = 2; tag <= 5; ++tag)
        painter.request (40, 30, tag, held.forTag (tag));

    held.shared->release.signal();
    const auto picture = waitForPicture (painter, 2);
    EXPECT_EQ (picture.tag, 5u);
    EXPECT_EQ (picture.image.getPixelAt (3, 3), juce::Colour (0xff000005));

    const int expectedCalls[] = { 0, 1, 0, 0, 0, 1 };

    for (std::uint32_t tag = 1; tag <= 5; ++tag)
        EXPECT_EQ (held.shared->calls[tag].load(), expectedCalls[tag]) << "tag " << tag;
}

TEST (BackgroundPainter, AClearForgetsThePictureAndTheOneBeingDrawn)
{
    HeldPainter held;
    BackgroundPainter painter ("Test Clear", 2);
    held.shared->release.signal();
    painter.request (40, 30, 1, held.forTag (1));
    ASSERT_TRUE (waitForPicture (painter, 1).image.isValid());

    held.shared->release.reset();
    painter.request (40, 30, 2, held.forTag (2));
    ASSERT_TRUE (waitFor ([&] { return held.shared->calls[2].load() >= 1; }));

    painter.clear();
    EXPECT_FALSE (painter.getLatest().image.isValid());
    held.shared->release.signal();

    // The cleared drawing finishes no picture: the next one is the second ever.
    painter.request (40, 30, 3, held.forTag (3));
    const auto picture = waitForPicture (painter, 2);
    EXPECT_EQ (picture.serial, 2u);
    EXPECT_EQ (picture.tag, 3u);
}

// A tick pins what has finished by then; the picture it asks for next shows from the next tick.
TEST (BackgroundPainter, APinnedPictureStaysUntilTheNextPinAndAClearUnpinsIt)
{
    HeldPainter held;
    held.shared->release.signal();
    BackgroundPainter painter ("Test Pinned", 2);
    painter.request (40, 30, 1, held.forTag (1));
    waitForPicture (painter, 1);
    EXPECT_EQ (painter.getPinned().tag, 1u) << "nothing pinned yet: the newest";

    painter.pinLatest();
    painter.request (40, 30, 2, held.forTag (2));
    waitForPicture (painter, 2);
    EXPECT_EQ (painter.getPinned().tag, 1u);

    painter.pinLatest();
    EXPECT_EQ (painter.getPinned().tag, 2u);

    painter.clear();
    EXPECT_FALSE (painter.getPinned().image.isValid());
}

TEST (BackgroundPainter, APictureSomebodyHoldsIsNeverDrawnOver)
{
    HeldPainter held;
    held.shared->release.signal();
    BackgroundPainter painter ("Test Held", 2);
    painter.request (40, 30, 1, held.forTag (1));
    const auto kept = waitForPicture (painter, 1);

    for (std::uint32_t tag = 2; tag <= 7; ++tag)
    {
        painter.request (40, 30, tag, held.forTag (tag));
        waitForPicture (painter, tag);
    }

    EXPECT_EQ (painter.getLatest().tag, 7u);
    EXPECT_EQ (kept.image.getPixelAt (20, 15), juce::Colour (0xff000001));
    EXPECT_EQ (kept.image.getPixelAt (39, 29), juce::Colour (0xff000001));
}

//==============================================================================
// Stopping, and a system that is out of threads: the painter never kills a thread nor ends the process.
namespace
{
    /** Knows when the framework kills a thread by force, which it logs first. */
    class ForcedKillLog : public juce::Logger
    {
    public:
        ForcedKillLog()             { juce::Logger::setCurrentLogger (this); }
        ~ForcedKillLog() override   { juce::Logger::setCurrentLogger (nullptr); }

        juce::WaitableEvent killed { true };

    private:
        void logMessage (const juce::String& message) override
        {
            if (message.containsIgnoreCase ("killing thread"))
                killed.signal();
        }
    };
}

// A thread killed in the middle of a picture leaves the other bands drawing for a request that was on
// its stack. Held past the framework's 5 s for a thread to stop: its stopThread would kill by then.
TEST (BackgroundPainter, DestroyingWaitsForTheBandsBeingDrawnAndKillsNoThread)
{
    ForcedKillLog log;
    HeldPainter held;
    auto painter = std::make_unique<BackgroundPainter> ("Test Destroy", 3);
    painter->request (60, 30, 1, held.forTag (1));
    const auto allBandsEntered = waitFor ([&] { return held.shared->entered.load() == 3; });

    if (! allBandsEntered)
        held.shared->release.signal();

    ASSERT_TRUE (allBandsEntered);
    painter->request (60, 30, 2, held.forTag (2));

    std::thread releaser ([shared = held.shared]
    {
        juce::Thread::sleep (5500);
        shared->release.signal();
    });

    painter.reset();
    const auto returnedBeforeTheDestructor = held.shared->returned.load();
    releaser.join();

    EXPECT_EQ (returnedBeforeTheDestructor, 3) << "every band being drawn finished first";
    EXPECT_EQ (held.shared->calls[1].load(), 3);
    EXPECT_EQ (held.shared->calls[2].load(), 0) << "the waiting request is never drawn";
    EXPECT_FALSE (log.killed.wait (0)) << "a thread was killed";
}

namespace
{
    size_t mappedBytesOfThisProcess()
    {
        size_t pages = 0;

        if (auto* file = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (file, "%zu", &pages) != 1)
                pages = 0;

            std::fclose (file);
        }

        return pages * (size_t) sysconf (_SC_PAGESIZE);
    }

    /** In a child process whose address space has room for the stacks of only threadsThatFit more
        threads, makes a painter of four bands and draws a small picture. The child's wait status:
        exit code 0 when all went right, 2 for another number of bands, 3 without the picture, 4
        for wrong pixels, 5 for an exception, 6 when a picture drawn by request() was not. */
    int drawWithRoomForThreads (int threadsThatFit, int expectedBands, bool drawnByTheRequest)
    {
        const auto child = fork();

        if (child < 0)
            return -1;

        if (child == 0)
        {
            alarm (60);   // a hung child ends

            // Threads draw their allocations from the main heap, not from arenas of their own that
            // would take the room meant for stacks; their stacks are large enough that the margin
            // holds none.
            constexpr size_t stackBytes = 32u << 20, marginBytes = 8u << 20;
            mallopt (M_ARENA_MAX, 1);
            pthread_attr_t defaults;
            pthread_attr_init (&defaults);
            pthread_attr_setstacksize (&defaults, stackBytes);
            pthread_setattr_default_np (&defaults);

            const auto limit = (rlim_t) (mappedBytesOfThisProcess() + (size_t) threadsThatFit * stackBytes + marginBytes);
            const rlimit rl { limit, limit };

            if (setrlimit (RLIMIT_AS, &rl) != 0)
                _exit (1);

            int status = 0;

            try
            {
                BackgroundPainter painter ("Test Threads", 4);

                if (painter.getNumBands() != expectedBands)
                    status = 2;

                painter.request (16, 8, 3, [] (juce::Graphics& g, int, int)
                                 {
                                     g.fillAll (juce::Colour (0xff102030));
                                     return true;
                                 });

                if (drawnByTheRequest && painter.getLatest().serial != 1)
                    status = 6;
                else if (! waitFor ([&] { return painter.getLatest().serial == 1; }))
                    status = 3;
                else if (const auto picture = painter.getLatest().image;
                         ! picture.isValid() || picture.getPixelAt (0, 0) != juce::Colour (0xff102030)
                             || picture.getPixelAt (15, 7) != juce::Colour (0xff102030))
                    status = 4;
            }
            catch (...)
            {
                status = 5;
            }

            _exit (status);
        }

        int status = -1;

        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

        return status;
    }
}

// A thread that cannot be made must not end the process (in a host, the host with it): the picture is
// drawn in the bands that have threads, and without a drawing thread on the requesting thread.
TEST (BackgroundPainter, DrawsWithTheThreadsThatCouldBeMade)
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than a limit leaving no room for a thread allows";
   #elif defined (__has_feature)
    #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
     GTEST_SKIP() << "the sanitizers reserve more address space than a limit leaving no room for a thread allows";
    #endif
   #endif

    // The drawing thread is made first, then the band threads.
    const struct { const char* name; int threadsThatFit, bands; bool drawnByTheRequest; } cases[] = {
        { "no thread at all", 0, 1, true },
        { "the drawing thread alone", 1, 1, false },
        { "the drawing thread and one band thread of three", 2, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto status = drawWithRoomForThreads (c.threadsThatFit, c.bands, c.drawnByTheRequest);
        ASSERT_NE (status, -1) << "no child process";
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << (WIFSIGNALED (status) ? "ended by " + juce::String (strsignal (WTERMSIG (status)))
                                     : "exit code " + juce::String (WEXITSTATUS (status)));
    }
}
