#include "MessageLoop.h"
#include "MFTestMedia.h"
#include "RecordingGraphicsContext.h"
#include "WindowOnDesktop.h"

#include "render/HResultError.h"
#include "render/ReactiveVideoPreview.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <optional>

using namespace auralumen;
using namespace auralumen::mftest;

namespace
{
using auralumen::testing::pumpFor;
using auralumen::testing::pumpUntil;


struct CompletionLog
{
    int calls = 0;
    std::optional<juce::Result> result;

    ReactiveVideoPreview::LoadCompletion recorder()
    {
        return [this] (const juce::Result& r)
        {
            ++calls;
            result = r;
        };
    }

    /** A completion that keeps its log alive for as long as the preview may call it. */
    static ReactiveVideoPreview::LoadCompletion recorderOf (std::shared_ptr<CompletionLog> log)
    {
        return [log] (const juce::Result& r)
        {
            ++log->calls;
            log->result = r;
        };
    }
};

/** Waits until the decoding thread has taken every request, then delivers on this (the
    message) thread the completion that it may have posted for them. */
bool waitUntilServed (ReactiveVideoPreview& preview)
{
    if (! pumpUntil ([&] { return ! preview.isRequestPending(); }))
        return false;

    preview.handleUpdateNowIfNeeded();
    return true;
}

juce::Image paintPreview (ReactiveVideoPreview& preview)
{
    auto canvas = auralumen::testing::makeCanvas (preview.getWidth(), preview.getHeight());
    juce::Graphics g (canvas);
    preview.paint (g);
    return canvas;
}

bool isAllBlack (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != juce::Colour (0xff000000))
                return false;

    return true;
}

//==============================================================================
// Two small still clips of different sizes (every frame the same flat colour, blue 128),
// and a file that is no video.
class ReactiveVideoPreviewTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder> ("auralumen-reactive-video");

        for (const auto& [name, size] : { std::pair<const char*, const char*> { "first.mp4", "64x48" }, { "second.mp4", "80x40" } })
            EXPECT_TRUE (runFfmpeg ({ "-f", "lavfi", "-i", juce::String ("color=c=0xC85A80:s=") + size + ":r=30:d=4",
                                      "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", folder->file (name).getFullPathName() }));

        folder->file ("garbage.mov").replaceWithText (juce::String::repeatedString ("no pictures here\n", 400));
    }

    static void TearDownTestSuite() { folder.reset(); }

    static juce::String path (const char* name) { return folder->file (name).getFullPathName(); }

    static std::unique_ptr<TempFolder> folder;

protected:
    VisualFrameState state;
    ReactiveVideoPreview preview { [this] { return state; } };
};

std::unique_ptr<TempFolder> ReactiveVideoPreviewTest::folder;

TEST_F (ReactiveVideoPreviewTest, PlaybackRateIsLimitedToATenthToFourTimes)
{
    EXPECT_EQ (preview.getPlaybackRate(), 1.0);

    const struct { double requested, stored; } cases[] = {
        { 10.0, 4.0 }, { 0.01, 0.1 }, { 4.0, 4.0 }, { 0.1, 0.1 }, { 1.7, 1.7 }, { -2.0, 0.1 },
    };

    for (const auto& c : cases)
    {
        preview.setPlaybackRate (c.requested);
        EXPECT_EQ (preview.getPlaybackRate(), c.stored) << c.requested;
    }
}

TEST_F (ReactiveVideoPreviewTest, StartupFailuresNameTheFailingStep)
{
    EXPECT_EQ (ReactiveVideoPreview::startupFailureMessage (E_FAIL, S_OK), "Initialize video decoder COM failed (0xffffffff80004005).");
    EXPECT_EQ (ReactiveVideoPreview::startupFailureMessage (E_OUTOFMEMORY, MF_E_BAD_STARTUP_VERSION),
               formatHResultError ("Initialize video decoder COM", E_OUTOFMEMORY));

    // COM already joined in the other model is no reason to refuse.
    EXPECT_EQ (ReactiveVideoPreview::startupFailureMessage (RPC_E_CHANGED_MODE, S_OK), juce::String());
    EXPECT_EQ (ReactiveVideoPreview::startupFailureMessage (RPC_E_CHANGED_MODE, MF_E_BAD_STARTUP_VERSION),
               formatHResultError ("Initialize Media Foundation", MF_E_BAD_STARTUP_VERSION));
    EXPECT_EQ (ReactiveVideoPreview::startupFailureMessage (S_FALSE, S_OK), juce::String());
}

