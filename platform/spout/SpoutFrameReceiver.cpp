/*
 * Reads the frames that a sender publishes in POSIX shared memory, copying each one under the
 * header's sequence counter. open maps the whole object read-only after checking its size and
 * magic, and close unmaps it. receive reopens when nothing is mapped, when the sender stopped or
 * when the object grew. It first waits up to two seconds for frames announced before the call to
 * settle, then retries the copy until it is consistent.
 */
#include "platform/spout/SpoutFrameReceiver.h"
#include "platform/spout/SpoutSharedFrame.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace auralumen
{

using spout::SharedFrameHeader;
using spout::sharedFrameHeaderSize;

SpoutFrameReceiver::SpoutFrameReceiver (std::string name)
    : senderName (std::move (name))
{
}

SpoutFrameReceiver::~SpoutFrameReceiver()
{
    close();
}

bool SpoutFrameReceiver::open()
{
    // close runs first, so a reopen after the sender grew or restarted drops the old mapping.
    close();

    sharedMemory = shm_open (spout::getSharedMemoryName (senderName).c_str(), O_RDONLY, 0);

    if (sharedMemory < 0)
        return false;

    struct stat info {};

    if (fstat (sharedMemory, &info) != 0 || info.st_size < static_cast<off_t> (sharedFrameHeaderSize))
    {
        close();
        return false;
    }

    // The object is mapped at its current size; later growth shows up through capacity in receive.
    mappingSize = static_cast<std::uint64_t> (info.st_size);
    mapping = mmap (nullptr, mappingSize, PROT_READ, MAP_SHARED, sharedMemory, 0);

    if (mapping == MAP_FAILED
        || std::memcmp (static_cast<const SharedFrameHeader*> (mapping)->magic, spout::sharedFrameMagic,
                        sizeof (spout::sharedFrameMagic)) != 0)
    {
        // Resetting the mapping keeps close from unmapping MAP_FAILED.
        if (mapping == MAP_FAILED)
            mapping = nullptr;

        close();
        return false;
    }

    return true;
}

void SpoutFrameReceiver::close()
{
    if (mapping != nullptr)
        munmap (mapping, mappingSize);

    if (sharedMemory >= 0)
        ::close (sharedMemory);

    mapping = nullptr;
    mappingSize = 0;
    sharedMemory = -1;
}

bool SpoutFrameReceiver::receive (SpoutReceivedFrame& result)
{
    bool reopened = false;

    if (mapping == nullptr)
    {
        if (! open())
            return false;

        reopened = true;
    }

    {
        // The frames handed to the sender before this call come first, once drawn; a
        // sender that went away meanwhile is waited for no longer than a moment.
        const auto* header = static_cast<const SharedFrameHeader*> (mapping);
        // Only frames announced before this point are waited for; later ones cannot hold this call
        // up.
        const auto announced = header->announced.load (std::memory_order_acquire);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);

        // A stopped sender or the two-second limit ends the wait, and whatever frame is there is
        // taken.
        while (header->settled.load (std::memory_order_acquire) < announced
               && header->active.load (std::memory_order_relaxed) != 0
               && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // Each odd sequence, reopen or torn copy uses one of the 1000 attempts; running out returns
    // false.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const auto* header = static_cast<const SharedFrameHeader*> (mapping);
        const auto before = header->sequence.load (std::memory_order_acquire);

        if ((before & 1) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        if (header->active.load (std::memory_order_relaxed) == 0)
        {
            // This sender stopped; one of the same name may have started since.
            if (reopened || ! open())
            {
                close();
                return false;
            }

            reopened = true;
            continue;
        }

        const auto capacity = header->capacity.load (std::memory_order_relaxed);

        // For example, 512 + 8,294,400 bytes are needed but only the old size is mapped: copying
        // would read past the mapping, so the object is mapped again at its new size.
        if (sharedFrameHeaderSize + capacity > mappingSize)
        {
            // The sender grew the object for a larger frame.
            if (! open())
                return false;

            continue;
        }

        SpoutReceivedFrame frame;
        // strnlen keeps the name within the 256-byte field even without a terminator.
        frame.senderName.assign (header->senderName, strnlen (header->senderName, sizeof (header->senderName)));
        frame.width = header->width.load (std::memory_order_relaxed);
        frame.height = header->height.load (std::memory_order_relaxed);
        frame.format = static_cast<DXGI_FORMAT> (header->format.load (std::memory_order_relaxed));
        frame.frame = header->frame.load (std::memory_order_relaxed);
        const auto rowPitch = header->rowPitch.load (std::memory_order_relaxed);
        const auto bytes = static_cast<std::uint64_t> (frame.width) * frame.height * 4;

        // Frame 0 means nothing has been written yet; a pitch other than width x 4 or a size
        // beyond capacity is not copied.
        if (frame.frame == 0 || rowPitch != frame.width * 4 || bytes > capacity)
            return false;

        frame.pixels.resize (static_cast<size_t> (bytes));
        std::memcpy (frame.pixels.data(), static_cast<const std::uint8_t*> (mapping) + sharedFrameHeaderSize,
                     static_cast<size_t> (bytes));

        // The fence keeps the pixel reads before the second sequence load, so a write during the
        // copy is noticed.
        std::atomic_thread_fence (std::memory_order_acquire);

        // A changed sequence means a write overlapped the copy; the copy is discarded and tried
        // again.
        if (header->sequence.load (std::memory_order_relaxed) != before)
            continue;

        result = std::move (frame);
        return true;
    }

    return false;
}

} // namespace auralumen
