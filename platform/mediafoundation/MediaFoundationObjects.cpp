/*
 * Implements in-memory Media Foundation objects: a mutex-guarded map of typed attribute values,
 * 64-byte aligned memory blocks, a lock counter that keeps contiguous and 2D locks apart, picture
 * buffers whose rows may run bottom-up, and samples holding an optional time, an optional duration
 * and a list of buffers. Both buffer kinds share the aligned memory and lock counter through
 * LinearBuffer. A sample with several buffers joins them on ConvertToContiguousBuffer and keeps
 * only the joined one. The creation functions at the end turn allocation failure into
 * E_OUTOFMEMORY instead of letting an exception escape.
 */
#include "platform/mediafoundation/MediaFoundationObjects.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace auralumen
{
namespace mf
{

//==============================================================================
HRESULT AttributeValues::get (REFGUID key, Value& value) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = values.find (key);

    // A missing key leaves value untouched and reports MF_E_ATTRIBUTENOTFOUND.
    if (found == values.end())
        return MF_E_ATTRIBUTENOTFOUND;

    value = found->second;
    return S_OK;
}

void AttributeValues::set (REFGUID key, const Value& value)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Replaces any earlier value under the key, whatever its type was.
    values[key] = value;
}

HRESULT AttributeValues::remove (REFGUID key)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Succeeds whether or not the key was present.
    values.erase (key);
    return S_OK;
}

void AttributeValues::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    values.clear();
}

UINT32 AttributeValues::count() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return static_cast<UINT32> (values.size());
}

std::vector<std::pair<GUID, AttributeValues::Value>> AttributeValues::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Copies the pairs under the lock, in the map's key order, so CopyAllItems can call into
    // another object without holding this lock.
    return { values.begin(), values.end() };
}

//==============================================================================
AlignedMemory::AlignedMemory (std::size_t sizeToUse, bool cleared)
    : size (sizeToUse)
{
    // Never zero bytes, so the address is always a real one.
    const auto rounded = ((sizeToUse + alignment - 1) / alignment) * alignment + alignment;
    // Rounds up to a multiple of the alignment and adds one more block, e.g. size 100 gives 128 +
    // 64 = 192 bytes, and size 0 gives 64; size keeps the requested 100.
    data = static_cast<BYTE*> (::operator new (rounded, std::align_val_t (alignment)));

    // Clears the whole rounded block, padding included.
    if (cleared)
        std::memset (data, 0, rounded);
}

AlignedMemory::~AlignedMemory()
{
    ::operator delete (data, std::align_val_t (alignment));
}

//==============================================================================
HRESULT BufferLock::lock (Mode mode)
{
    const std::lock_guard<std::mutex> guard (mutex);

    // Nested locks in the same mode only raise the count, while a lock in the other mode fails:
    // Lock followed by Lock2D returns MF_E_INVALIDREQUEST until Unlock.
    if (count > 0 && currentMode != mode)
        return MF_E_INVALIDREQUEST;

    currentMode = mode;
    ++count;
    return S_OK;
}

HRESULT BufferLock::unlock (Mode mode)
{
    const std::lock_guard<std::mutex> guard (mutex);

    // Each unlock must match a lock of the same mode; extra or mismatched unlocks fail without
    // changing the count.
    if (count == 0 || currentMode != mode)
        return MF_E_INVALIDREQUEST;

    // The mode is freed only on the last unlock, so either kind of lock may follow.
    if (--count == 0)
        currentMode = Mode::none;

    return S_OK;
}

//==============================================================================
//==============================================================================
namespace
{
    DWORD absolutePitch (LONG pitch) noexcept
    {
        // Negates through 64 bits so the most negative LONG does not overflow before the
        // conversion.
        return pitch < 0 ? static_cast<DWORD> (-static_cast<std::int64_t> (pitch)) : static_cast<DWORD> (pitch);
    }
}