TEST_F (ReactiveVideoPreviewTest, ALoadReportsSuccessOnceThenFramesArriveAndAClearEmptiesThePicture)
{
    preview.setSize (200, 100);
    EXPECT_TRUE (isAllBlack (paintPreview (preview)));

    CompletionLog log;
    preview.loadVideo (path ("first.mp4"), log.recorder());
    ASSERT_TRUE (pumpUntil ([&] { return log.calls > 0; }));
    EXPECT_TRUE (log.result->wasOk()) << log.result->getErrorMessage();
    EXPECT_TRUE (preview.hasVideo());
    EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int> (0, 0, 64, 48));

    ASSERT_TRUE (pumpUntil ([&] { return ! isAllBlack (paintPreview (preview)); }));
    pumpFor (100);
    EXPECT_EQ (log.calls, 1);

    preview.clearVideo();
    EXPECT_FALSE (preview.hasVideo());
    EXPECT_TRUE (isAllBlack (paintPreview (preview)));
    ASSERT_TRUE (waitUntilServed (preview));
    EXPECT_TRUE (isAllBlack (paintPreview (preview)));
    EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int>());
    EXPECT_EQ (log.calls, 1);
}

TEST_F (ReactiveVideoPreviewTest, OnlyTheLatestRequestIsServed)
{
    // Two loads before the thread takes either: only the second opens and completes.
    CompletionLog first, second;

    {
        const juce::ScopedLock hold (preview.getRequestLock());
        preview.loadVideo (path ("first.mp4"), first.recorder());
        preview.loadVideo (path ("second.mp4"), second.recorder());
        pumpFor (150);
    }

    ASSERT_TRUE (pumpUntil ([&] { return second.calls > 0; }));
    ASSERT_TRUE (waitUntilServed (preview));
    EXPECT_EQ (first.calls, 0);
    EXPECT_EQ (second.calls, 1);
    EXPECT_TRUE (second.result->wasOk());
    EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int> (0, 0, 80, 40));

    // A load followed by a clear before the thread takes it: nothing opens, nothing completes.
    preview.clearVideo();
    ASSERT_TRUE (waitUntilServed (preview));
    CompletionLog third;

    {
        const juce::ScopedLock hold (preview.getRequestLock());
        preview.loadVideo (path ("first.mp4"), third.recorder());
        preview.clearVideo();
    }

    ASSERT_TRUE (waitUntilServed (preview));
    EXPECT_EQ (third.calls, 0);
    EXPECT_FALSE (preview.hasVideo());
    EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int>());
    preview.setSize (50, 50);
    EXPECT_TRUE (isAllBlack (paintPreview (preview)));
}

TEST_F (ReactiveVideoPreviewTest, AClearWhileTheThreadIsOpeningOrDecodingLeavesNoVideoAndNoPicture)
{
    // The clear lands at different points of the thread's work on the load: before
    // it is taken, while the file opens, while the first frames decode.
    preview.setSize (40, 30);

    for (int delayMs = 0; delayMs <= 30; delayMs += 2)
    {
        const auto log = std::make_shared<CompletionLog>();
        preview.loadVideo (path ("first.mp4"), CompletionLog::recorderOf (log));
        juce::Thread::sleep (delayMs);
        preview.clearVideo();
        ASSERT_TRUE (waitUntilServed (preview)) << delayMs << " ms";

        EXPECT_FALSE (preview.hasVideo()) << delayMs << " ms";
        EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int>()) << delayMs << " ms";
        EXPECT_TRUE (isAllBlack (paintPreview (preview))) << delayMs << " ms";
        EXPECT_LE (log->calls, 1) << delayMs << " ms";
    }
}

