/*
 * Provides the GUID keys, enums, bit flags and result codes under the familiar Media Foundation
 * names, so code written against that API compiles against this layer unchanged. Every GUID comes
 * from makeMediaFoundationGuid, and a (family, index) pair picks out exactly one of them.
 * MFStartup compares its version argument with MF_VERSION and checks its flags against
 * MFSTARTUP_NOSOCKET, both defined here. MFStartup and MFShutdown report failures through the
 * result codes at the end of this header.
 */
#pragma once

#include "platform/com/ComSupport.h"

// Identifiers, flags and result codes of the Media Foundation stand-in. The GUIDs
// are opaque identifiers of our own: only their identity matters.
namespace auralumen
{

// Only the family and the index vary; the first field and the eight trailing bytes are the same
// for every GUID made here. Two results are therefore equal exactly when both arguments match, and
// a new key needs only an unused index within its family.
constexpr GUID makeMediaFoundationGuid (std::uint16_t family, std::uint16_t index) noexcept
{
    return { 0x4d466c6du, family, index, { 0xa7, 0x3c, 0x21, 0x5e, 0x08, 0x91, 0x6b, 0xd4 } };
}

namespace mf::guidfamily
{
    // Each family has its own index range, so one index can be reused across families. Attribute 1
    // (MF_MT_MAJOR_TYPE) and major type 1 (MFMediaType_Video) still differ because their family
    // fields differ.
    constexpr std::uint16_t attribute = 1;
    constexpr std::uint16_t majorType = 2;
    constexpr std::uint16_t subtype = 3;
}

//==============================================================================
// Attribute keys of media types
inline constexpr GUID MF_MT_MAJOR_TYPE = makeMediaFoundationGuid (mf::guidfamily::attribute, 1);
inline constexpr GUID MF_MT_SUBTYPE = makeMediaFoundationGuid (mf::guidfamily::attribute, 2);
// For example, a 1920 by 1080 frame is stored as (1920 << 32) | 1080; the reader takes the high 32
// bits as the width and the low 32 bits as the height.
inline constexpr GUID MF_MT_FRAME_SIZE = makeMediaFoundationGuid (mf::guidfamily::attribute, 3);      // UINT64 width << 32 | height
inline constexpr GUID MF_MT_FRAME_RATE = makeMediaFoundationGuid (mf::guidfamily::attribute, 4);      // UINT64 numerator << 32 | denominator
inline constexpr GUID MF_MT_PIXEL_ASPECT_RATIO = makeMediaFoundationGuid (mf::guidfamily::attribute, 5);
inline constexpr GUID MF_MT_INTERLACE_MODE = makeMediaFoundationGuid (mf::guidfamily::attribute, 6);   // UINT32 MFVideoInterlaceMode
// A negative stride has to be cast back to a signed 32-bit value after it is read. Reading it as
// UINT32 gives a very large positive number instead.
inline constexpr GUID MF_MT_DEFAULT_STRIDE = makeMediaFoundationGuid (mf::guidfamily::attribute, 7);   // UINT32 holding a signed stride
inline constexpr GUID MF_MT_AVG_BITRATE = makeMediaFoundationGuid (mf::guidfamily::attribute, 8);
inline constexpr GUID MF_MT_FIXED_SIZE_SAMPLES = makeMediaFoundationGuid (mf::guidfamily::attribute, 9);
inline constexpr GUID MF_MT_SAMPLE_SIZE = makeMediaFoundationGuid (mf::guidfamily::attribute, 10);
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT = makeMediaFoundationGuid (mf::guidfamily::attribute, 11);
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = makeMediaFoundationGuid (mf::guidfamily::attribute, 12);
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = makeMediaFoundationGuid (mf::guidfamily::attribute, 13);
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = makeMediaFoundationGuid (mf::guidfamily::attribute, 14);
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = makeMediaFoundationGuid (mf::guidfamily::attribute, 15);
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = makeMediaFoundationGuid (mf::guidfamily::attribute, 16);
inline constexpr GUID MF_MT_AAC_PAYLOAD_TYPE = makeMediaFoundationGuid (mf::guidfamily::attribute, 17);
inline constexpr GUID MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION = makeMediaFoundationGuid (mf::guidfamily::attribute, 18);

// Presentation attributes of a media source
inline constexpr GUID MF_PD_DURATION = makeMediaFoundationGuid (mf::guidfamily::attribute, 40);         // VT_UI8, 100-ns units

// Attributes of the source reader and the sink writer
inline constexpr GUID MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING = makeMediaFoundationGuid (mf::guidfamily::attribute, 60);
// These flags are keys in an attribute store, not bit masks, so each one is looked up on its own.
inline constexpr GUID MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS = makeMediaFoundationGuid (mf::guidfamily::attribute, 61);
inline constexpr GUID MF_SINK_WRITER_DISABLE_THROTTLING = makeMediaFoundationGuid (mf::guidfamily::attribute, 62);

// Encoder properties, passed as encoding parameters of SetInputMediaType
inline constexpr GUID CODECAPI_AVEncNumWorkerThreads = makeMediaFoundationGuid (mf::guidfamily::attribute, 80);   // UINT32, 0: the encoder's choice

// Major types
inline constexpr GUID MFMediaType_Video = makeMediaFoundationGuid (mf::guidfamily::majorType, 1);
inline constexpr GUID MFMediaType_Audio = makeMediaFoundationGuid (mf::guidfamily::majorType, 2);

// Subtypes
inline constexpr GUID MFVideoFormat_RGB32 = makeMediaFoundationGuid (mf::guidfamily::subtype, 1);     // blue, green, red, padding
inline constexpr GUID MFVideoFormat_ARGB32 = makeMediaFoundationGuid (mf::guidfamily::subtype, 2);    // blue, green, red, alpha
inline constexpr GUID MFVideoFormat_H264 = makeMediaFoundationGuid (mf::guidfamily::subtype, 3);
// Audio subtypes start at index 100, but the index only has to be unique within the subtype
// family; the ranges carry no meaning in the code.
inline constexpr GUID MFAudioFormat_PCM = makeMediaFoundationGuid (mf::guidfamily::subtype, 100);
inline constexpr GUID MFAudioFormat_AAC = makeMediaFoundationGuid (mf::guidfamily::subtype, 101);

// The compressed format of a stream that has no subtype of its own here.
inline constexpr GUID MFVideoFormat_Compressed = makeMediaFoundationGuid (mf::guidfamily::subtype, 50);

//==============================================================================
using QWORD = std::uint64_t;

// Files opened by MFCreateFile
enum MF_FILE_ACCESSMODE
{
    // READWRITE equals READ | WRITE (1 | 2 = 3), so either kind of access can be tested with a
    // bitwise AND.
    MF_ACCESSMODE_READ = 1,
    MF_ACCESSMODE_WRITE = 2,
    MF_ACCESSMODE_READWRITE = 3
};

enum MF_FILE_OPENMODE
{
    MF_OPENMODE_FAIL_IF_NOT_EXIST = 0,
    MF_OPENMODE_FAIL_IF_EXIST = 1,
    MF_OPENMODE_RESET_IF_EXIST = 2,
    MF_OPENMODE_APPEND_IF_EXIST = 3,
    MF_OPENMODE_DELETE_IF_EXIST = 4
};

enum MF_FILE_FLAGS
{
    MF_FILEFLAGS_NONE = 0
};

// Capabilities of a byte stream
constexpr DWORD MFBYTESTREAM_IS_READABLE = 0x1;
// Each capability is a separate bit, so they combine with OR. A stream that is readable and
// seekable but not writable reports 0x1 | 0x4 = 0x5.
constexpr DWORD MFBYTESTREAM_IS_WRITABLE = 0x2;
constexpr DWORD MFBYTESTREAM_IS_SEEKABLE = 0x4;

enum MFBYTESTREAM_SEEK_ORIGIN
{
    msoBegin = 0,
    msoCurrent = 1
};

//==============================================================================
enum MFVideoInterlaceMode : UINT32
{
    // The values have gaps: 1, 5 and 6 have no enumerator here. A switch over this type therefore
    // needs a default branch.
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7
};

// Start-up
constexpr ULONG MF_SDK_VERSION = 0x0002;
constexpr ULONG MF_API_VERSION = 0x0070;
// This evaluates to (0x0002 << 16) | 0x0070 = 0x00020070. MFStartup returns
// MF_E_BAD_STARTUP_VERSION for any other value, before it takes its lock.
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
// LITE and NOSOCKET share one bit and FULL is zero, so MFStartup accepts all three. Any other set
// bit makes it return E_INVALIDARG.
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;

// Stream indices of the source reader
constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
// ALL_STREAMS and ANY_STREAM share one value, and MEDIASOURCE shares a value with
// INVALID_STREAM_INDEX. A stream argument therefore means whatever the receiving call decides; its
// value alone cannot tell these names apart.
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

// Stream flags of ReadSample
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
// The flags occupy separate bits, so ReadSample can report several at once, for example
// ENDOFSTREAM | STREAMTICK = 0x102. Test each flag with AND rather than comparing for equality.
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;
constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x4;
constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x10;
constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x20;
constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x100;

// Control flags of ReadSample
constexpr DWORD MF_SOURCE_READER_CONTROLF_DRAIN = 0x1;

//==============================================================================
// Result codes (facility 0xD)
constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = makeHResult (0xC00D36B0u);
constexpr HRESULT MF_E_BUFFERTOOSMALL = makeHResult (0xC00D36B1u);
constexpr HRESULT MF_E_INVALIDREQUEST = makeHResult (0xC00D36B2u);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = makeHResult (0xC00D36B3u);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = makeHResult (0xC00D36B4u);
constexpr HRESULT MF_E_NOTACCEPTING = makeHResult (0xC00D36B5u);
constexpr HRESULT MF_E_NO_MORE_TYPES = makeHResult (0xC00D36B9u);
constexpr HRESULT MF_E_INVALIDTYPE = makeHResult (0xC00D36BDu);
constexpr HRESULT MF_E_INVALID_TIMESTAMP = makeHResult (0xC00D36C0u);
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = makeHResult (0xC00D36C4u);
constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = makeHResult (0xC00D36C5u);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = makeHResult (0xC00D36C8u);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = makeHResult (0xC00D36C9u);
constexpr HRESULT MF_E_INVALID_STREAM_DATA = makeHResult (0xC00D36CBu);
// MFStartup returns this when its version argument differs from MF_VERSION. MFShutdown returns
// MF_E_PLATFORM_NOT_INITIALIZED when the start count is already zero, so the count never goes
// below zero.
constexpr HRESULT MF_E_BAD_STARTUP_VERSION = makeHResult (0xC00D36E3u);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = makeHResult (0xC00D36E6u);
constexpr HRESULT MF_E_BYTESTREAM_NOT_SEEKABLE = makeHResult (0xC00D36EEu);
constexpr HRESULT MF_E_END_OF_STREAM = makeHResult (0xC00D3E84u);
constexpr HRESULT MF_E_SHUTDOWN = makeHResult (0xC00D3E85u);
constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = makeHResult (0xC00D5212u);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = makeHResult (0xC00D6D60u);

} // namespace auralumen
