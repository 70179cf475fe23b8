#pragma once

#include "platform/com/ComSupport.h"
#include "platform/com/PropVariant.h"
#include "platform/mediafoundation/MediaFoundationTypes.h"

namespace auralumen
{

namespace mf
{
    constexpr std::uint16_t interfaceFamily = 0x4d46;
}

//==============================================================================
// A thread-safe store of values keyed by GUID. A value has one of four kinds:
// UINT32, UINT64, double or GUID; reading it as another kind fails with
// MF_E_INVALIDTYPE, reading a missing key with MF_E_ATTRIBUTENOTFOUND.
inline constexpr IID IID_IMFAttributes = makeInterfaceId (mf::interfaceFamily, 1);

struct IMFAttributes : IUnknown
{
    static REFIID iid() noexcept { return IID_IMFAttributes; }
    using ParentInterface = IUnknown;

    // VT_UI4, VT_UI8, VT_R8, or for a GUID value MF_E_INVALIDTYPE.
    virtual HRESULT GetItem (REFGUID key, PROPVARIANT* value) = 0;

    virtual HRESULT GetUINT32 (REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64 (REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetDouble (REFGUID key, double* value) = 0;
    virtual HRESULT GetGUID (REFGUID key, GUID* value) = 0;

    virtual HRESULT SetUINT32 (REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64 (REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetDouble (REFGUID key, double value) = 0;
    virtual HRESULT SetGUID (REFGUID key, REFGUID value) = 0;

    virtual HRESULT DeleteItem (REFGUID key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT GetCount (UINT32* count) = 0;

    // Copies every value into another store (existing keys are overwritten).
    virtual HRESULT CopyAllItems (IMFAttributes* destination) = 0;
};

//==============================================================================
inline constexpr IID IID_IMFMediaType = makeInterfaceId (mf::interfaceFamily, 2);

struct IMFMediaType : IMFAttributes
{
    static REFIID iid() noexcept { return IID_IMFMediaType; }
    using ParentInterface = IMFAttributes;

    virtual HRESULT GetMajorType (GUID* majorType) = 0;
};

//==============================================================================
// A block of memory. Lock may be nested and must be balanced by Unlock; the
// address stays valid until the matching Unlock.
inline constexpr IID IID_IMFMediaBuffer = makeInterfaceId (mf::interfaceFamily, 3);

struct IMFMediaBuffer : IUnknown
{
    static REFIID iid() noexcept { return IID_IMFMediaBuffer; }
    using ParentInterface = IUnknown;

    virtual HRESULT Lock (BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength (DWORD* currentLength) = 0;
    virtual HRESULT SetCurrentLength (DWORD currentLength) = 0;
    virtual HRESULT GetMaxLength (DWORD* maxLength) = 0;
};

//==============================================================================
// The picture view of a video buffer: the top row's address and the signed
// distance between rows (negative when the rows lie bottom-up in memory).
inline constexpr IID IID_IMF2DBuffer = makeInterfaceId (mf::interfaceFamily, 4);

struct IMF2DBuffer : IUnknown
{
    static REFIID iid() noexcept { return IID_IMF2DBuffer; }
    using ParentInterface = IUnknown;

    virtual HRESULT Lock2D (BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT Unlock2D() = 0;
    virtual HRESULT GetScanline0AndPitch (BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT IsContiguousFormat (BOOL* isContiguous) = 0;
    virtual HRESULT GetContiguousLength (DWORD* length) = 0;
};

//==============================================================================
inline constexpr IID IID_IMFSample = makeInterfaceId (mf::interfaceFamily, 5);

struct IMFSample : IMFAttributes
{
    static REFIID iid() noexcept { return IID_IMFSample; }
    using ParentInterface = IMFAttributes;

    virtual HRESULT GetSampleTime (LONGLONG* sampleTime) = 0;       // 100-ns units
    virtual HRESULT SetSampleTime (LONGLONG sampleTime) = 0;
    virtual HRESULT GetSampleDuration (LONGLONG* sampleDuration) = 0;
    virtual HRESULT SetSampleDuration (LONGLONG sampleDuration) = 0;
    virtual HRESULT GetBufferCount (DWORD* bufferCount) = 0;
    virtual HRESULT GetBufferByIndex (DWORD index, IMFMediaBuffer** buffer) = 0;
    virtual HRESULT ConvertToContiguousBuffer (IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer (IMFMediaBuffer* buffer) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength (DWORD* totalLength) = 0;
};

//==============================================================================
// A file opened by MFCreateFile, read and written synchronously at its current
// position. After Close every call fails with MF_E_SHUTDOWN.
inline constexpr IID IID_IMFByteStream = makeInterfaceId (mf::interfaceFamily, 6);

struct IMFByteStream : IUnknown
{
    static REFIID iid() noexcept { return IID_IMFByteStream; }
    using ParentInterface = IUnknown;

    // MFBYTESTREAM_IS_READABLE, _IS_WRITABLE and _IS_SEEKABLE, as the file was opened.
    virtual HRESULT GetCapabilities (DWORD* capabilities) = 0;
    virtual HRESULT GetLength (QWORD* length) = 0;
    virtual HRESULT GetCurrentPosition (QWORD* position) = 0;
    virtual HRESULT SetCurrentPosition (QWORD position) = 0;

    // Reads up to count bytes; fewer only at the end of the file.
    virtual HRESULT Read (BYTE* buffer, ULONG count, ULONG* bytesRead) = 0;
    virtual HRESULT Write (const BYTE* buffer, ULONG count, ULONG* bytesWritten) = 0;
    virtual HRESULT Seek (MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags, QWORD* position) = 0;
    virtual HRESULT Close() = 0;
};

//==============================================================================
// Reads a media file and decodes its first video stream, synchronously.
inline constexpr IID IID_IMFSourceReader = makeInterfaceId (mf::interfaceFamily, 7);

struct IMFSourceReader : IUnknown
{
    static REFIID iid() noexcept { return IID_IMFSourceReader; }
    using ParentInterface = IUnknown;

    virtual HRESULT GetStreamSelection (DWORD streamIndex, BOOL* selected) = 0;
    virtual HRESULT SetStreamSelection (DWORD streamIndex, BOOL selected) = 0;
    virtual HRESULT GetNativeMediaType (DWORD streamIndex, DWORD mediaTypeIndex, IMFMediaType** mediaType) = 0;
    virtual HRESULT GetCurrentMediaType (DWORD streamIndex, IMFMediaType** mediaType) = 0;
    virtual HRESULT SetCurrentMediaType (DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) = 0;

    // timeFormat GUID_NULL: the position is a VT_I8 in 100-ns units. Reading
    // goes on from the key frame at or before the position.
    virtual HRESULT SetCurrentPosition (REFGUID timeFormat, const PROPVARIANT& position) = 0;

    virtual HRESULT ReadSample (DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex,
                                DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) = 0;

    virtual HRESULT Flush (DWORD streamIndex) = 0;
    virtual HRESULT GetPresentationAttribute (DWORD streamIndex, REFGUID attribute, PROPVARIANT* value) = 0;
};

//==============================================================================
// Encodes samples into a media file, synchronously.
inline constexpr IID IID_IMFSinkWriter = makeInterfaceId (mf::interfaceFamily, 8);

struct IMFSinkWriter : IUnknown
{
    static REFIID iid() noexcept { return IID_IMFSinkWriter; }
    using ParentInterface = IUnknown;

    virtual HRESULT AddStream (IMFMediaType* targetMediaType, DWORD* streamIndex) = 0;
    virtual HRESULT SetInputMediaType (DWORD streamIndex, IMFMediaType* inputMediaType, IMFAttributes* encodingParameters) = 0;
    virtual HRESULT BeginWriting() = 0;
    virtual HRESULT WriteSample (DWORD streamIndex, IMFSample* sample) = 0;
    virtual HRESULT Finalize() = 0;
};

} // namespace auralumen