TEST_F (ReactiveVideoPreviewTest, FailedLoadsReportTheReadersTextAndLeaveNoVideo)
{
    const struct { const char* name; juce::String path; juce::String expected; } cases[] = {
        { "missing", path ("missing.mp4"), "The selected video file no longer exists." },
        { "not a video", path ("garbage.mov"), formatHResultError ("Open source video", MF_E_UNSUPPORTED_BYTESTREAM_TYPE) },
    };

    for (const auto& c : cases)
    {
        CompletionLog log;
        preview.loadVideo (c.path, log.recorder());
        ASSERT_TRUE (pumpUntil ([&] { return log.calls > 0; })) << c.name;
        EXPECT_TRUE (log.result->failed()) << c.name;
        EXPECT_EQ (log.result->getErrorMessage(), c.expected) << c.name;
        EXPECT_FALSE (preview.hasVideo()) << c.name;
        EXPECT_EQ (preview.getVideoBounds(), juce::Rectangle<int>()) << c.name;
    }
}

//==============================================================================
class ReactiveVideoPreviewPainting : public ReactiveVideoPreviewTest
{
protected:
    void SetUp() override
    {
        CompletionLog log;
        preview.loadVideo (path ("first.mp4"), log.recorder());
        ASSERT_TRUE (pumpUntil ([&] { return log.calls > 0; }));
        ASSERT_TRUE (log.result->wasOk());
        preview.setSize (200, 100);
        ASSERT_TRUE (pumpUntil ([&] { return ! isAllBlack (paintPreview (preview)); }));

        // Hold the picture still: the clock runs at a tenth of real time from here.
        preview.setPlaybackRate (0.1);
    }
};

TEST_F (ReactiveVideoPreviewPainting, WithoutEffectsTheFrameIsFittedWithBlackBars)
{
    state.effects = 0.0f;
    state.kickHit = state.hatHit = state.bass = 1.0f;

    // A 4:3 frame: bars left and right in a wide component, above and below in a tall one.
    const struct { int w, h; juce::Rectangle<float> fit; } cases[] = {
        { 200, 100, { 100.0f - 200.0f / 3.0f, 0.0f, 400.0f / 3.0f, 100.0f } },
        { 100, 150, { 0.0f, 37.5f, 100.0f, 75.0f } },
    };

    for (const auto& c : cases)
    {
        preview.setSize (c.w, c.h);
        auto canvas = auralumen::testing::makeCanvas (c.w, c.h);
        auralumen::testing::RecordingGraphicsContext context (canvas);

        {
            juce::Graphics g (context);
            preview.paint (g);
        }

        ASSERT_EQ (context.count (auralumen::testing::RecordingGraphicsContext::Kind::image), 1);

        for (const auto& call : context.calls)
            if (call.kind == auralumen::testing::RecordingGraphicsContext::Kind::image)
            {
                EXPECT_NEAR (call.bounds.getX(), c.fit.getX(), 0.01f);
                EXPECT_NEAR (call.bounds.getY(), c.fit.getY(), 0.01f);
                EXPECT_NEAR (call.bounds.getWidth(), c.fit.getWidth(), 0.01f);
                EXPECT_NEAR (call.bounds.getHeight(), c.fit.getHeight(), 0.01f);
            }

        // Bars are opaque black; the picture's blue shows inside.
        const auto inside = canvas.getPixelAt (c.w / 2, c.h / 2);
        EXPECT_NEAR (inside.getBlue(), 128, 12);
        EXPECT_EQ (canvas.getPixelAt ((int) c.fit.getX() / 2, (int) c.fit.getY() / 2), juce::Colour (0xff000000));
        EXPECT_EQ (canvas.getPixelAt (c.w - 1, c.h - 1), juce::Colour (0xff000000));
    }
}

