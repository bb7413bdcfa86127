#pragma once
// The first picture of a video, for its thumbnail. FFmpeg's libraries do the work: libavformat
// finds the video stream in the container, libavcodec decodes its first frame and libswscale
// scales it. They read the file through a reader that reads at any place of it, as containers
// want (a camera's MP4 keeps its index at its end). A recovered file is untrusted: only common
// containers and video codecs are opened, the decoder runs on one thread with a bound on the
// picture's size, and reading ends after so many bytes or so much time. Built without those
// libraries, no video gives a frame.

#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace corvello::ui {

// Reads bytes of a file from offset into buffer: the number read (fewer only at its end; 0 past
// it, or where it cannot be read).
using RangeReader = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

struct VideoFrameLimits {
    std::uint64_t maxBytes = 32ull * 1024 * 1024;  // read in all
    int maxMillis = 3000;                          // spent in all
    const std::atomic<bool>* stop = nullptr;       // set: the work ends as soon as it can
};

// Whether this build decodes videos (FFmpeg's libraries were there when it was built).
bool videoFramesAvailable();

// The first frame of the video in a file of size bytes, shown as the video says (its pixels'
// shape, a turn by a quarter), scaled down to fit within fit (aspect kept), in
// QImage::Format_RGB32; null when it is not a video of a kind opened here, has no frame that
// decodes, or the limits are reached first.
QImage firstVideoFrame(const RangeReader& read, std::uint64_t size, QSize fit, const VideoFrameLimits& limits = {});

}  // namespace corvello::ui
