#pragma once

#include "platform/d3d11/DXGI.h"

#include <cstdint>
#include <string>
#include <vector>

namespace auralumen
{

/** One frame as a sender published it: rows from the top, four bytes a pixel. */
struct SpoutReceivedFrame
{
    std::string senderName;
    UINT width = 0;
    UINT height = 0;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT64 frame = 0;
    std::vector<std::uint8_t> pixels;

    /** The four bytes of a pixel in the sender's format. */
    const std::uint8_t* getPixel (UINT x, UINT y) const   { return pixels.data() + (static_cast<size_t> (y) * width + x) * 4; }
};

/** Reads what a Spout sender of a given name publishes, from this or another process. */
class SpoutFrameReceiver
{
public:
    explicit SpoutFrameReceiver (std::string senderName);
    ~SpoutFrameReceiver();

    /** Copies the latest frame, after waiting for the frames handed to the sender before
        the call; false while no sender of that name publishes a frame. */
    bool receive (SpoutReceivedFrame& result);

private:
    bool open();
    void close();

    std::string senderName;
    int sharedMemory = -1;
    void* mapping = nullptr;
    std::uint64_t mappingSize = 0;

    SpoutFrameReceiver (const SpoutFrameReceiver&) = delete;
    SpoutFrameReceiver& operator= (const SpoutFrameReceiver&) = delete;
};

} // namespace auralumen
