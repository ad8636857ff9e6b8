#include "dev/frame_keeper.h"

namespace kelo::camera {

cv::Mat frame_keeper::lend()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // One reference is ours: any other is a picture someone still uses.
    if (kept_.u != nullptr && __atomic_load_n(&kept_.u->refcount, __ATOMIC_ACQUIRE) > 1) {
        kept_.release();
    }
    return kept_;
}

void frame_keeper::keep(const cv::Mat& frame)
{
    if (frame.empty() || frame.u == nullptr) {
        return;
    }
    cv::Size whole;
    cv::Point at;
    frame.locateROI(whole, at);
    cv::Mat all = frame;
    all.adjustROI(at.y, whole.height - frame.rows - at.y, at.x, whole.width - frame.cols - at.x);
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = all;
}

}  // namespace kelo::camera