TEST_F (ReactiveVideoPreviewPainting, EffectsDrawEchoesStripsAndBarsThatChangeEveryTwentyFourthOfASecond)
{
    state.effects = 1.0f;
    state.reactivity = 1.0f;
    state.snareHit = 1.0f;
    state.spectralMotion = 1.0f;
    state.styleIndex = 30;
    state.autoDirector = false;
    state.sceneId = 0x1234567;

    const auto imageDraws = [&] (float time)
    {
        state.time = time;
        auto canvas = auralumen::testing::makeCanvas (200, 100);
        auralumen::testing::RecordingGraphicsContext context (canvas);

        {
            juce::Graphics g (context);
            preview.paint (g);
        }

        std::vector<juce::Rectangle<float>> draws;

        for (const auto& call : context.calls)
            if (call.kind == auralumen::testing::RecordingGraphicsContext::Kind::image)
                draws.push_back (call.bounds);

        return draws;
    };

    // Four echo layers, 48 strips and one to six bars at most.
    const auto a = imageDraws (1.0f);
    EXPECT_GE (a.size(), 4u + 48u + 1u);
    EXPECT_LE (a.size(), 4u + 48u + 6u);

    // Within one 1/24 s step the bars repeat (the layers under them move with time).
    const auto b = imageDraws (1.0f + 0.01f);
    ASSERT_EQ (a.size(), b.size());
    const auto lastDraw = [] (const std::vector<juce::Rectangle<float>>& draws) { return draws.back(); };
    EXPECT_NEAR (lastDraw (a).getX(), lastDraw (b).getX(), 1.0f);

    const auto barsOf = [&] (float time)
    {
        // The bars alone: a frame state whose echo and strips stay put.
        state.time = time;
        auto canvas = auralumen::testing::makeCanvas (200, 100);
        juce::Graphics g (canvas);
        preview.paint (g);
        return canvas;
    };

    state.motion = 0.0f;
    EXPECT_EQ (auralumen::testing::countDifferentPixels (barsOf (2.0f), barsOf (2.02f)), 0);
    EXPECT_GT (auralumen::testing::countDifferentPixels (barsOf (2.0f), barsOf (2.05f)), 0);
}

} // namespace

TEST_F (ReactiveVideoPreviewPainting, OnScreenAPaintCopiesThePictureDrawnInTheBackgroundForTheLatestTick)
{
    state.effects = 1.0f;
    state.reactivity = 1.0f;
    state.snareHit = state.kickHit = state.bass = 1.0f;
    state.styleIndex = 30;
    state.time = 3.0f;

    // Off screen the paint draws the picture itself: the reference.
    const auto drawnByPaint = [&] { return paintPreview (preview); };
    const auto first = drawnByPaint();

    auralumen::testing::WindowOnDesktop window (preview);

    // On screen the owner's ticks ask for the picture (from the first at which the new window
    // can be seen), and the paint shows it when drawn.
    ASSERT_TRUE (pumpUntil ([&]
    {
        preview.frameStateChanged();
        return auralumen::testing::countDifferentPixels (paintPreview (preview), first) == 0;
    }));

    auto canvas = auralumen::testing::makeCanvas (200, 100);
    auralumen::testing::RecordingGraphicsContext context (canvas);

    {
        juce::Graphics g (context);
        preview.paint (g);
    }

    ASSERT_EQ (context.calls.size(), 1u);
    EXPECT_EQ (context.calls.front().kind, auralumen::testing::RecordingGraphicsContext::Kind::image);
    EXPECT_EQ (context.calls.front().bounds, juce::Rectangle<float> (200.0f, 100.0f));

    // A new state shows from the tick after the one that asked for its picture.
    state.time = 3.5f;
    state.styleIndex = 28;
    preview.frameStateChanged();
    window.hide();
    const auto second = drawnByPaint();
    ASSERT_GT (auralumen::testing::countDifferentPixels (first, second), 0);

    window.show();
    EXPECT_TRUE (pumpUntil ([&]
    {
        preview.frameStateChanged();
        return auralumen::testing::countDifferentPixels (paintPreview (preview), second) == 0;
    }));
}
