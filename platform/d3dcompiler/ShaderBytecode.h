#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace auralumen
{

/** What D3DCompile puts in its code blob on this platform: the shader translated to
    GLSL 4.50 for one stage, with a small header that the device checks before it builds
    an OpenGL program from it. */
struct ShaderBytecode
{
    /** Constant-buffer register b<n> of a vertex shader is OpenGL uniform-buffer binding n,
        of a pixel shader binding pixelConstantBufferBase + n: the stages have separate slots,
        OpenGL programs share one set of bindings. */
    static constexpr unsigned int pixelConstantBufferBase = 14;

    enum class Stage : std::uint32_t
    {
        vertex = 0,
        pixel  = 1
    };

    static std::vector<std::uint8_t> pack (Stage stage, const std::string& glsl);

    /** False when the bytes are not a shader of this form. */
    static bool unpack (const void* bytes, std::size_t size, Stage& stage, std::string& glsl);
};

} // namespace auralumen
