/*
 * Packs translated GLSL for one stage behind a fixed header of magic, format version, stage and
 * text length, followed by the text and a zero byte. Unpack accepts only bytes laid out exactly
 * that way and gives back the stage and text.
 */
#include "platform/d3dcompiler/ShaderBytecode.h"

#include <cstring>

namespace auralumen
{

namespace
{
    constexpr char magic[4] = { 'A', 'G', 'L', 'S' };
    constexpr std::uint32_t formatVersion = 1;

    struct Header
    {
        char magic[4];
        std::uint32_t version;
        std::uint32_t stage;
        std::uint32_t glslLength;
    };
}

std::vector<std::uint8_t> ShaderBytecode::pack (Stage stage, const std::string& glsl)
{
    Header header {};
    std::memcpy (header.magic, magic, sizeof (magic));
    header.version = formatVersion;
    header.stage = static_cast<std::uint32_t> (stage);
    header.glslLength = static_cast<std::uint32_t> (glsl.size());

    // The header is copied as raw bytes in host byte order, so unpack reads it back only on a
    // machine with the same byte order.
    std::string packed (reinterpret_cast<const char*> (&header), sizeof (Header));
    packed += glsl;
    packed += '\0';
    return std::vector<std::uint8_t> (packed.begin(), packed.end());
}

bool ShaderBytecode::unpack (const void* bytes, std::size_t size, Stage& stage, std::string& glsl)
{
    if (bytes == nullptr || size < sizeof (Header))
        return false;

    Header header {};
    std::memcpy (&header, bytes, sizeof (Header));

    // The size must match exactly: for glslLength 10 that is 16 + 10 + 1 = 27 bytes, and any extra
    // or missing byte is rejected.
    if (std::memcmp (header.magic, magic, sizeof (magic)) != 0 || header.version != formatVersion
        || header.stage > static_cast<std::uint32_t> (Stage::pixel)
        || size != sizeof (Header) + static_cast<std::size_t> (header.glslLength) + 1)
        return false;

    const auto* text = static_cast<const char*> (bytes) + sizeof (Header);

    // The final byte must be the zero that pack appends.
    if (text[header.glslLength] != 0)
        return false;

    stage = static_cast<Stage> (header.stage);
    glsl.assign (text, header.glslLength);
    return true;
}

} // namespace auralumen
