// The decision whether a Video4Linux node is a camera, on its answers.
#include <cstring>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "dev/video_capture_node.h"
#include "support/case_name.h"

namespace kelo::dev {
namespace {

// Each case gives the answers of a node to the capability query and the format query, with the
// verdict expected from them.
struct node_case {
    const char* name;
    std::uint32_t capabilities;
    std::uint32_t device_caps;
    bool format_answered;
    std::uint32_t pixel_format;
    // An offset of 0 can mean absent because the cases place the text at 100 or 196; 196 is the
    // last place where four bytes still fit in the 200-byte raw_data of v4l2_format.
    std::size_t h264_at;  // offset of "H264" in the format area; 0 when absent
    bool camera;
};

constexpr std::uint32_t capture = V4L2_CAP_VIDEO_CAPTURE;
constexpr std::uint32_t meta = V4L2_CAP_META_CAPTURE;
constexpr std::uint32_t streaming = V4L2_CAP_STREAMING;
constexpr std::uint32_t device_caps = V4L2_CAP_DEVICE_CAPS;

// The old-driver cases expect device_caps to be read only when capabilities carries
// V4L2_CAP_DEVICE_CAPS: in old_driver_without_capture the capture bit sits in device_caps alone
// and the verdict is still no camera.
const node_case node_cases[] = {
    {"capture_node", capture | meta | streaming | device_caps, capture | streaming, true, V4L2_PIX_FMT_MJPEG, 0, true},
    {"capture_bit_only_in_device_caps", meta | streaming | device_caps, capture | streaming, true, V4L2_PIX_FMT_YUYV, 0, true},
    {"metadata_node_of_a_capturing_camera", capture | meta | streaming | device_caps, meta | streaming, true, V4L2_PIX_FMT_MJPEG, 0, false},
    {"old_driver_without_device_caps", capture | streaming, 0, true, V4L2_PIX_FMT_MJPEG, 0, true},
    {"old_driver_without_capture", V4L2_CAP_VIDEO_OUTPUT, capture, true, V4L2_PIX_FMT_MJPEG, 0, false},
    {"format_query_failed", capture | device_caps, capture, false, 0, 0, false},
    {"h264_format", capture | device_caps, capture, true, V4L2_PIX_FMT_H264, 0, false},
    {"h264_text_further_in_the_format", capture | device_caps, capture, true, V4L2_PIX_FMT_MJPEG, 100, false},
    {"h264_text_at_last_place", capture | device_caps, capture, true, V4L2_PIX_FMT_MJPEG, 196, false},
};

// Lets GoogleTest print a case by its name alone.
void PrintTo(const node_case& c, std::ostream* out)
{
    *out << c.name;
}

class CaptureNodeDecision : public ::testing::TestWithParam<node_case> {};

TEST_P(CaptureNodeDecision, Decides)
{
    const node_case& c = GetParam();
    v4l2_capability caps{};
    caps.capabilities = c.capabilities;
    caps.device_caps = c.device_caps;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = c.pixel_format;
    // Copies only the four letters, with no terminator, over the zeroed format area.
    if (c.h264_at) {
        std::memcpy(format.fmt.raw_data + c.h264_at, "H264", 4);
    }
    // A format query that was not answered is passed as a null format.
    EXPECT_EQ(is_capture_answer(caps, c.format_answered ? &format : nullptr), c.camera);
}

INSTANTIATE_TEST_SUITE_P(Answers, CaptureNodeDecision, ::testing::ValuesIn(node_cases),
                         kelo::test::case_name());

TEST(CaptureNode, MissingNodeIsNoCamera)
{
    // A path that cannot be opened gives no camera.
    EXPECT_FALSE(is_capture_node("/nonexistent/video0"));
}

}  // namespace
}  // namespace kelo::dev
