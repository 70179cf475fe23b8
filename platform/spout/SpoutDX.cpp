/*
 * Publishes Direct3D 11 textures to other processes through a POSIX shared-memory object that
 * holds a SharedFrameHeader followed by tightly packed pixel rows. SendTexture opens the object on
 * the first frame. copyFrame grows the object for a larger frame, copies the texture into a
 * CPU-readable staging texture and announces the frame. writeFrame later writes the read-back
 * pixels and settles the frame. framesOnTheirWay counts frames that have been handed over but not
 * yet written, and growing, releasing and destruction wait on it before the mapping changes.
 * Objects left by dead senders are unlinked and reused, while live ones push the name to a
 * numbered suffix.
 */
#include "platform/spout/SpoutDX.h"
#include "platform/d3d11/D3D11ReadBack.h"
#include "platform/spout/SpoutSharedFrame.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace auralumen
{

namespace
{
    using spout::SharedFrameHeader;
    using spout::sharedFrameHeaderSize;

    bool isSupportedFormat (DXGI_FORMAT format)
    {
        return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM;
    }

    /** True when a shared-memory object of that name belongs to no live sender: its owner
        process has gone, or it is not a sender's at all. */
    bool isAbandoned (const std::string& objectName)
    {
        // The object is opened read-only, only to inspect it; a missing object (ENOENT) counts as
        // abandoned, and any other open failure counts as in use.
        const int fd = shm_open (objectName.c_str(), O_RDONLY, 0);

        if (fd < 0)
            return errno == ENOENT;

        struct stat info {};
        // An object that is too small, cannot be mapped or lacks the magic stays abandoned, since
        // it is not a sender of this protocol.
        bool abandoned = true;

        if (fstat (fd, &info) == 0 && info.st_size >= static_cast<off_t> (sharedFrameHeaderSize))
        {
            if (auto* mapped = mmap (nullptr, sharedFrameHeaderSize, PROT_READ, MAP_SHARED, fd, 0); mapped != MAP_FAILED)
            {
                const auto* header = static_cast<const SharedFrameHeader*> (mapped);

                if (std::memcmp (header->magic, spout::sharedFrameMagic, sizeof (header->magic)) == 0)
                {
                    const auto owner = header->ownerProcess.load();
                    // kill with signal 0 only probes the process: EPERM means it exists under
                    // another user, so it still counts as alive, and an owner of 0 or less never
                    // does.
                    const bool ownerAlive = owner > 0 && (kill (owner, 0) == 0 || errno == EPERM);
                    // A live owner whose active flag is 0 has released the object, so the object
                    // may be replaced as well.
                    abandoned = ! ownerAlive || header->active.load() == 0;
                }

                munmap (mapped, sharedFrameHeaderSize);
            }
        }

        close (fd);
        return abandoned;
    }
}

spoutDX::spoutDX() = default;

spoutDX::~spoutDX()
{
    // Frames are only on their way while publishing: releasing the sender waits for them.
    ReleaseSender();
    // The device goes after ReleaseSender has waited for the frames whose read-back still uses it.
    CloseDirectX11();
}

void spoutDX::waitForFramesOnTheirWay()
{
    // Returns once no frame handed over to the device is still waiting to be written.
    framesOnTheirWay.waitBelow (1);
}

bool spoutDX::OpenDirectX11 (ID3D11Device* pDevice)
{
    // Any previous device, context and staging texture are dropped first, so resources of two
    // devices are never mixed.
    CloseDirectX11();

    if (pDevice != nullptr)
    {
        device = pDevice;
    }
    else
    {
        // A device of the sender's own, as on a machine without the caller's.
        if (FAILED (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       device.GetAddressOf(), nullptr, nullptr))
            && FAILED (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          device.ReleaseAndGetAddressOf(), nullptr, nullptr)))
            return false;
    }

    // Both paths end here; without an immediate context the call fails and SendTexture keeps
    // refusing.
    device->GetImmediateContext (context.GetAddressOf());
    return context != nullptr;
}

