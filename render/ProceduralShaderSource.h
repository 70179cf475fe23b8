#pragma once

#include <string_view>

namespace auralumen
{
/** The HLSL source of the procedural shader (render/shaders/AuralumenProcedural.hlsl), compiled into
    the program. Entry points "vertexMain" (vs_5_0) and "pixelMain" (ps_5_0); the pixel stage reads the
    176-byte constant buffer FrameData at register b0. The text lives for the whole program and is
    followed by a terminating zero that is not part of the view.
*/
std::string_view getProceduralShaderSource() noexcept;
} // namespace auralumen
