#pragma once
// A full-size frame buffer kept from one photograph to the next: a fresh
// buffer of a 3840x2880 picture costs some eight thousand page faults each
// time, a kept one none.
#include <mutex>

#include <opencv2/core.hpp>

namespace kelo::camera {

// Lends a header on the kept buffer for a query to read into and takes back
// the buffer the query filled. A buffer in which someone still holds a
// picture is never lent: it is left to its holder and the next query reads
// into a new one, which is kept instead. A picture of another size or type
// makes a new buffer once. Thread-safe.
class frame_keeper {
public:
    // The kept buffer, whole, when nobody else holds it; else an empty frame.
    cv::Mat lend();
    // Keeps the whole buffer under `frame` (which may be a crop of it);
    // an empty frame, or one on memory OpenCV does not count references
    // of, keeps what was kept.
    void keep(const cv::Mat& frame);

private:
    std::mutex mutex_;
    cv::Mat kept_;
};

}  // namespace kelo::camera
