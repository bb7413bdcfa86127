/*
 * Produces a thumbnail from a video's first decodable frame, or a null image when built without
 * FFmpeg. firstVideoFrame puts a Source behind a custom libavformat I/O context through readPacket
 * and seekTo, so every byte the demuxer sees comes from the caller's RangeReader and counts
 * against the byte, time and stop limits that Source::ended checks; interrupted gives libavformat
 * the same check. The best video stream is opened with a single-threaded, size-bounded decoder,
 * packets are fed until one frame comes out, and toImage converts it to RGB32, fitted to the box
 * and turned by quarterTurn. Each library object is held by a unique_ptr with a matching deleter,
 * so every early return frees what was made.
 */
#include "ui/VideoFrames.h"

#ifndef CORVELLO_VIDEO_FRAMES

namespace corvello::ui {

// Used when CORVELLO_VIDEO_FRAMES is not defined, so callers can test for decoding before asking
// for frames.
bool videoFramesAvailable() { return false; }

// Without the libraries every request yields a null QImage, the same result the real version gives
// for a file with no frame.
QImage firstVideoFrame(const RangeReader&, std::uint64_t, QSize, const VideoFrameLimits&) { return {}; }

}  // namespace corvello::ui

#else

#include <QDeadlineTimer>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace corvello::ui {

namespace {

// The containers opened (libavformat's names): MP4 and QuickTime with their kin, Matroska and
// WebM, AVI, Flash video, MPEG program and transport streams, Windows Media.
constexpr const char* kContainers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpeg,mpegts,asf";

// The video codecs decoded: those cameras, phones and common tools write.
bool decodedHere(AVCodecID id) {
    // Checked against the decoder libavformat picked for the best stream; any codec not listed
    // makes firstVideoFrame give up before a decoder is opened.
    switch (id) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_AV1:
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_H263:
        case AV_CODEC_ID_H263P:
        case AV_CODEC_ID_FLV1:
        case AV_CODEC_ID_MJPEG:
        case AV_CODEC_ID_MSMPEG4V2:
        case AV_CODEC_ID_MSMPEG4V3:
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
        case AV_CODEC_ID_WMV3:
        case AV_CODEC_ID_VC1:
        case AV_CODEC_ID_THEORA:
        case AV_CODEC_ID_DVVIDEO:
        case AV_CODEC_ID_RAWVIDEO:
            return true;
        default:
            return false;
    }
}

// The largest picture decoded (pixels), and the largest block the libraries may ask for.
constexpr std::int64_t kMaxPixels = 8192LL * 8192;
// Passed to av_max_alloc in quietLibraries, so any single allocation the libraries attempt above
// 256 MiB fails instead of being made.
constexpr std::size_t kMaxAllocation = 256u * 1024 * 1024;
// Size of the buffer the AVIOContext reads through; readPacket is asked for at most this many
// bytes per call.
constexpr int kIoBuffer = 64 * 1024;
// Packets read in search of the first frame, at most.
constexpr int kMaxPackets = 2000;

// What the libraries read through: the file, where they are in it, and the limits.
struct Source {
    const RangeReader* read = nullptr;
    std::uint64_t size = 0;
    // Where the next readPacket reads; only readPacket and seekTo move it.
    std::uint64_t position = 0;
    // Only grows, whatever the seeks do, so jumping back and forth across a file still uses up
    // maxBytes.
    std::uint64_t bytesRead = 0;
    std::uint64_t maxBytes = 0;
    QDeadlineTimer deadline;
    const std::atomic<bool>* stop = nullptr;
    // Checked by readPacket, by interrupted and by the packet loop, so a deadline or a stop
    // request ends the work at whichever of them runs next.
    bool ended() const { return deadline.hasExpired() || (stop != nullptr && stop->load()); }
};