void spoutDX::CloseDirectX11()
{
    staging = nullptr;
    context = nullptr;
    device = nullptr;
}

bool spoutDX::SetSenderName (const char* sendername)
{
    // A null name takes the default; the 255-byte limit leaves room for the terminator in the
    // header's 256-byte senderName field.
    const std::string name = sendername != nullptr ? sendername : "Spout Sender";

    if (name.empty() || name.size() > 255)
        return false;

    // A new name takes effect with the next publication.
    if (publishing && name != senderName)
        ReleaseSender();

    senderName = name;
    return true;
}

void spoutDX::SetSenderFormat (DXGI_FORMAT format)
{
    // Any other format is ignored, so the previous format stays.
    if (isSupportedFormat (format))
        senderFormat = format;
}

bool spoutDX::SendTexture (ID3D11Texture2D* pTexture)
{
    if (device == nullptr || context == nullptr || pTexture == nullptr)
        return false;

    D3D11_TEXTURE2D_DESC desc {};
    pTexture->GetDesc (&desc);

    // writeFrame copies four bytes a pixel, and the copy into the single-sampled staging texture
    // needs a matching sample count.
    if (! isSupportedFormat (desc.Format) || desc.SampleDesc.Count != 1)
        return false;

    // The object is sized only for the first frame; later size changes go through growSharedMemory
    // in copyFrame.
    if (! publishing && ! openSharedMemory (desc.Width, desc.Height))
        return false;

    return copyFrame (pTexture, desc);
}

