#pragma once
// Whether a Video4Linux node is a camera we can capture pictures from.
#include <cstdint>
#include <string>

struct v4l2_capability;
struct v4l2_format;

namespace kelo::dev {

// The decision on the node's answers: video capture among its capabilities
// (the device capabilities when it reports them, so a metadata node of a
// capturing camera is passed over), a format answer at all (`format` null
// when the format query failed), and a current format that is not H.264.
bool is_capture_answer(const v4l2_capability& caps, const v4l2_format* format);

// Opens the node read-only, asks VIDIOC_QUERYCAP and VIDIOC_G_FMT (video
// capture) and decides as above; false when any step fails.
bool is_capture_node(const std::string& node);

}  // namespace kelo::dev
