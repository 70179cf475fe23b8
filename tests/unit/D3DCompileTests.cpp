/*
 * Exercises D3DCompile, whose successful output is a blob that ShaderBytecode::unpack turns back
 * into a stage tag and GLSL text. Failures are expected to return E_FAIL, no code and a message
 * blob that ends in one zero byte. The compile helper gathers the HRESULT and both blobs into a
 * CompileResult. Its messageText and glsl readers give empty strings when there is nothing to
 * read. The cache test compares deltas of the global counters from getD3DCompileCacheStatistics,
 * so it gives its source text that no other test compiles.
 */
#include "D3DTestSupport.h"

#include "platform/d3dcompiler/ShaderBytecode.h"

#include <cstring>
#include <string>

using namespace auralumen;
using namespace auralumen::d3dtest;

namespace
{
struct CompileResult
{
    HRESULT hr = E_FAIL;
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> messages;

    std::string messageText() const
    {
        // Reads the blob as a C string, which relies on its trailing zero byte; the syntax-error
        // test checks that byte.
        return messages != nullptr ? std::string (static_cast<const char*> (messages->GetBufferPointer())) : std::string();
    }

    std::string glsl() const
    {
        ShaderBytecode::Stage stage;
        std::string text;

        // An empty result means there is no code blob or unpack rejected its bytes, so a search of
        // it for GLSL text simply finds nothing.
        if (code == nullptr || ! ShaderBytecode::unpack (code->GetBufferPointer(), code->GetBufferSize(), stage, text))
            return {};

        return text;
    }
};

// The source name defaults to a file name that the syntax-error test expects to see repeated in
// the compiler's message.
CompileResult compile (const std::string& source, const char* entry, const char* target,
                       const D3D_SHADER_MACRO* defines = nullptr, const char* name = "AuralumenProcedural.hlsl")
{
    CompileResult result;
    result.hr = D3DCompile (source.data(), source.size(), name, defines, nullptr, entry, target, 0x8000, 0,
                            result.code.GetAddressOf(), result.messages.GetAddressOf());
    return result;
}

// Appends a pixel entry that reads an undeclared name, so only compiling pixelBroken fails and the
// original entries still compile.
const std::string brokenSource = std::string (testShaderSource) + R"(
float4 pixelBroken (VertexOutput input) : SV_TARGET
{
    return float4 (undeclaredValue, 0.0, 0.0, 1.0);
}
)";
}

TEST (D3DCompile, CompilesBothStagesOfAShaderIntoByteCodeForTheirStage)
{
    const auto vertex = compile (testShaderSource, "vertexMain", "vs_5_0");
    ASSERT_EQ (vertex.hr, S_OK) << vertex.messageText();
    ASSERT_NE (vertex.code, nullptr);
    EXPECT_GT (vertex.code->GetBufferSize(), 0u);

    const auto pixel = compile (testShaderSource, "pixelMain", "ps_5_0");
    ASSERT_EQ (pixel.hr, S_OK) << pixel.messageText();

    ShaderBytecode::Stage stage;
    std::string glsl;
    ASSERT_TRUE (ShaderBytecode::unpack (vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), stage, glsl));
    EXPECT_EQ (stage, ShaderBytecode::Stage::vertex);
    EXPECT_NE (glsl.find ("#version 450"), std::string::npos);
    // The vertex stage builds its triangle from SV_VertexID, which is expected to appear as GLSL's
    // gl_VertexID.
    EXPECT_NE (glsl.find ("gl_VertexID"), std::string::npos);

    ASSERT_TRUE (ShaderBytecode::unpack (pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), stage, glsl));
    EXPECT_EQ (stage, ShaderBytecode::Stage::pixel);

    // The pixel stage's constant buffer b0 lands in its own binding range.
    EXPECT_NE (glsl.find ("binding = 14"), std::string::npos) << glsl;
}

TEST (D3DCompile, ASyntaxErrorFailsWithTheCompilersMessage)
{
    const auto result = compile (brokenSource, "pixelBroken", "ps_5_0");
    EXPECT_EQ (result.hr, E_FAIL);
    EXPECT_EQ (result.code, nullptr);
    ASSERT_NE (result.messages, nullptr);

    // Text ending in one zero byte, as the platform's message blobs do.
    const auto* bytes = static_cast<const char*> (result.messages->GetBufferPointer());
    const auto size = result.messages->GetBufferSize();
    ASSERT_GT (size, 1u);
    EXPECT_EQ (bytes[size - 1], '\0');
    EXPECT_EQ (std::strlen (bytes), size - 1);

    const auto text = result.messageText();
    EXPECT_NE (text.find ("undeclaredValue"), std::string::npos) << text;
    EXPECT_NE (text.find ("AuralumenProcedural.hlsl"), std::string::npos) << text;
    EXPECT_NE (text.find ("ERROR"), std::string::npos) << text;
}