int readPacket(void* opaque, std::uint8_t* buffer, int length) {
    auto* s = static_cast<Source*>(opaque);
    // Every exhausted condition reports AVERROR_EOF rather than an error code, so the demuxer
    // treats a limit as the file's end.
    if (length <= 0 || s->ended() || s->bytesRead >= s->maxBytes || s->position >= s->size) return AVERROR_EOF;
    // Example: length 65536 with 10000 bytes left in the file and 40000 left of maxBytes reads
    // 10000.
    const std::uint64_t want =
        std::min({static_cast<std::uint64_t>(length), s->size - s->position, s->maxBytes - s->bytesRead});
    const std::size_t got = (*s->read)(s->position, std::span<std::uint8_t>(buffer, static_cast<std::size_t>(want)));
    if (got == 0) return AVERROR_EOF;
    // Clamps a reader that reports more than it was asked for, so position and bytesRead never run
    // ahead of what was filled.
    const std::size_t n = std::min<std::size_t>(got, static_cast<std::size_t>(want));
    s->position += n;
    s->bytesRead += n;
    return static_cast<int>(n);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    // AVSEEK_FORCE only asks that a seek happen even when costly; every seek here is just a change
    // of position, so the flag is dropped before whence is compared.
    whence &= ~AVSEEK_FORCE;
    // libavformat asks for the size this way; answering lets containers that keep their index at
    // the end find it.
    if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(s->size);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(s->position);
    else if (whence == SEEK_END)
        base = static_cast<std::int64_t>(s->size);
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    // Guards base + offset against signed overflow; a negative offset cannot overflow since base
    // is never negative.
    if ((offset > 0 && base > INT64_MAX - offset)) return AVERROR(EINVAL);
    const std::int64_t to = base + offset;
    // The file's end itself is allowed (to == size), where the next read gives AVERROR_EOF;
    // anything before 0 or past the end is refused.
    if (to < 0 || static_cast<std::uint64_t>(to) > s->size) return AVERROR(EINVAL);
    s->position = static_cast<std::uint64_t>(to);
    return to;
}

// Installed as the format context's interrupt callback: a nonzero return makes blocking
// libavformat calls such as avformat_find_stream_info give up early.
int interrupted(void* opaque) { return static_cast<Source*>(opaque)->ended() ? 1 : 0; }

struct IoFree {
    // The buffer is freed through io->buffer rather than the pointer first allocated, since the
    // I/O context may have replaced it; then the context itself goes.
    void operator()(AVIOContext* io) const {
        if (io == nullptr) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatFree {
    // With AVFMT_FLAG_CUSTOM_IO set, avformat_close_input leaves pb alone, which is why IoFree
    // frees it separately.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The turn the video asks for, in degrees clockwise (0, 90, 180 or 270).
int quarterTurn(const AVStream* stream) {
    // Containers such as a phone's MP4 can attach a display matrix; without one the frame is shown
    // as stored.
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) return 0;
    // av_display_rotation_get gives a counterclockwise angle, hence the minus. Example: it returns
    // 90, angle is -90, and lround(-1) * 90 gives -90, which the wrap below makes 270.
    const double angle = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
    if (!std::isfinite(angle)) return 0;
    const int turn = static_cast<int>(std::lround(angle / 90.0)) * 90;
    // Wraps negatives and whole turns into 0..270; 450 becomes 90 and -90 becomes 270.
    return ((turn % 360) + 360) % 360;
}

// The frame scaled to fit (its pixels' shape kept as the video shows them), turned as asked.
QImage toImage(const AVFrame* frame, AVRational pixelShape, int turn, QSize fit) {
    const int w = frame->width, h = frame->height;
    // The frame's size comes from the stream, so a zero or over-large picture gives a null image
    // here too.
    if (w <= 0 || h <= 0 || static_cast<std::int64_t>(w) * h > kMaxPixels) return {};
    QSize shown(w, h);
    // A non-square pixel shape changes the width only. Example: 720×480 with sample aspect 32/27
    // shows 853 wide; the clamp holds a corrupt ratio between 1 and 16 times the stored width.
    if (pixelShape.num > 0 && pixelShape.den > 0 && pixelShape.num != pixelShape.den)
        shown.setWidth(std::clamp(static_cast<int>(std::lround(static_cast<double>(w) * pixelShape.num / pixelShape.den)), 1, 16 * w));
    // The turn comes after the scaling: a quarter turn fits the other way round first.
    const QSize box = turn == 90 || turn == 270 ? fit.transposed() : fit;
    QSize target = shown;
    // Only shrinks: a picture already inside the box keeps its size. Example: 853×480 with fit
    // 160×120 and a 90° turn scales into 120×160 to about 120×67, which after the turn is about
    // 67×120 and fits.
    if (shown.width() > box.width() || shown.height() > box.height()) target = shown.scaled(box, Qt::KeepAspectRatio);
    // Keeps a scaled side from rounding to 0, which sws_getContext would refuse.
    target = target.expandedTo(QSize(1, 1));
    // SWS_AREA averages source pixels, which suits shrinking; the output goes straight into the
    // QImage's bits as RGB32.
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), target.width(),
                                                                  target.height(), AV_PIX_FMT_RGB32, SWS_AREA, nullptr, nullptr,
                                                                  nullptr));
    if (!scaler) return {};
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull()) return {};
    std::uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    // sws_scale returns the number of output rows written; anything short of the full height
    // counts as failure rather than a partly drawn picture.
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides) != target.height()) return {};
    if (turn != 0) image = image.transformed(QTransform().rotate(turn));
    return image;
}

