#pragma once
// The frame source of the live-video dialog: passed by value, it names a
// source and one of its cameras, and fetches one encoded picture at a time.
#include <memory>
#include <vector>

namespace kelo {

// Something that hands out encoded pictures (JPEG or any format QImage
// decodes) of its cameras; the seal service is one.
class video_frame_source {
public:
    virtual ~video_frame_source() = default;
    // Puts one picture of camera `camera_index` into `bytes` and returns its
    // size; 0 and nothing written when there is none.
    virtual int fetch_video_frame(int camera_index, std::vector<unsigned char>& bytes) = 0;
};

struct video_interface_proxy {
    std::shared_ptr<video_frame_source> source;
    int camera_index = 0;

    // The source's picture of our camera; 0 without a source.
    int fetch_video_frame(std::vector<unsigned char>& bytes) const
    {
        return source ? source->fetch_video_frame(camera_index, bytes) : 0;
    }
};

}  // namespace kelo
