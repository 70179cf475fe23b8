#pragma once

#include "platform/com/ComPtr.h"
#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/FramesInFlight.h"

#include <cstdint>
#include <string>

namespace auralumen
{

/** A Spout sender on a Direct3D 11 device: it publishes each frame that it is sent under
    the sender's name, where receivers in other processes (SpoutFrameReceiver) read it
    with its size, format and frame count, upright. The frames travel through POSIX
    shared memory. As the platform's sender copies on the graphics processor and returns,
    this one hands the copy to the device and returns: the device's render thread reads
    the texture back and writes the frame once it is drawn, and receivers wait for it.
    Called from one thread. */
class spoutDX
{
public:
    /** An idle sender without a device. */
    spoutDX();

    /** Stops publishing and gives up the device. */
    ~spoutDX();

    /** Works on the given device, or on a device of its own when it is null. */
    bool OpenDirectX11 (ID3D11Device* pDevice = nullptr);

    /** Gives up the device; nothing can be sent until a device is opened again. */
    void CloseDirectX11();

    /** The name under which frames are published, at most 255 bytes; null takes
        "Spout Sender". When a live sender already publishes under the name, the next free
        name with "_1", "_2" and so on appended is taken when publishing starts. */
    bool SetSenderName (const char* sendername = nullptr);

    /** The format in which receivers see the pixels: DXGI_FORMAT_R8G8B8A8_UNORM (28) or
        DXGI_FORMAT_B8G8R8A8_UNORM (87), the default. */
    void SetSenderFormat (DXGI_FORMAT format);

    /** Publishes the texture's content as the next frame, starting (or resizing) the
        sender as needed. The texture is one of the device's, in either format above. */
    bool SendTexture (ID3D11Texture2D* pTexture);

    /** Stops publishing; the object stays usable and a later SendTexture publishes again. */
    void ReleaseSender();

    /** The name being published under while publishing, else the name that was set. */
    const char* GetName() const noexcept            { return (publishing ? publishedName : senderName).c_str(); }
    unsigned int GetWidth() const noexcept          { return width; }
    unsigned int GetHeight() const noexcept         { return height; }
    long GetFrame() const noexcept                  { return static_cast<long> (frameCount); }
    DXGI_FORMAT GetSenderFormat() const noexcept    { return senderFormat; }

    /** True while frames are being published. */
    bool IsInitialized() const noexcept             { return publishing; }

private:
    bool openSharedMemory (unsigned int newWidth, unsigned int newHeight);
    bool growSharedMemory (std::uint64_t bytesNeeded);
    bool copyFrame (ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& desc);

    // Render thread: writes one frame read back from the staging texture.
    void writeFrame (void* frameMemory, const std::uint8_t* pixels, UINT sourcePitch, const D3D11_TEXTURE2D_DESC& desc,
                     DXGI_FORMAT format, std::uint64_t frameNumber);

    /** Waits until the frames handed to the device are written; the shared memory may
        then be changed or closed. */
    void waitForFramesOnTheirWay();

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ComPtr<ID3D11Texture2D> staging;

    std::string senderName { "Spout Sender" };
    std::string publishedName;
    DXGI_FORMAT senderFormat = DXGI_FORMAT_B8G8R8A8_UNORM;

    bool publishing = false;
    int sharedMemory = -1;
    void* mapping = nullptr;
    std::uint64_t mappingSize = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    std::uint64_t frameCount = 0;

    FramesInFlight framesOnTheirWay;

    spoutDX (const spoutDX&) = delete;
    spoutDX& operator= (const spoutDX&) = delete;
};

} // namespace auralumen
