#pragma once

#include "platform/d3d11/D3D11.h"

#include <cstdint>
#include <functional>

namespace auralumen
{

/** Called on the device's render thread with a staging texture's rows (from the top,
    rowPitch bytes apart), or with null when the texture could not be read. */
using StagingTextureReader = std::function<void (const std::uint8_t* pixels, UINT rowPitch)>;

/** This stand-in's own addition, for the Spout sender, whose platform counterpart copies
    between textures on the graphics processor and never waits: hands a staging texture's
    content to the reader once the commands given to the context before are done, without
    making the caller wait. False, and the reader is never called, when the texture is not
    a readable, unmapped staging texture of the context's device. */
bool readStagingTextureLater (ID3D11DeviceContext* context, ID3D11Texture2D* staging, StagingTextureReader reader);

} // namespace auralumen