// Process-wide settings, made once by whichever thread asks first.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Damaged files are the rule here: the libraries' complaints are of no use on stderr.
        av_log_set_level(AV_LOG_QUIET);
        // The cap is global, so it holds for every use of these libraries in the process, not only
        // this file's.
        av_max_alloc(kMaxAllocation);
    });
}

}  // namespace

bool videoFramesAvailable() { return true; }

QImage firstVideoFrame(const RangeReader& read, std::uint64_t size, QSize fit, const VideoFrameLimits& limits) {
    // An empty reader, an empty file or an empty box cannot give a thumbnail, so no library is
    // touched.
    if (!read || size == 0 || fit.isEmpty()) return {};
    quietLibraries();
    Source source;
    source.read = &read;
    source.size = size;
    source.maxBytes = limits.maxBytes;
    // The deadline starts now and covers probing, stream analysis and decoding together.
    source.deadline = QDeadlineTimer(limits.maxMillis);
    source.stop = limits.stop;

    // The I/O buffer comes from av_malloc because libavformat may free or replace it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) return {};
    std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(buffer, kIoBuffer, 0, &source, readPacket, nullptr, seekTo));
    if (!io) {
        // The context was not made, so the buffer was never handed over and is freed here.
        av_free(buffer);
        return {};
    }
    AVFormatContext* opened = avformat_alloc_context();
    if (opened == nullptr) return {};
    opened->pb = io.get();
    // io is declared before format, so format is destroyed first and never outlives the I/O
    // context it reads through.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    opened->interrupt_callback.callback = interrupted;
    opened->interrupt_callback.opaque = &source;
    AVDictionary* options = nullptr;
    // format_whitelist limits probing to the listed demuxers, so an unlisted container fails to
    // open rather than being parsed.
    av_dict_set(&options, "format_whitelist", kContainers, 0);
    // probesize is in bytes and analyzeduration in microseconds; together they bound how much
    // libavformat reads and analyses before settling the streams.
    av_dict_set(&options, "probesize", "2000000", 0);
    av_dict_set(&options, "analyzeduration", "2000000", 0);
    const int status = avformat_open_input(&opened, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (status < 0) return {};  // the context is freed on failure
    std::unique_ptr<AVFormatContext, FormatFree> format(opened);
    // May decode a few frames to learn the codec parameters; it reads through the same limits.
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};

    const AVCodec* codec = nullptr;
    // codec receives the decoder libavformat would use for that stream; the -1s let it choose
    // among all video streams.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr || !decodedHere(codec->id)) return {};
    AVStream* stream = format->streams[index];
    // With every other stream discarded, the demuxer drops their packets instead of handing them
    // to the loop below.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return {};
    // One thread: frame threading holds frames back until several packets have been sent and
    // starts more threads on untrusted data.
    decoder->thread_count = 1;
    // The decoder refuses pictures whose width × height exceeds this before allocating them.
    decoder->max_pixels = kMaxPixels;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame) return {};
    bool got = false;
    // Each pass sends one packet and asks for one frame; a failed receive (the decoder wanting
    // more input) just leads to the next packet.
    for (int n = 0; n < kMaxPackets && !got && !source.ended(); ++n) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            // The end (or the limits): what the decoder holds back comes out now.
            if (avcodec_send_packet(decoder.get(), nullptr) >= 0) got = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
            break;
        }
        // Packets of other streams are only released; a send that fails drops that packet and the
        // loop reads on.
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            got = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
        av_packet_unref(packet.get());
    }
    if (!got) return {};
    // av_guess_sample_aspect_ratio takes the pixel shape from the frame or the stream; the turn
    // comes from the stream's display matrix.
    return toImage(frame.get(), av_guess_sample_aspect_ratio(format.get(), stream, frame.get()), quarterTurn(stream), fit);
}

}  // namespace corvello::ui

#endif
