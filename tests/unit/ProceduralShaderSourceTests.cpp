/*
 * Checks that the shader text compiled into the program matches the HLSL file in the source tree
 * byte for byte and ends in a terminating zero. It also checks that the text declares the two
 * entry points and the constant buffer that the renderer binds.
 */
#include "render/ProceduralShaderSource.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
juce::File shaderFileInTree()
{
    // The test data directory is taken to sit two levels below the folder that holds
    // render/shaders, so moving either folder breaks this path.
    return juce::File (AURALUMEN_TEST_DATA_DIR)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("render/shaders/AuralumenProcedural.hlsl");
}
} // namespace

// The program must carry the current shader, complete, and usable as a C string by the compiler.
TEST (ProceduralShaderSource, EmbeddedTextIsTheShaderFileByteForByte)
{
    const auto file = shaderFileInTree();
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (file.loadFileAsData (onDisk));

    const auto embedded = auralumen::getProceduralShaderSource();
    ASSERT_EQ (embedded.size(), onDisk.getSize());
    EXPECT_EQ (std::string (embedded), std::string (static_cast<const char*> (onDisk.getData()), onDisk.getSize()));
    // Reads the byte one past the view's end. The compiler is handed the text as a C string, so
    // that byte must be zero.
    EXPECT_EQ (embedded.data()[embedded.size()], '\0');
}

TEST (ProceduralShaderSource, DeclaresTheEntryPointsAndConstantBufferTheRendererBinds)
{
    const auto source = auralumen::getProceduralShaderSource();
    for (const char* needle : { "VertexOutput vertexMain(uint id : SV_VertexID)",
                                "float4 pixelMain(VertexOutput input) : SV_TARGET",
                                "cbuffer FrameData : register(b0)" })
        EXPECT_NE (source.find (needle), std::string_view::npos) << needle;
}
