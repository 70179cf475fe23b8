#include "editor/TickRateMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace auralumen;

namespace
{
    /** Tick times of a timer with the given period that is held every few seconds: after
        each hold the framework delivers the late callbacks in a burst, 1 ms apart. */
    std::vector<double> heldTimer (double periodMs, double holdMs, int burst, double seconds)
    {
        std::vector<double> times;
        double now = 1000.0;

        for (int i = 0; now < 1000.0 + seconds * 1000.0; ++i)
        {
            if (i > 0 && i % 90 == 0 && holdMs > 0.0)
            {
                now += holdMs;

                for (int b = 0; b < burst; ++b)
                    times.push_back (now += 1.0);
            }

            times.push_back (now += periodMs);
        }

        return times;
    }
}

TEST (TickRateMeter, ReadsTheRealRateWhateverTheBurstsOfLateTicks)
{
    const struct { const char* name; double periodMs, holdMs; int burst; } cases[] = {
        { "steady 30 per second", 33.0, 0.0, 0 },
        { "steady 60 per second", 16.0, 0.0, 0 },
        { "60 per second, held 250 ms, 4 late ticks", 16.0, 250.0, 4 },
        { "30 per second, held 400 ms, 8 late ticks", 33.0, 400.0, 8 },
        { "20 per second, held 150 ms, 2 late ticks", 50.0, 150.0, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto times = heldTimer (c.periodMs, c.holdMs, c.burst, 12.0);
        const auto realRate = (double) (times.size() - 1) * 1000.0 / (times.back() - times.front());
        TickRateMeter meter;
        float lowest = 1.0e9f, highest = 0.0f;

        for (auto time : times)
        {
            const auto rate = meter.tick (time);

            // The first seconds are the smoothing's run-up from 0.
            if (time - times.front() > 3000.0)
            {
                lowest = std::min (lowest, rate);
                highest = std::max (highest, rate);
            }
        }

        EXPECT_GE (lowest, 0.8 * realRate);
        EXPECT_LE (highest, 1.2 * realRate);
        EXPECT_NEAR (meter.getRate(), realRate, 0.2 * realRate);
    }
}

TEST (TickRateMeter, StartsAtZeroAndRisesTowardsTheRate)
{
    TickRateMeter meter;
    EXPECT_EQ (meter.tick (500.0), 0.0f);

    float previous = 0.0f;

    for (int i = 1; i <= 60; ++i)
    {
        const auto rate = meter.tick (500.0 + 33.0 * i);
        EXPECT_GT (rate, previous);
        EXPECT_LT (rate, 1000.0f / 33.0f + 0.01f);
        previous = rate;
    }

    EXPECT_NEAR (previous, 1000.0f / 33.0f, 1.0f);
}

TEST (TickRateMeter, APauseOfTheCallbackIsNoSlowTickOnceRestarted)
{
    // 30 ticks a second, a pause of a given length (the window out of sight), then 30 a second
    // again: restarted after the pause, the rate shown stays at the rate.
    for (const auto pauseMs : { 300.0, 700.0, 5000.0 })
    {
        SCOPED_TRACE (std::to_string (pauseMs) + " ms pause");
        TickRateMeter meter;
        double now = 1000.0;

        for (int i = 0; i < 300; ++i)
            meter.tick (now += 33.0);

        const auto before = meter.getRate();
        ASSERT_NEAR (before, 30.3f, 1.0f);
        now += pauseMs;
        meter.restart();
        EXPECT_EQ (meter.getRate(), before);

        float lowest = before;

        for (int i = 0; i < 60; ++i)
            lowest = std::min (lowest, meter.tick (now += 33.0));

        EXPECT_GE (lowest, 0.95f * before) << "the pause shows as a drop of the rate";
    }
}
