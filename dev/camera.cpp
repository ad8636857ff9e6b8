#include "dev/camera.h"

#include <opencv2/imgcodecs.hpp>

#include "app/error_category.h"
#include "app/logger.h"

namespace kelo::camera {

namespace {

constexpr auto query_time_limit = std::chrono::seconds(8);
constexpr int warm_up_reads = 8;
// A failed read is retried after this pause instead of at once.
constexpr auto failed_read_pause = std::chrono::milliseconds(10);

std::unique_ptr<cv::VideoCapture> open_v4l2(const std::string& node)
{
    auto capture = std::make_unique<cv::VideoCapture>();
    capture->open(node, cv::CAP_V4L2);
    return capture;
}

std::mutex opener_mutex;
capture_opener current_opener = open_v4l2;

capture_opener opener()
{
    std::lock_guard<std::mutex> lock(opener_mutex);
    return current_opener;
}

}  // namespace

capture_opener set_capture_opener(capture_opener replacement)
{
    std::lock_guard<std::mutex> lock(opener_mutex);
    capture_opener previous = std::move(current_opener);
    current_opener = replacement ? std::move(replacement) : capture_opener(open_v4l2);
    return previous;
}

general_camera::general_camera() : fourcc_(cv::VideoWriter::fourcc('M', 'J', 'P', 'G')) {}

general_camera::~general_camera()
{
    close();
    // The thread may have ended on its own (a failed reopening with no open
    // after it); it is joined here all the same.
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        thread = std::move(record_thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void general_camera::set_crop_margins(unsigned left, unsigned top, unsigned right, unsigned bottom)
{
    if (left > max_crop_margin || top > max_crop_margin || right > max_crop_margin
        || bottom > max_crop_margin) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    crop_left_ = static_cast<int>(left);
    crop_top_ = static_cast<int>(top);
    crop_right_ = static_cast<int>(right);
    crop_bottom_ = static_cast<int>(bottom);
}

void general_camera::reserved_op(void*) {}

void general_camera::set_device(const std::string& node, int width, int height, int fourcc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    device_path_ = node;
    width_ = width;
    height_ = height;
    fourcc_ = fourcc;
}

std::error_code general_camera::open()
{
    const capture_opener open_capture = opener();
    std::lock_guard<std::mutex> lock(mutex_);
    // Replacing the capture under the lock keeps the recording thread from
    // taking the moment between release and reopening for a close.
    if (capture_) {
        capture_->release();
    }
    capture_ = open_capture(device_path_);
    if (!capture_ || !capture_->isOpened()) {
        capture_.reset();
        wake_.notify_all();
        return seal_errc::camera_open_error;
    }
    capture_->set(cv::CAP_PROP_FOURCC, fourcc_);
    capture_->set(cv::CAP_PROP_FRAME_WIDTH, width_);
    capture_->set(cv::CAP_PROP_FRAME_HEIGHT, height_);
    // OpenCV's Video4Linux back end decodes each MJPG picture into a
    // full-size buffer of the capture's own, made anew at each opening, and
    // copies it out. Asked for the picture as it came, we decode it with the
    // same call straight into the caller's frame, which can be kept from one
    // photograph to the next.
    const int mjpg = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    decode_here_ = capture_->get(cv::CAP_PROP_BACKEND) == cv::CAP_V4L2
                   && static_cast<int>(capture_->get(cv::CAP_PROP_FOURCC)) == mjpg
                   && capture_->set(cv::CAP_PROP_CONVERT_RGB, 0);
    if (!thread_running_) {
        // A thread that ended after a failed reopening has nothing left to
        // do but return: joining it here is short.
        if (record_thread_.joinable()) {
            record_thread_.join();
        }
        thread_running_ = true;
        record_thread_ = std::thread(&general_camera::record_loop, this);
    }
    return {};
}

bool general_camera::is_opened()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_ && capture_->isOpened();
}

bool general_camera::read_one(cv::Mat& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_ || !capture_->isOpened()) {
        frame.release();
        return false;
    }
    if (!decode_here_) {
        if (!capture_->read(frame)) {
            frame.release();
        }
        return true;
    }
    // An empty or undecodable picture is no picture, as a failed read.
    try {
        if (!capture_->read(raw_) || raw_.empty() || !cv::imdecode(raw_, cv::IMREAD_COLOR, &frame).data) {
            frame.release();
        }
    } catch (const cv::Exception& e) {
        get_logger()->error("read_one: {}", e.what());
        frame.release();
    }
    return true;
}

std::error_code general_camera::query_frame(cv::Mat& frame, unsigned flags)
{
    const bool warm_up = flags & query_warm_up;
    const auto start = std::chrono::steady_clock::now();
    bool open = read_one(frame);
    int reads = 1;
    for (;;) {
        if (!frame.empty() && (!warm_up || reads >= warm_up_reads)) {
            break;
        }
        // A closed capture gives no picture however long we wait.
        if (!open || std::chrono::steady_clock::now() - start > query_time_limit) {
            break;
        }
        if (frame.empty()) {
            std::this_thread::sleep_for(failed_read_pause);
        }
        open = read_one(frame);
        ++reads;
    }
    get_logger()->info("query_frame......{} {}", reads, frame.empty());

    if (frame.empty() || !(flags & query_crop)) {
        return {};
    }
    int left, top, right, bottom;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left = crop_left_;
        top = crop_top_;
        right = crop_right_;
        bottom = crop_bottom_;
    }
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        return {};
    }
    if (left + right >= frame.cols || top + bottom >= frame.rows) {
        // Nothing is left to cut out: no picture rather than a throw.
        get_logger()->error("query_frame crop {} {} {} {} leaves nothing of {}X{}", left, top, right,
                            bottom, frame.cols, frame.rows);
        frame.release();
        return {};
    }
    frame = frame(cv::Rect(left, top, frame.cols - left - right, frame.rows - top - bottom));
    return {};
}

void general_camera::close()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!capture_ || !capture_->isOpened()) {
            return;
        }
        capture_->release();
        capture_.reset();
        closing_ = true;
        thread = std::move(record_thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

bool general_camera::set_focus(double value, bool automatic)
{
    return automatic ? set_property(cv::CAP_PROP_AUTOFOCUS, 1) : set_property(cv::CAP_PROP_FOCUS, value);
}

bool general_camera::set_exposure(double value)
{
    // 0.25 is manual exposure in OpenCV's Video4Linux back end.
    set_property(cv::CAP_PROP_AUTO_EXPOSURE, 0.25);
    return set_property(cv::CAP_PROP_EXPOSURE, value);
}

bool general_camera::auto_exposure()
{
    if (!set_property(cv::CAP_PROP_AUTO_EXPOSURE, 0.75)) {
        return false;
    }
    cv::Mat frame;
    for (int i = 0; i < 30; ++i) {
        read_one(frame);
    }
    return true;
}

double general_camera::get_property(int property)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_ && capture_->isOpened() ? capture_->get(property) : 0.0;
}

bool general_camera::set_property(int property, double value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_ && capture_->isOpened() && capture_->set(property, value);
}

}  // namespace kelo::camera