bool spoutDX::openSharedMemory (unsigned int newWidth, unsigned int newHeight)
{
    // Tries the plain name, then name_1 up to name_99; a name held by a live sender moves on to
    // the next suffix, and any other failure gives up.
    for (int suffix = 0; suffix < 100; ++suffix)
    {
        const auto candidate = suffix == 0 ? senderName : senderName + "_" + std::to_string (suffix);

        // A suffix can push the name past the header's field, so the call stops here rather than
        // truncate the name.
        if (candidate.size() > 255)
            return false;

        const auto objectName = spout::getSharedMemoryName (candidate);
        // O_EXCL makes creation fail with EEXIST instead of taking over another sender's object.
        int fd = shm_open (objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);

        // An abandoned object is unlinked and created afresh; if another process wins that race,
        // EEXIST again moves on to the next suffix.
        if (fd < 0 && errno == EEXIST && isAbandoned (objectName))
        {
            shm_unlink (objectName.c_str());
            fd = shm_open (objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        }

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return false;
        }

        // The size is computed in 64 bits: 4096 x 2160 x 4 gives 35,389,440 bytes after the
        // 512-byte header.
        const auto bytes = static_cast<std::uint64_t> (newWidth) * newHeight * 4;

        if (ftruncate (fd, static_cast<off_t> (sharedFrameHeaderSize + bytes)) != 0)
        {
            close (fd);
            // The name is unlinked so that a half-made object is not left behind under it.
            shm_unlink (objectName.c_str());
            return false;
        }

        auto* mapped = mmap (nullptr, sharedFrameHeaderSize + bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

        if (mapped == MAP_FAILED)
        {
            close (fd);
            shm_unlink (objectName.c_str());
            return false;
        }

        // Value-initialising the header zeroes it, so sequence, frame, announced and settled all
        // start at 0.
        auto* header = new (mapped) SharedFrameHeader();
        std::memcpy (header->magic, spout::sharedFrameMagic, sizeof (header->magic));
        header->headerSize = sharedFrameHeaderSize;
        header->capacity = bytes;
        // isAbandoned in other processes probes this process id to tell a live sender from a stale
        // object.
        header->ownerProcess = static_cast<std::int32_t> (getpid());
        header->active = 1;
        // At most 255 bytes are copied and the last byte stays 0 from the zeroed header, so the
        // name is always terminated.
        std::strncpy (header->senderName, candidate.c_str(), sizeof (header->senderName) - 1);

        sharedMemory = fd;
        mapping = mapped;
        mappingSize = sharedFrameHeaderSize + bytes;
        publishedName = candidate;
        publishing = true;
        return true;
    }

    // All 100 candidate names belong to live senders.
    return false;
}

bool spoutDX::growSharedMemory (std::uint64_t bytesNeeded)
{
    auto* header = static_cast<SharedFrameHeader*> (mapping);

    // A frame that fits the current capacity needs no change, whatever its size.
    if (header->capacity.load() >= bytesNeeded)
        return true;

    // The object only grows: a receiver may still read the old size while it changes.
    // Frames still being written go into the old mapping first.
    waitForFramesOnTheirWay();
    const auto newSize = sharedFrameHeaderSize + bytesNeeded;

    // On failure the object and the mapping keep their old size; this frame is dropped but
    // publishing goes on.
    if (ftruncate (sharedMemory, static_cast<off_t> (newSize)) != 0)
        return false;

    // mremap may move the mapping; pending write lambdas captured the old address, which is why
    // they are waited for first.
    auto* remapped = mremap (mapping, mappingSize, newSize, MREMAP_MAYMOVE);

    if (remapped == MAP_FAILED)
        return false;

    mapping = remapped;
    mappingSize = newSize;
    // capacity is set last: a receiver whose mapping is smaller than the header plus capacity
    // reopens to map the new size.
    static_cast<SharedFrameHeader*> (mapping)->capacity = bytesNeeded;
    return true;
}

bool spoutDX::copyFrame (ID3D11Texture2D* texture, const D3D11_TEXTURE2D_DESC& desc)
{
    D3D11_TEXTURE2D_DESC stagingDesc {};

    // The staging texture is reused while size and format match, and is otherwise rebuilt with CPU
    // read access for the read-back.
    if (staging != nullptr)
        staging->GetDesc (&stagingDesc);

    if (staging == nullptr || stagingDesc.Width != desc.Width || stagingDesc.Height != desc.Height
        || stagingDesc.Format != desc.Format)
    {
        stagingDesc = {};
        stagingDesc.Width = desc.Width;
        stagingDesc.Height = desc.Height;
        stagingDesc.MipLevels = 1;
        stagingDesc.ArraySize = 1;
        stagingDesc.Format = desc.Format;
        stagingDesc.SampleDesc = { 1, 0 };
        stagingDesc.Usage = D3D11_USAGE_STAGING;
        stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;

        if (FAILED (device->CreateTexture2D (&stagingDesc, nullptr, staging.ReleaseAndGetAddressOf())))
            return false;
    }

    // Pixels are tightly packed at four bytes each, as writeFrame stores them: 1920 x 1080 needs
    // 8,294,400 bytes.
    const auto bytes = static_cast<std::uint64_t> (desc.Width) * desc.Height * 4;

    // Growing happens before anything is announced, so a failure here leaves announced and settled
    // equal.
    if (! growSharedMemory (bytes))
        return false;

    // The GPU copy is queued on the immediate context in order with earlier commands, so it
    // captures the texture as drawn so far.
    context->CopyResource (staging.Get(), texture);

    // frameCount advances only once the frame is handed over, so a failed send reuses the same
    // number next time.
    const auto frameNumber = frameCount + 1;
    auto* header = static_cast<SharedFrameHeader*> (mapping);

    // Counting and announcing come before the hand-over, because the render thread may call
    // writeFrame and finish at any moment after it.
    framesOnTheirWay.add();
    header->announced.store (frameNumber, std::memory_order_release);

    // The lambda captures the mapping, the format and the number by value, so a later
    // SetSenderFormat or remap leaves a frame in flight unchanged.
    const bool handedOver = readStagingTextureLater (context.Get(), staging.Get(),
        [this, frameMemory = mapping, desc, format = senderFormat, frameNumber] (const std::uint8_t* pixels, UINT pitch)
        {
            writeFrame (frameMemory, pixels, pitch, desc, format, frameNumber);
        });

    if (! handedOver)
    {
        // With nothing to read back, the frame is settled without pixels and the add above is
        // balanced, so receivers and waiters are not held up.
        writeFrame (mapping, nullptr, 0, desc, senderFormat, frameNumber);
        return false;
    }

    frameCount = frameNumber;
    width = desc.Width;
    height = desc.Height;
    return true;
}

void spoutDX::writeFrame (void* frameMemory, const std::uint8_t* pixels, UINT sourcePitch,
                          const D3D11_TEXTURE2D_DESC& desc, DXGI_FORMAT format, std::uint64_t frameNumber)
{
    // Runs on the render thread for frames handed over, or inline when the hand-over failed;
    // frameMemory is the mapping as it was at hand-over.
    auto* header = static_cast<SharedFrameHeader*> (frameMemory);

    if (pixels != nullptr)
    {
        auto* destinationPixels = static_cast<std::uint8_t*> (frameMemory) + sharedFrameHeaderSize;
        const auto rowPitch = desc.Width * 4;
        // A texture in the other of the two formats has its bytes 0 and 2 exchanged: an R8G8B8A8
        // texture sent as B8G8R8A8 becomes blue, green, red, alpha.
        const bool swapRedAndBlue = desc.Format != format;

        // sequence becomes odd, so receivers discard any copy that overlaps this write.
        header->sequence.fetch_add (1, std::memory_order_acq_rel);

        for (UINT row = 0; row < desc.Height; ++row)
        {
            // sourcePitch is the read-back's row pitch, which may exceed width x 4; destination
            // rows are packed.
            const auto* source = pixels + static_cast<size_t> (row) * sourcePitch;
            auto* destination = destinationPixels + static_cast<size_t> (row) * rowPitch;

            if (! swapRedAndBlue)
            {
                std::memcpy (destination, source, rowPitch);
                continue;
            }

            for (UINT x = 0; x < desc.Width; ++x)
            {
                destination[x * 4 + 0] = source[x * 4 + 2];
                destination[x * 4 + 1] = source[x * 4 + 1];
                destination[x * 4 + 2] = source[x * 4 + 0];
                destination[x * 4 + 3] = source[x * 4 + 3];
            }
        }

        // The size, format and number change inside the odd window, so a reader gets them together
        // with the pixels of the same frame.
        header->width = desc.Width;
        header->height = desc.Height;
        header->rowPitch = rowPitch;
        header->format = static_cast<std::uint32_t> (format);
        header->frame = frameNumber;
        // Even again, and the release ordering publishes the pixels and fields before it.
        header->sequence.fetch_add (1, std::memory_order_release);
    }

    // settled rises even without pixels, so receivers waiting for announced frames stop waiting.
    header->settled.store (frameNumber, std::memory_order_release);

    // Once a waiter sees the count fall, the sender may be gone.
    framesOnTheirWay.finish();
}

void spoutDX::ReleaseSender()
{
    if (! publishing)
        return;

    // Pending writes use the mapping that is unmapped below.
    waitForFramesOnTheirWay();

    auto* header = static_cast<SharedFrameHeader*> (mapping);
    // active changes inside an odd window, so a consistent read sees either the last frame or the
    // stop.
    header->sequence.fetch_add (1, std::memory_order_acq_rel);
    header->active = 0;
    header->sequence.fetch_add (1, std::memory_order_release);

    munmap (mapping, mappingSize);
    close (sharedMemory);
    // Unlinking frees the name; receivers that still map the old object see active 0 and reopen by
    // name.
    shm_unlink (spout::getSharedMemoryName (publishedName).c_str());

    mapping = nullptr;
    mappingSize = 0;
    sharedMemory = -1;
    publishedName.clear();
    publishing = false;
    // The sender is idle again and keeps senderName; the next SendTexture opens a new object sized
    // for its frame.
    width = height = 0;
}

} // namespace auralumen
