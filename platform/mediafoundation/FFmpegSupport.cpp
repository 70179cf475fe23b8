#include "platform/mediafoundation/FFmpegSupport.h"

#include <juce_core/juce_core.h>

#include <cerrno>

namespace auralumen::mf
{

HRESULT hresultFromAVError (int error) noexcept
{
    // Any non-negative FFmpeg result, such as a byte count or a stream index, counts as success.
    if (error >= 0)
        return S_OK;

    // Only exact matches are mapped, so any other negative code falls to E_FAIL.
    switch (error)
    {
        case AVERROR (ENOENT):          return HRESULT_FROM_WIN32 (ERROR_FILE_NOT_FOUND);
        case AVERROR (ENOTDIR):         return HRESULT_FROM_WIN32 (ERROR_PATH_NOT_FOUND);
        case AVERROR (EACCES):
        case AVERROR (EPERM):
        case AVERROR (EROFS):
        case AVERROR (EISDIR):          return E_ACCESSDENIED;
        case AVERROR (ENOMEM):          return E_OUTOFMEMORY;
        case AVERROR (ENOSPC):          return HRESULT_FROM_WIN32 (ERROR_DISK_FULL);
        case AVERROR (EFBIG):           return HRESULT_FROM_WIN32 (ERROR_FILE_TOO_LARGE);
        case AVERROR (EIO):             return HRESULT_FROM_WIN32 (ERROR_GEN_FAILURE);
        case AVERROR (EINVAL):          return E_INVALIDARG;
        case AVERROR_INVALIDDATA:       return MF_E_INVALID_STREAM_DATA;
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_MUXER_NOT_FOUND:   return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_ENCODER_NOT_FOUND: return MF_E_TOPO_CODEC_NOT_FOUND;
        case AVERROR_EOF:               return MF_E_END_OF_STREAM;
        case AVERROR_EXIT:              return E_ABORT;
        default:                        return E_FAIL;
    }
}

std::string fileUrlForFFmpeg (LPCWSTR pathOrUrl)
{
    if (pathOrUrl == nullptr)
        return {};

    juce::String path (pathOrUrl);

    if (path.startsWithIgnoreCase ("file://"))
        path = juce::URL (path).getLocalFile().getFullPathName();

    // An empty input, or a URL with no local path, gives an empty result; MFCreateFile turns that
    // into E_INVALIDARG.
    if (path.isEmpty())
        return {};

    return "file:" + path.toStdString();
}

std::string localPathOf (const std::string& fileUrl)
{
    // rfind at position 0 only tests for the prefix at the start, and 5 is the length of "file:";
    // a string without the prefix comes back unchanged.
    return fileUrl.rfind ("file:", 0) == 0 ? fileUrl.substr (5) : fileUrl;
}

AVColorSpace effectiveColourSpace (AVColorSpace tagged, int width, int height) noexcept
{
    switch (tagged)
    {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return tagged;

        // Unlisted tags fall back by size: 1920x1080 and 1280x720 give BT.709, while 720x576 and
        // 720x480 give SMPTE 170M.
        default:
            return (width >= 1280 || height > 576) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
}

int swscaleColourSpace (AVColorSpace space) noexcept
{
    switch (space)
    {
        case AVCOL_SPC_BT709:      return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:        return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:  return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:  return SWS_CS_BT2020;
        // BT.470BG and SMPTE 170M both land on this BT.601 table.
        default:                   return SWS_CS_ITU601;
    }
}

} // namespace auralumen::mf
