/*
 * Checks formatHResultError's text: the step name, then the code in lowercase hex after the 32-bit
 * value is widened with its sign. A negative code such as (int32) 0x80000000 therefore prints with
 * eight leading f's, while 0 and positive codes print unpadded.
 */
#include "render/HResultError.h"

#include <gtest/gtest.h>

TEST (HResultError, FormatsTheStepAndTheSignExtendedCode)
{
    const struct { const char* step; std::int32_t code; const char* text; } cases[] = {
        { "Present", (std::int32_t) 0x887A0005u, "Present failed (0xffffffff887a0005)." },
        { "Present", 1, "Present failed (0x1)." },
        { "MFStartup", 0, "MFStartup failed (0x0)." },
        { "D3DCompile", (std::int32_t) 0x80004005u, "D3DCompile failed (0xffffffff80004005)." },
        { "ReadSample", 0x7fffffff, "ReadSample failed (0x7fffffff)." },
        { "Lock", (std::int32_t) 0x80000000u, "Lock failed (0xffffffff80000000)." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (auralumen::formatHResultError (c.step, c.code), c.text);
}
