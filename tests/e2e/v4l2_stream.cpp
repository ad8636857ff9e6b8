/*
 * Plays one V4L2 capture node of a umockdev testbed, keeping its format, buffer count, buffer
 * queue and stream state under `mutex_`. A client sets the format, then requests buffers, which
 * sizes the node's backing file to count times buffer size. It queries and queues buffers, turns
 * streaming on and then dequeues. Each dequeue waits for the camera's pace, draws a fresh JPEG
 * sheet and writes it into the file at that buffer's offset, where the client's mapping sees it.
 * `on_ioctl` turns `answer`'s errno result into the request's completion, and format changes are
 * refused once buffers exist or streaming runs.
 */
#include "v4l2_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/time.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kelo::test {

namespace {

// Requests for more buffers than this are cut down to this count, and the reply reports the
// reduced number.
constexpr std::uint32_t max_buffers = 8;
// Buffer sizes are rounded up to whole pages so every buffer's offset in the file is page-aligned,
// as mmap offsets must be.
constexpr std::uint32_t page = 4096;

// Copies `value` into the memory the request's pointer argument names.
template <class T>
bool read_arg(UMockdevIoctlData* arg, UMockdevIoctlData*& target, T& value)
{
    GError* error = nullptr;
    // On failure the GError is cleared and the caller answers EFAULT, so a bad client pointer
    // never reaches the struct copy.
    target = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), &error);
    if (target == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::memcpy(&value, target->data, sizeof(T));
    return true;
}

// Writes the whole struct back at offset 0 of the resolved argument, so every changed field
// reaches the client.
template <class T>
void write_arg(UMockdevIoctlData* target, const T& value)
{
    umockdev_ioctl_data_update(target, 0, reinterpret_cast<guint8*>(const_cast<T*>(&value)),
                               static_cast<gint>(sizeof(T)));
}

void fill_pix(v4l2_pix_format& pix, int width, int height, std::uint32_t size)
{
    pix.width = static_cast<std::uint32_t>(width);
    pix.height = static_cast<std::uint32_t>(height);
    pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = 0;
    pix.sizeimage = size;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
}

// Allows two bytes per pixel but never less than 256 KiB, rounded up to a page. For example,
// 640x480 gives 614400 bytes, which is exactly 150 pages, while 320x240 gives 153600, raised to
// 262144.
std::uint32_t buffer_size_for(int width, int height)
{
    const std::uint32_t bytes = std::max<std::uint32_t>(static_cast<std::uint32_t>(width * height * 2), 256 * 1024);
    return (bytes + page - 1) / page * page;
}

}  // namespace

// A rate below 1 is treated as 1; 30 fps gives 33333 µs per frame. The buffer size is taken from
// the default 640x480, declared before it.
v4l2_stream::v4l2_stream(std::string node, std::string file, int frames_per_second)
    : node_(std::move(node)),
      file_(std::move(file)),
      frame_interval_(1000000 / std::max(frames_per_second, 1)),
      buffer_size_(buffer_size_for(width_, height_))
{
}

v4l2_stream::~v4l2_stream()
{
    // Drops the reference taken by `umockdev_ioctl_base_new` in `attach`.
    if (handler_) g_object_unref(handler_);
}

std::string v4l2_stream::attach(UMockdevTestbed* testbed)
{
    handler_ = umockdev_ioctl_base_new();
    // The stream itself is the signal's user data, so it must outlive the handler's attachment to
    // the testbed.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node_.c_str(), handler_, &error)) {
        std::string text = error ? error->message : "cannot attach to " + node_;
        g_clear_error(&error);
        return text;
    }
    return {};
}

int v4l2_stream::frames_served() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
}

gboolean v4l2_stream::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    auto* stream = static_cast<v4l2_stream*>(self);
    const int error = stream->answer(umockdev_ioctl_client_get_request(client), umockdev_ioctl_client_get_arg(client));
    // A zero from `answer` completes with 0; any errno completes with -1 and that errno.
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

