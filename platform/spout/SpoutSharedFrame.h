#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// How a sender publishes its frames: one POSIX shared-memory object per sender, named
// after it, holding this header followed by the pixels, rows from the top, four bytes a
// pixel in the sender's format. A writer makes `sequence` odd while it writes and even
// again after; a reader copies and keeps the copy only when `sequence` was even and
// unchanged around it.
//
// A frame is announced when the sender is handed it and settled once it is written (or
// could not be read back), a little later, when the sender's device has drawn it; a
// reader first waits for the frames announced before it asked, as a reader of a shared
// texture waits for the graphics processor.
namespace auralumen::spout
{

constexpr char sharedFrameMagic[8] = { 'A', 'L', 'S', 'P', 'O', 'U', 'T', '1' };

struct SharedFrameHeader
{
    char magic[8];
    std::uint32_t headerSize;            // where the pixels start
    std::uint32_t reserved;
    std::atomic<std::uint64_t> sequence;
    std::atomic<std::uint64_t> frame;    // frames published, the first is 1
    std::atomic<std::uint64_t> capacity; // bytes of the object after the header
    std::atomic<std::uint32_t> width;
    std::atomic<std::uint32_t> height;
    std::atomic<std::uint32_t> format;   // a DXGI_FORMAT
    std::atomic<std::uint32_t> rowPitch;
    std::atomic<std::int32_t> ownerProcess;
    std::atomic<std::uint32_t> active;   // 0 once the sender stopped publishing
    char senderName[256];
    std::atomic<std::uint64_t> announced;   // frames handed to the sender
    std::atomic<std::uint64_t> settled;     // of those, frames written or given up
};

static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
               "the header is shared between processes");

constexpr std::uint32_t sharedFrameHeaderSize = 512;
static_assert (sizeof (SharedFrameHeader) <= sharedFrameHeaderSize);

/** The shared-memory object's name for a sender name. */
inline std::string getSharedMemoryName (const std::string& senderName)
{
    std::string name ("/spout.");

    for (auto c : senderName)
        name += (c == '/' || c == 0) ? '_' : c;

    return name;
}

} // namespace auralumen::spout
