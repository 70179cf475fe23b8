/*
 * Pins Lcg48, a 48-bit linear congruential generator, to fixed output sequences for chosen seeds.
 * Further tests check that the state is masked to 48 bits, and that 32-bit outputs map to floats
 * that stay below one. They also check that bounded integer draws take the high half of bound
 * times output, and that peeking leaves the state alone. floorToUnsigned64 is covered for
 * negative, NaN and huge inputs.
 */
#include "render/Lcg48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace auralumen;

TEST (Lcg48, ProducesTheKnownSequenceForASeed)
{
    // Reference outputs from an independent implementation of the same 48-bit
    // generator (java.util.Random, whose seeding XORs the multiplier in first:
    // new Random (seed ^ 0x5DEECE66D).nextInt() as unsigned).
    struct Case { std::uint64_t seed; std::vector<std::uint32_t> outputs; };
    const Case cases[] = {
        { 42, { 16159453u, 3013487599u, 3954661394u, 2279211276u, 1770001318u, 2360378237u } },
        { 0,  { 0u, 4232237u, 178803790u, 758674372u, 1565954732u, 392261992u } },
        // Bits above 48 are ignored: the state is the seed's low 48 bits.
        { 0x123456789ABCDEFull, { 2137527167u, 1127352144u, 3421221575u, 1943394221u, 1192610951u, 2916777729u } },
    };

    for (const auto& c : cases)
    {
        // The three seeds share one loop, so the trace names the seed of any failing case.
        SCOPED_TRACE (c.seed);
        Lcg48 random (c.seed);

        for (auto expected : c.outputs)
            EXPECT_EQ (random.nextBits(), expected);
    }
}

TEST (Lcg48, StateStaysWithin48Bits)
{
    // An all-ones seed keeps only its low 48 bits, so the state starts at 2^48 - 1.
    Lcg48 random (0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ (random.getState(), (1ull << 48) - 1);

    for (int i = 0; i < 1000; ++i)
    {
        random.nextBits();
        ASSERT_LT (random.getState(), 1ull << 48);
    }
}

TEST (Lcg48, UnitValuesStayBelowOne)
{
    // The expected float is built from its bit pattern with memcpy, so it does not depend on how a
    // decimal literal rounds.
    float largest;
    const std::uint32_t bits = 0x3F7FFFFE;
    std::memcpy (&largest, &bits, sizeof (largest));
    EXPECT_EQ (Lcg48::largestBelowOne, largest);

    EXPECT_EQ (Lcg48::unitValue (0), 0.0f);
    EXPECT_EQ (Lcg48::unitValue (0x80000000u), 0.5f);
    EXPECT_EQ (Lcg48::unitValue (0xFFFFFFFFu), largest);   // v / 2^32 as a float would round to 1
    // 0xFFFFFF00 / 2^32 is 1 - 2^-24, a float below one, yet the result is still clamped to
    // largestBelowOne.
    EXPECT_EQ (Lcg48::unitValue (0xFFFFFF00u), largest);
    EXPECT_EQ (Lcg48::unitValue (0xFFFFFE00u), largest);   // exactly 1 - 2^-23
    // 0xFFFFFC00 / 2^32 is 1 - 2^-22, which lies below largestBelowOne and must come through
    // unclamped.
    EXPECT_LT (Lcg48::unitValue (0xFFFFFC00u), largest);

    // A state whose next output is 0xFFFFFFFF (next state 0xFFFFFFFF1234).
    Lcg48 random (0x4597E77E352Dull);
    EXPECT_EQ (random.peekUnit(), largest);
    EXPECT_EQ (random.nextUnit(), largest);
    EXPECT_EQ (random.getState(), 0xFFFFFFFF1234ull);
}

TEST (Lcg48, IntegerDrawsScaleTheOutputBelowTheBound)
{
    Lcg48 a (42), b (42);

    // a and b share seed 42 and each uses one output per step, so v is the output b's nextBelow
    // used. For example, bound 3 with v = 2^31 gives (3 * 2^31) >> 32 = 1.
    for (std::uint32_t bound : { 1u, 3u, 18u, 1080u, 1920u, 0x7FFFFFFFu })
    {
        const auto v = a.nextBits();
        const auto draw = b.nextBelow (bound);
        EXPECT_EQ (draw, (std::uint32_t) (((std::uint64_t) bound * v) >> 32));
        EXPECT_LT (draw, bound);
    }

    Lcg48 zero (7);
    // A bound of zero gives zero, which is what the multiply-and-shift yields for any output.
    EXPECT_EQ (zero.nextBelow (0), 0u);
}

TEST (Lcg48, PeekDoesNotAdvance)
{
    Lcg48 random (12345);
    const auto state = random.getState();
    // peekUnit computes the next unit value without storing the advanced state, so the following
    // nextUnit returns the same value.
    const auto peeked = random.peekUnit();

    EXPECT_EQ (random.getState(), state);
    EXPECT_EQ (random.nextUnit(), peeked);
    EXPECT_NE (random.getState(), state);
}

TEST (Lcg48, FloorToUnsigned64)
{
    EXPECT_EQ (floorToUnsigned64 (0.0), 0u);
    EXPECT_EQ (floorToUnsigned64 (0.999), 0u);
    EXPECT_EQ (floorToUnsigned64 (24.0 * 10.5), 252u);
    EXPECT_EQ (floorToUnsigned64 (1.0e12 + 0.5), 1000000000000u);
    EXPECT_EQ (floorToUnsigned64 (-0.5), 0xFFFFFFFFFFFFFFFFull);   // floor gives -1, wrapped
    // NaN and values too large for 64 bits both come out as 0.
    EXPECT_EQ (floorToUnsigned64 (std::nan ("")), 0u);
    EXPECT_EQ (floorToUnsigned64 (1.0e30), 0u);
}
