#pragma once

#include "platform/mediafoundation/MediaFoundationTypes.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

// What the reader and the writer share of FFmpeg: owning handles, the mapping
// of FFmpeg's errors to result codes, paths and colour conversion settings.
namespace auralumen::mf
{

// Media Foundation's unit of time, as an FFmpeg time base.
inline constexpr AVRational hundredNanoseconds { 1, 10000000 };

// A failing FFmpeg call as a failing result: file-system errors as their Win32
// codes, stream and codec errors as Media Foundation codes, the rest E_FAIL.
HRESULT hresultFromAVError (int error) noexcept;

// The local file named by a path or a file:// URL, as FFmpeg's "file:" URL, so
// that no other protocol is ever chosen from the name. Empty when unusable.
std::string fileUrlForFFmpeg (LPCWSTR pathOrUrl);

// The file name part of that URL (without "file:").
std::string localPathOf (const std::string& fileUrl);

struct CodecContextDeleter { void operator() (AVCodecContext* c) const noexcept { avcodec_free_context (&c); } };
struct FrameDeleter        { void operator() (AVFrame* f) const noexcept { av_frame_free (&f); } };
struct PacketDeleter       { void operator() (AVPacket* p) const noexcept { av_packet_free (&p); } };
struct ScalerDeleter       { void operator() (SwsContext* s) const noexcept { sws_freeContext (s); } };
struct InputDeleter        { void operator() (AVFormatContext* f) const noexcept { avformat_close_input (&f); } };

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// The YUV matrix of a picture: its own tag, else BT.709 for HD sizes and BT.601
// below, as players assume for untagged video.
AVColorSpace effectiveColourSpace (AVColorSpace tagged, int width, int height) noexcept;

// The swscale coefficient table of a matrix.
int swscaleColourSpace (AVColorSpace space) noexcept;

} // namespace auralumen::mf
