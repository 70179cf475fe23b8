#pragma once

#include "platform/mediafoundation/MediaFoundation.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// The plain Media Foundation objects (attribute stores, media types, samples and
// memory buffers) that the creation functions hand out and the reader and the
// writer use. Not for callers outside this folder.
namespace auralumen::mf
{

// True while at least one MFStartup holds.
bool isStarted() noexcept;

// Hands out a new reference through a raw slot.
template <typename T>
HRESULT copyTo (const ComPtr<T>& object, T** slot) noexcept
{
    if (slot == nullptr)
        return E_POINTER;

    *slot = object.Get();

    if (*slot != nullptr)
        (*slot)->AddRef();

    return S_OK;
}

//==============================================================================
class AttributeValues
{
public:
    using Value = std::variant<UINT32, UINT64, double, GUID>;

    HRESULT get (REFGUID key, Value& value) const;
    void set (REFGUID key, const Value& value);
    HRESULT remove (REFGUID key);
    void clear();
    UINT32 count() const;
    std::vector<std::pair<GUID, Value>> snapshot() const;

    template <typename T>
    HRESULT getAs (REFGUID key, T* result) const
    {
        if (result == nullptr)
            return E_POINTER;

        Value value;
        const auto hr = get (key, value);

        if (FAILED (hr))
            return hr;

        if (const auto* typed = std::get_if<T> (&value))
        {
            *result = *typed;
            return S_OK;
        }

        return MF_E_INVALIDTYPE;
    }

private:
    mutable std::mutex lock;
    std::map<GUID, Value, GuidLess> values;
};

// The IMFAttributes methods of an interface that extends IMFAttributes.
template <typename Interface>
class AttributesObject : public QueryableComObject<Interface>
{
public:
    HRESULT GetItem (REFGUID key, PROPVARIANT* result) override
    {
        if (result == nullptr)
            return E_POINTER;

        AttributeValues::Value value;
        const auto hr = values.get (key, value);

        if (FAILED (hr))
            return hr;

        PROPVARIANT item;

        if (const auto* u32 = std::get_if<UINT32> (&value))      { item.vt = VT_UI4; item.ulVal = *u32; }
        else if (const auto* u64 = std::get_if<UINT64> (&value)) { item.vt = VT_UI8; item.uhVal.QuadPart = *u64; }
        else if (const auto* dbl = std::get_if<double> (&value)) { item.vt = VT_R8; item.dblVal = *dbl; }
        else return MF_E_INVALIDTYPE;

        *result = item;
        return S_OK;
    }

    HRESULT GetUINT32 (REFGUID key, UINT32* value) override { return values.getAs (key, value); }
    HRESULT GetUINT64 (REFGUID key, UINT64* value) override { return values.getAs (key, value); }
    HRESULT GetDouble (REFGUID key, double* value) override { return values.getAs (key, value); }
    HRESULT GetGUID (REFGUID key, GUID* value) override     { return values.getAs (key, value); }

    HRESULT SetUINT32 (REFGUID key, UINT32 value) override  { values.set (key, value); return S_OK; }
    HRESULT SetUINT64 (REFGUID key, UINT64 value) override  { values.set (key, value); return S_OK; }
    HRESULT SetDouble (REFGUID key, double value) override  { values.set (key, value); return S_OK; }
    HRESULT SetGUID (REFGUID key, REFGUID value) override   { values.set (key, value); return S_OK; }

    HRESULT DeleteItem (REFGUID key) override { return values.remove (key); }
    HRESULT DeleteAllItems() override         { values.clear(); return S_OK; }

    HRESULT GetCount (UINT32* itemCount) override
    {
        if (itemCount == nullptr)
            return E_POINTER;

        *itemCount = values.count();
        return S_OK;
    }

    HRESULT CopyAllItems (IMFAttributes* destination) override
    {
        if (destination == nullptr)
            return E_POINTER;

        for (const auto& [key, value] : values.snapshot())
        {
            HRESULT hr = S_OK;

            if (const auto* u32 = std::get_if<UINT32> (&value))      hr = destination->SetUINT32 (key, *u32);
            else if (const auto* u64 = std::get_if<UINT64> (&value)) hr = destination->SetUINT64 (key, *u64);
            else if (const auto* dbl = std::get_if<double> (&value)) hr = destination->SetDouble (key, *dbl);
            else if (const auto* guid = std::get_if<GUID> (&value))  hr = destination->SetGUID (key, *guid);

            if (FAILED (hr))
                return hr;
        }

        return S_OK;
    }

protected:
    AttributeValues values;
};

class Attributes final : public AttributesObject<IMFAttributes>
{
};

class MediaType final : public AttributesObject<IMFMediaType>
{
public:
    HRESULT GetMajorType (GUID* majorType) override { return GetGUID (MF_MT_MAJOR_TYPE, majorType); }
};

//==============================================================================
// Memory aligned for the SIMD paths of the pixel converters.
struct AlignedMemory
{
    static constexpr std::size_t alignment = 64;