std::vector<unsigned char> v4l2_stream::frame_jpeg()
{
    // A sheet with a few printed lines: enough for the preview and the
    // photographs to look like a document.
    cv::Mat sheet(height_, width_, CV_8UC3, cv::Scalar(235, 240, 240));
    // The text scale follows the width but never falls below 0.4, so 640 wide gives 0.8.
    const double scale = std::max(0.4, width_ / 800.0);
    for (int line = 1; line < 8; ++line) {
        const int y = line * height_ / 9;
        cv::line(sheet, {width_ / 10, y}, {width_ * 9 / 10, y}, cv::Scalar(160, 160, 160), 1);
    }
    cv::putText(sheet, "KELO TEST DOCUMENT " + std::to_string(sequence_), {width_ / 10, height_ / 12},
                cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(40, 40, 40), 2);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", sheet, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
    return jpeg;
}

int v4l2_stream::answer(unsigned long request, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* target = nullptr;
    // Held for the whole request except while a dequeue sleeps for its frame time.
    std::unique_lock<std::mutex> lock(mutex_);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        v4l2_capability caps{};
        if (!read_arg(arg, target, caps)) return EFAULT;
        caps = v4l2_capability{};
        std::strcpy(reinterpret_cast<char*>(caps.driver), "uvcvideo");
        std::strcpy(reinterpret_cast<char*>(caps.card), "Kelo Test Camera");
        std::strcpy(reinterpret_cast<char*>(caps.bus_info), "usb-0000:00:14.0-1");
        caps.version = 0x050A00;
        caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        caps.capabilities = caps.device_caps | V4L2_CAP_DEVICE_CAPS;
        write_arg(target, caps);
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        v4l2_fmtdesc desc{};
        if (!read_arg(arg, target, desc)) return EFAULT;
        // Only one format exists, so any index but 0 ends the client's enumeration.
        if (desc.index != 0 || desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        desc.flags = V4L2_FMT_FLAG_COMPRESSED;
        std::strcpy(reinterpret_cast<char*>(desc.description), "Motion-JPEG");
        desc.pixelformat = V4L2_PIX_FMT_MJPEG;
        write_arg(target, desc);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        v4l2_format format{};
        if (!read_arg(arg, target, format)) return EFAULT;
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        int width = width_;
        int height = height_;
        if (request != VIDIOC_G_FMT) {
            // Clamps each side to 16..4096 and rounds down to even, so 1001 becomes 1000. TRY_FMT
            // only reports the result; S_FMT also stores it.
            width = std::clamp(static_cast<int>(format.fmt.pix.width), 16, 4096) / 2 * 2;
            height = std::clamp(static_cast<int>(format.fmt.pix.height), 16, 4096) / 2 * 2;
        }
        if (request == VIDIOC_S_FMT) {
            if (streaming_ || buffer_count_ != 0) return EBUSY;
            width_ = width;
            height_ = height;
            buffer_size_ = buffer_size_for(width, height);
        }
        // The size reported comes from the requested dimensions, so TRY_FMT tells the client what
        // S_FMT would set.
        fill_pix(format.fmt.pix, width, height, buffer_size_for(width, height));
        write_arg(target, format);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        v4l2_streamparm parm{};
        if (!read_arg(arg, target, parm)) return EFAULT;
        if (parm.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        // The rate is the camera's own; a request for another is answered
        // with what the camera does.
        parm.parm.capture = v4l2_captureparm{};
        parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm.parm.capture.timeperframe.numerator = 1;
        // The rate is derived from the interval: 33333 µs gives 1000000 / 33333 = 30.
        parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(1000000 / frame_interval_.count());
        write_arg(target, parm);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        v4l2_requestbuffers req{};
        if (!read_arg(arg, target, req)) return EFAULT;
        if (req.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || req.memory != V4L2_MEMORY_MMAP) return EINVAL;
        if (streaming_) return EBUSY;
        // A count of 0 empties the queue and leaves the file as it is. Otherwise the file is
        // resized to count times size, so 4 buffers of 614400 bytes give 2457600 bytes.
        buffer_count_ = std::min(req.count, max_buffers);
        queued_.clear();
        if (buffer_count_ != 0 && ::truncate(file_.c_str(), static_cast<off_t>(buffer_count_) * buffer_size_) != 0)
            return ENOMEM;
        req.count = buffer_count_;
        write_arg(target, req);
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        v4l2_buffer buf{};
        if (!read_arg(arg, target, buf)) return EFAULT;
        if (buf.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buf.index >= buffer_count_) return EINVAL;
        // Queuing an index that is already queued is refused, while QUERYBUF just reports the
        // QUEUED flag for it.
        const bool queued = std::find(queued_.begin(), queued_.end(), buf.index) != queued_.end();
        if (request == VIDIOC_QBUF) {
            if (queued) return EINVAL;
            queued_.push_back(buf.index);
        }
        buf.memory = V4L2_MEMORY_MMAP;
        buf.length = buffer_size_;
        buf.m.offset = buf.index * buffer_size_;
        buf.flags = V4L2_BUF_FLAG_MAPPED | (queued || request == VIDIOC_QBUF ? V4L2_BUF_FLAG_QUEUED : 0u);
        write_arg(target, buf);
        return 0;
    }
    case VIDIOC_DQBUF: {
        v4l2_buffer buf{};
        if (!read_arg(arg, target, buf)) return EFAULT;
        if (buf.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        // With nothing to hand out, the client gets EAGAIN instead of a block.
        if (!streaming_ || queued_.empty()) return EAGAIN;
        // The camera's pace: one frame per interval.
        const auto now = std::chrono::steady_clock::now();
        if (next_frame_ > now) {
            // The lock is released for the sleep so STREAMOFF and `frames_served` are not held up.
            // The state is checked again afterwards because STREAMOFF may have emptied the queue
            // meanwhile.
            lock.unlock();
            std::this_thread::sleep_for(next_frame_ - now);
            lock.lock();
            if (!streaming_ || queued_.empty()) return EAGAIN;
        }
        // Counting from the later of the planned time and now means a client that falls behind is
        // not paid back with a burst of frames.
        next_frame_ = std::max(next_frame_, now) + frame_interval_;
        const std::uint32_t index = queued_.front();
        // Buffers are filled in the order they were queued.
        queued_.pop_front();
        const std::vector<unsigned char> jpeg = frame_jpeg();
        if (jpeg.size() > buffer_size_) return EIO;
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return EIO;
        // The frame lands at the buffer's offset in the file, which is the same offset QUERYBUF
        // gave the client to map.
        const ssize_t written = ::pwrite(fd, jpeg.data(), jpeg.size(), static_cast<off_t>(index) * buffer_size_);
        ::close(fd);
        if (written != static_cast<ssize_t>(jpeg.size())) return EIO;
        buf = v4l2_buffer{};
        buf.index = index;
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.bytesused = static_cast<std::uint32_t>(jpeg.size());
        buf.length = buffer_size_;
        buf.m.offset = index * buffer_size_;
        buf.field = V4L2_FIELD_NONE;
        buf.flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        buf.timestamp = tv;
        // The post-increment also changes the number drawn on the next frame.
        buf.sequence = sequence_++;
        ++served_;
        write_arg(target, buf);
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        int type = 0;
        if (!read_arg(arg, target, type)) return EFAULT;
        if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        streaming_ = request == VIDIOC_STREAMON;
        // Stopping empties the queue, and resetting the pacing means the first frame after
        // STREAMON is not delayed.
        if (!streaming_) queued_.clear();
        next_frame_ = std::chrono::steady_clock::now();
        return 0;
    }
    default:
        // Controls, inputs, frame sizes: this camera has none to offer.
        return EINVAL;
    }
}

}  // namespace kelo::test