// The block holds |pitch| rows of height, uncleared, and counts as full: pitch -4000 with height 3
// gives 12000 bytes and a current length of 12000.
PictureBuffer::PictureBuffer (DWORD rowBytesToUse, DWORD heightToUse, LONG pitchToUse)
    : LinearBuffer (static_cast<std::size_t> (absolutePitch (pitchToUse)) * heightToUse, false, true),
      rowBytes (rowBytesToUse),
      height (heightToUse),
      pitch (pitchToUse)
{
}

BYTE* PictureBuffer::topRow() const noexcept
{
    // The height check keeps height - 1 from wrapping below zero.
    if (pitch >= 0 || height == 0)
        return memory.data;

    // With a negative pitch the top row lies last in memory: pitch -4000, height 3 gives data +
    // 8000.
    return memory.data + static_cast<std::size_t> (height - 1) * absolutePitch (pitch);
}

HRESULT PictureBuffer::Lock2D (BYTE** scanline0, LONG* pitchOut)
{
    if (scanline0 == nullptr || pitchOut == nullptr)
        return E_POINTER;

    // Shares the counter with Lock, so a 2D lock fails while the buffer is locked contiguously.
    const auto hr = bufferLock.lock (BufferLock::Mode::picture);

    if (FAILED (hr))
        return hr;

    *scanline0 = topRow();
    *pitchOut = pitch;
    return S_OK;
}

HRESULT PictureBuffer::Unlock2D()
{
    return bufferLock.unlock (BufferLock::Mode::picture);
}

// Same answer as Lock2D, but takes no lock.
HRESULT PictureBuffer::GetScanline0AndPitch (BYTE** scanline0, LONG* pitchOut)
{
    if (scanline0 == nullptr || pitchOut == nullptr)
        return E_POINTER;

    *scanline0 = topRow();
    *pitchOut = pitch;
    return S_OK;
}

// Only a top-down picture without row padding counts as contiguous; a bottom-up or padded one does
// not.
HRESULT PictureBuffer::IsContiguousFormat (BOOL* isContiguous)
{
    if (isContiguous == nullptr)
        return E_POINTER;

    *isContiguous = (pitch > 0 && static_cast<DWORD> (pitch) == rowBytes) ? 1 : 0;
    return S_OK;
}

// Reports the whole block, |pitch| times height, padding included.
HRESULT PictureBuffer::GetContiguousLength (DWORD* contiguousLength)
{
    if (contiguousLength == nullptr)
        return E_POINTER;

    *contiguousLength = static_cast<DWORD> (memory.size);
    return S_OK;
}

//==============================================================================
HRESULT Sample::GetSampleTime (LONGLONG* sampleTime)
{
    if (sampleTime == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);

    // The time stays unset until SetSampleTime, so a fresh sample reports no timestamp.
    if (! time.has_value())
        return MF_E_NO_SAMPLE_TIMESTAMP;

    *sampleTime = *time;
    return S_OK;
}

HRESULT Sample::SetSampleTime (LONGLONG sampleTime)
{
    const std::lock_guard<std::mutex> guard (lock);
    time = sampleTime;
    return S_OK;
}

HRESULT Sample::GetSampleDuration (LONGLONG* sampleDuration)
{
    if (sampleDuration == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);

    if (! duration.has_value())
        return MF_E_NO_SAMPLE_DURATION;

    *sampleDuration = *duration;
    return S_OK;
}

HRESULT Sample::SetSampleDuration (LONGLONG sampleDuration)
{
    const std::lock_guard<std::mutex> guard (lock);
    duration = sampleDuration;
    return S_OK;
}

