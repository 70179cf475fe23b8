#pragma once

// Reads back what a PreviewRenderer drew, and looks at its Spout sender, without changing
// anything the renderer does.

#include "D3DTestSupport.h"

#include "render/PreviewRenderer.h"

namespace auralumen
{

struct PreviewRendererProbe
{
    /** The back buffer's pixels, rows from the top, as the last frame left them. */
    static d3dtest::Pixels readFrame (PreviewRenderer& renderer)
    {
        if (renderer.device == nullptr || renderer.backBuffer == nullptr)
            return {};

        return d3dtest::readTexture (renderer.device.Get(), renderer.context.Get(), renderer.backBuffer.Get());
    }

    static ID3D11Texture2D* getBackBuffer (const PreviewRenderer& renderer)   { return renderer.backBuffer.Get(); }
    static const spoutDX* getSpoutSender (const PreviewRenderer& renderer)    { return renderer.spoutSender.get(); }
    static bool hasDevice (const PreviewRenderer& renderer)                   { return renderer.device != nullptr; }
    static bool isSpoutSending (const PreviewRenderer& renderer)              { return renderer.spoutSending; }
};

} // namespace auralumen