TEST (D3DCompile, FailsForAMissingEntryPointOrAnUnknownTarget)
{
    const auto noEntry = compile (testShaderSource, "noSuchEntry", "ps_5_0");
    EXPECT_EQ (noEntry.hr, E_FAIL);
    EXPECT_EQ (noEntry.code, nullptr);
    EXPECT_FALSE (noEntry.messageText().empty());

    // A compute target, a shader model 6 target, a misspelt target and an empty one must each fail
    // with a message that mentions the target.
    for (const auto* target : { "cs_5_0", "ps_6_0", "vs5_0", "" })
    {
        const auto result = compile (testShaderSource, "pixelMain", target);
        EXPECT_EQ (result.hr, E_FAIL) << target;
        EXPECT_NE (result.messageText().find ("target"), std::string::npos) << target;
    }
}

TEST (D3DCompile, RefusesMissingArguments)
{
    ComPtr<ID3DBlob> code, messages;
    const std::string source (testShaderSource);

    // Each call leaves out one required argument: the source pointer, the code output, then the
    // entry point name.
    EXPECT_EQ (D3DCompile (nullptr, 10, "x", nullptr, nullptr, "pixelMain", "ps_5_0", 0, 0,
                           code.GetAddressOf(), messages.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (D3DCompile (source.data(), source.size(), "x", nullptr, nullptr, "pixelMain", "ps_5_0", 0, 0,
                           nullptr, messages.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ (D3DCompile (source.data(), source.size(), "x", nullptr, nullptr, nullptr, "ps_5_0", 0, 0,
                           code.GetAddressOf(), messages.GetAddressOf()), E_INVALIDARG);
}

TEST (D3DCompile, ASecondCompileOfTheSameShaderIsServedFromTheCache)
{
    // A source of its own, so that no other test's compile has filled the cache.
    const std::string source = std::string (testShaderSource) + "\n// cache test\n";

    // Snapshots are taken around each compile, and only their differences are compared, because
    // other tests share the same counters.
    const auto before = getD3DCompileCacheStatistics();
    const auto first = compile (source, "pixelMain", "ps_5_0");
    const auto afterFirst = getD3DCompileCacheStatistics();
    const auto second = compile (source, "pixelMain", "ps_5_0");
    const auto afterSecond = getD3DCompileCacheStatistics();

    ASSERT_EQ (first.hr, S_OK);
    ASSERT_EQ (second.hr, S_OK);
    EXPECT_EQ (afterFirst.translations, before.translations + 1);
    // The second compile of the same source, entry and target must add no translation and exactly
    // one cache hit.
    EXPECT_EQ (afterSecond.translations, afterFirst.translations);
    EXPECT_EQ (afterSecond.hits, afterFirst.hits + 1);

    // Each call gets a blob of its own with the same code.
    EXPECT_NE (first.code.Get(), second.code.Get());
    ASSERT_EQ (first.code->GetBufferSize(), second.code->GetBufferSize());
    EXPECT_EQ (std::memcmp (first.code->GetBufferPointer(), second.code->GetBufferPointer(), first.code->GetBufferSize()), 0);

    // Another entry point or target is a translation of its own; so is a failure, whose
    // message comes back from the cache too.
    compile (source, "pixelPosition", "ps_5_0");
    // The new entry point alone adds exactly one translation.
    EXPECT_EQ (getD3DCompileCacheStatistics().translations, afterSecond.translations + 1);

    // Appending "// cache" gives the broken source text of its own, so the first call translates
    // it and the second must replay the same failure and message from the cache.
    const auto broken = compile (brokenSource + "// cache", "pixelBroken", "ps_5_0");
    const auto brokenAgain = compile (brokenSource + "// cache", "pixelBroken", "ps_5_0");
    EXPECT_EQ (brokenAgain.hr, E_FAIL);
    EXPECT_EQ (brokenAgain.messageText(), broken.messageText());
}

TEST (D3DCompile, AppliesPreprocessorDefinitions)
{
    const std::string source = R"(
float4 pixelMain (float4 position : SV_POSITION) : SV_TARGET
{
#ifdef USE_GREEN
    return float4 (0.0, GREEN_LEVEL, 0.0, 1.0);
#else
    return float4 (1.0, 0.0, 0.0, 1.0);
#endif
}
)";

    // USE_GREEN has no value, which is enough for #ifdef, GREEN_LEVEL's text replaces the name,
    // and the pair of nulls ends the array.
    const D3D_SHADER_MACRO defines[] = { { "USE_GREEN", nullptr }, { "GREEN_LEVEL", "0.625" }, { nullptr, nullptr } };
    const auto withDefines = compile (source, "pixelMain", "ps_5_0", defines);
    const auto without = compile (source, "pixelMain", "ps_5_0");

    ASSERT_EQ (withDefines.hr, S_OK) << withDefines.messageText();
    ASSERT_EQ (without.hr, S_OK) << without.messageText();
    EXPECT_NE (withDefines.glsl().find ("0.625"), std::string::npos) << withDefines.glsl();
    // Without the defines the #else branch compiles, so the literal 0.625 must not reach the GLSL.
    EXPECT_EQ (without.glsl().find ("0.625"), std::string::npos);
}