HRESULT Sample::GetBufferCount (DWORD* bufferCount)
{
    if (bufferCount == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);
    *bufferCount = static_cast<DWORD> (buffers.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex (DWORD index, IMFMediaBuffer** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);

    if (index >= buffers.size())
        return E_INVALIDARG;

    // Hands out an added reference; the sample keeps its own.
    return copyTo (buffers[index], buffer);
}

HRESULT Sample::ConvertToContiguousBuffer (IMFMediaBuffer** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;

    *buffer = nullptr;
    const std::lock_guard<std::mutex> guard (lock);

    // A sample without buffers has nothing to join.
    if (buffers.empty())
        return E_UNEXPECTED;

    // A single buffer is handed out as it is, with no copy.
    if (buffers.size() == 1)
        return copyTo (buffers.front(), buffer);

    // Several buffers: join their valid bytes into one, which then replaces them.
    std::uint64_t total = 0;

    // Sums only the valid bytes of each buffer, in 64 bits so many buffers cannot wrap.
    for (auto& b : buffers)
    {
        DWORD current = 0;
        b->GetCurrentLength (&current);
        total += current;
    }

    if (total > 0xffffffffu)
        return E_OUTOFMEMORY;

    ComPtr<IMFMediaBuffer> joined;

    try
    {
        // The new buffer is cleared and starts with a current length of zero.
        joined.Attach (new MemoryBuffer (static_cast<DWORD> (total)));
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }

    BYTE* destination = nullptr;
    auto hr = joined->Lock (&destination, nullptr, nullptr);

    if (FAILED (hr))
        return hr;

    DWORD offset = 0;

    for (auto& b : buffers)
    {
        BYTE* source = nullptr;
        DWORD current = 0;
        hr = b->Lock (&source, nullptr, &current);

        // A buffer that cannot be locked stops the copy; the joined buffer is still unlocked below
        // and the sample keeps its buffers.
        if (FAILED (hr))
            break;

        std::memcpy (destination + offset, source, current);
        offset += current;
        b->Unlock();
    }

    joined->Unlock();

    if (FAILED (hr))
        return hr;

    // Buffers of 100 and 60 valid bytes give one of 160, which replaces both in the sample.
    joined->SetCurrentLength (offset);
    buffers.clear();
    buffers.push_back (joined);
    return copyTo (joined, buffer);
}

HRESULT Sample::AddBuffer (IMFMediaBuffer* buffer)
{
    if (buffer == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);
    // Storing the pointer in a ComPtr takes a reference of the sample's own.
    buffers.emplace_back (buffer);
    return S_OK;
}

HRESULT Sample::RemoveAllBuffers()
{
    const std::lock_guard<std::mutex> guard (lock);
    buffers.clear();
    return S_OK;
}

HRESULT Sample::GetTotalLength (DWORD* totalLength)
{
    if (totalLength == nullptr)
        return E_POINTER;

    const std::lock_guard<std::mutex> guard (lock);
    // The sum caps at the largest DWORD instead of wrapping.
    std::uint64_t total = 0;

    for (auto& b : buffers)
    {
        DWORD current = 0;
        b->GetCurrentLength (&current);
        total += current;
    }

    *totalLength = static_cast<DWORD> (std::min<std::uint64_t> (total, 0xffffffffu));
    return S_OK;
}

} // namespace mf

//==============================================================================
namespace
{
    // Nulls the slot first, so a failed allocation leaves no stale pointer behind.
    template <typename Object, typename Interface, typename... Args>
    HRESULT createObject (Interface** result, Args&&... args)
    {
        if (result == nullptr)
            return E_POINTER;

        *result = nullptr;

        try
        {
            *result = new Object (std::forward<Args> (args)...);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }

        return S_OK;
    }
}

// The initial size argument is ignored; the map grows as needed.
HRESULT MFCreateAttributes (IMFAttributes** attributes, UINT32)
{
    return createObject<mf::Attributes> (attributes);
}

HRESULT MFCreateMediaType (IMFMediaType** mediaType)
{
    return createObject<mf::MediaType> (mediaType);
}

HRESULT MFCreateSample (IMFSample** sample)
{
    return createObject<mf::Sample> (sample);
}

HRESULT MFCreateMemoryBuffer (DWORD maxLength, IMFMediaBuffer** buffer)
{
    return createObject<mf::MemoryBuffer> (buffer, maxLength);
}

} // namespace auralumen
