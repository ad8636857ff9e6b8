#include "dev/video_capture_node.h"

#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelo::dev {

namespace {

bool captures_video(const v4l2_capability& caps)
{
    // A node that reports device capabilities speaks for itself; the
    // capabilities word covers every node of the device.
    const std::uint32_t word =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return word & V4L2_CAP_VIDEO_CAPTURE;
}

}  // namespace

bool is_capture_answer(const v4l2_capability& caps, const v4l2_format* format)
{
    if (!captures_video(caps) || !format) {
        return false;
    }
    // H.264 streams are no pictures for us; look anywhere in the format area.
    const auto* raw = format->fmt.raw_data;
    constexpr std::size_t size = sizeof format->fmt.raw_data;
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(raw + i, "H264", 4) == 0) {
            return false;
        }
    }
    return true;
}

bool is_capture_node(const std::string& node)
{
    const int fd = ::open(node.c_str(), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    v4l2_capability caps{};
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool answer = false;
    if (ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && captures_video(caps)) {
        const bool have_format = ioctl(fd, VIDIOC_G_FMT, &format) == 0;
        answer = is_capture_answer(caps, have_format ? &format : nullptr);
    }
    ::close(fd);
    return answer;
}

}  // namespace kelo::dev
