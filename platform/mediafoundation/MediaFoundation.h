#pragma once

#include "platform/com/ComInitialisation.h"
#include "platform/com/ComPtr.h"
#include "platform/mediafoundation/MediaFoundationInterfaces.h"

// Media Foundation's start-up, object creation and reader/writer entry points,
// over FFmpeg's libraries.
namespace auralumen
{

// Process-wide and counted: each successful MFStartup needs one MFShutdown.
// The reader and writer can only be created while at least one start-up holds.
HRESULT MFStartup (ULONG version, DWORD flags = MFSTARTUP_FULL);
HRESULT MFShutdown();

HRESULT MFCreateAttributes (IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType (IMFMediaType** mediaType);
HRESULT MFCreateSample (IMFSample** sample);
HRESULT MFCreateMemoryBuffer (DWORD maxLength, IMFMediaBuffer** buffer);

// Opens a local media file. Attributes (optional): MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING
// lets the reader convert decoded pictures to RGB32.
HRESULT MFCreateSourceReaderFromURL (LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** sourceReader);

// Opens a local file as a byte stream. With MF_OPENMODE_FAIL_IF_EXIST the file is
// created, atomically, only if nothing at all is at its path (not even a link):
// HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS) otherwise. No flags are supported.
HRESULT MFCreateFile (MF_FILE_ACCESSMODE accessMode, MF_FILE_OPENMODE openMode, MF_FILE_FLAGS flags,
                      LPCWSTR fileUrl, IMFByteStream** byteStream);

// Without a byte stream, creates the output file now, replacing one that is there;
// with one, writes into it (a writable, seekable file from MFCreateFile, which must be
// the file that the URL names: the index is moved to the front through the URL). The
// container follows from the URL's extension (".mp4", ".m4v", ".m4a"). Attributes
// (optional): MF_SINK_WRITER_DISABLE_THROTTLING and MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS
// are accepted; the writer always encodes in software, on threads of its own. WriteSample
// checks and queues a sample; once a few pictures wait, it waits for room (throttling or
// not, so that memory stays bounded). The video stream's encoding parameters may hold
// CODECAPI_AVEncNumWorkerThreads.
HRESULT MFCreateSinkWriterFromURL (LPCWSTR outputUrl, IMFByteStream* byteStream,
                                   IMFAttributes* attributes, IMFSinkWriter** sinkWriter);

//==============================================================================
constexpr UINT64 Pack2UINT32AsUINT64 (UINT32 high, UINT32 low) noexcept
{
    return (static_cast<UINT64> (high) << 32) | low;
}

constexpr void Unpack2UINT32AsUINT64 (UINT64 packed, UINT32* high, UINT32* low) noexcept
{
    *high = static_cast<UINT32> (packed >> 32);
    *low = static_cast<UINT32> (packed);
}

inline HRESULT MFSetAttributeSize (IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height)
{
    return attributes->SetUINT64 (key, Pack2UINT32AsUINT64 (width, height));
}

inline HRESULT MFGetAttributeSize (IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height)
{
    UINT64 packed = 0;
    const auto hr = attributes->GetUINT64 (key, &packed);

    if (SUCCEEDED (hr))
        Unpack2UINT32AsUINT64 (packed, width, height);

    return hr;
}

inline HRESULT MFSetAttributeRatio (IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator)
{
    return attributes->SetUINT64 (key, Pack2UINT32AsUINT64 (numerator, denominator));
}

inline HRESULT MFGetAttributeRatio (IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator)
{
    return MFGetAttributeSize (attributes, key, numerator, denominator);
}

} // namespace auralumen