    explicit AlignedMemory (std::size_t size, bool cleared);
    ~AlignedMemory();

    AlignedMemory (const AlignedMemory&) = delete;
    AlignedMemory& operator= (const AlignedMemory&) = delete;

    BYTE* data = nullptr;
    std::size_t size = 0;
};

// The lock count shared by both buffer kinds: a buffer is locked either through
// Lock or through Lock2D, never both at once.
class BufferLock
{
public:
    enum class Mode { none, contiguous, picture };

    HRESULT lock (Mode mode);
    HRESULT unlock (Mode mode);

private:
    std::mutex mutex;
    Mode currentMode = Mode::none;
    int count = 0;
};

// The IMFMediaBuffer side of both buffer kinds: one block of memory with a current
// length, locked contiguously as it lies in memory.
template <typename... ExtraInterfaces>
class LinearBuffer : public QueryableComObject<IMFMediaBuffer, ExtraInterfaces...>
{
public:
    HRESULT Lock (BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override
    {
        if (buffer == nullptr)
            return E_POINTER;

        const auto hr = bufferLock.lock (BufferLock::Mode::contiguous);

        if (FAILED (hr))
            return hr;

        *buffer = memory.data;

        if (maxLength != nullptr)
            *maxLength = static_cast<DWORD> (memory.size);

        if (currentLength != nullptr)
            *currentLength = length.load();

        return S_OK;
    }

    HRESULT Unlock() override
    {
        return bufferLock.unlock (BufferLock::Mode::contiguous);
    }

    HRESULT GetCurrentLength (DWORD* currentLength) override
    {
        if (currentLength == nullptr)
            return E_POINTER;

        *currentLength = length.load();
        return S_OK;
    }

    HRESULT SetCurrentLength (DWORD currentLength) override
    {
        if (currentLength > memory.size)
            return E_INVALIDARG;

        length = currentLength;
        return S_OK;
    }

    HRESULT GetMaxLength (DWORD* maxLength) override
    {
        if (maxLength == nullptr)
            return E_POINTER;

        *maxLength = static_cast<DWORD> (memory.size);
        return S_OK;
    }

protected:
    LinearBuffer (std::size_t size, bool cleared, bool full)
        : memory (size, cleared), length (full ? static_cast<DWORD> (memory.size) : 0)
    {
    }

    AlignedMemory memory;
    std::atomic<DWORD> length;
    BufferLock bufferLock;
};

class MemoryBuffer final : public LinearBuffer<>
{
public:
    explicit MemoryBuffer (DWORD maxLength) : LinearBuffer (maxLength, true, false) {}
};

// One decoded picture: height rows of |pitch| bytes, top row first when the
// pitch is positive, last when it is negative (bottom-up). Its contiguous view is
// the memory as it lies: with a negative pitch the bottom row comes first.
class PictureBuffer final : public LinearBuffer<IMF2DBuffer>
{
public:
    PictureBuffer (DWORD rowBytes, DWORD height, LONG pitch);

    // The top row and the pitch, for the producer that fills the picture.
    BYTE* topRow() const noexcept;
    LONG getPitch() const noexcept { return pitch; }

    HRESULT Lock2D (BYTE** scanline0, LONG* pitchOut) override;
    HRESULT Unlock2D() override;
    HRESULT GetScanline0AndPitch (BYTE** scanline0, LONG* pitchOut) override;
    HRESULT IsContiguousFormat (BOOL* isContiguous) override;
    HRESULT GetContiguousLength (DWORD* length) override;

private:
    const DWORD rowBytes;
    const DWORD height;
    const LONG pitch;
};

//==============================================================================
class Sample final : public AttributesObject<IMFSample>
{
public:
    HRESULT GetSampleTime (LONGLONG* sampleTime) override;
    HRESULT SetSampleTime (LONGLONG sampleTime) override;
    HRESULT GetSampleDuration (LONGLONG* sampleDuration) override;
    HRESULT SetSampleDuration (LONGLONG sampleDuration) override;
    HRESULT GetBufferCount (DWORD* bufferCount) override;
    HRESULT GetBufferByIndex (DWORD index, IMFMediaBuffer** buffer) override;
    HRESULT ConvertToContiguousBuffer (IMFMediaBuffer** buffer) override;
    HRESULT AddBuffer (IMFMediaBuffer* buffer) override;
    HRESULT RemoveAllBuffers() override;
    HRESULT GetTotalLength (DWORD* totalLength) override;

private:
    std::mutex lock;
    std::optional<LONGLONG> time, duration;
    std::vector<ComPtr<IMFMediaBuffer>> buffers;
};

} // namespace auralumen::mf
