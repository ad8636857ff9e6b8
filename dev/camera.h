#pragma once
// USB cameras reached through Video4Linux: a capture node opened at a given
// size and format, single frames (optionally after the camera has settled
// and cut down by crop margins) and segmented AVI recording on a thread of
// the camera's own. Cameras are always made with std::make_shared and held
// by std::shared_ptr; a closed camera is dropped and replaced by a new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace kelo::camera {

// Flags of query_frame.
constexpr unsigned query_warm_up = 0x1;  // at least 8 reads, so exposure settles
constexpr unsigned query_crop = 0x2;     // cut the crop margins off

// Margins above this are refused as a whole by set_crop_margins.
constexpr unsigned max_crop_margin = 1500;

// Recording settings used when a caller gives 0 or less.
constexpr int default_frames_per_segment = 10;
constexpr int default_record_fps = 10;

// Makes the capture for a node; a null or closed capture means the node did
// not open. The default opens the node with OpenCV's Video4Linux back end.
// Tests put in an opener that feeds a camera from a file they generate, or a
// cv::VideoCapture subclass that records what the camera asked of it.
using capture_opener = std::function<std::unique_ptr<cv::VideoCapture>(const std::string& node)>;

// Replaces the opener every camera uses from its next `open`; an empty
// function puts the default back. Returns the opener that was in force.
capture_opener set_capture_opener(capture_opener opener);

// The camera interface. Not deleted through this base: holders keep the
// shared pointer std::make_shared made of the concrete camera.
class camera {
public:
    // Ignored as a whole when any margin is above max_crop_margin.
    virtual void set_crop_margins(unsigned left, unsigned top, unsigned right, unsigned bottom) = 0;
    virtual void reserved_op(void* unused) = 0;
    // Node path, capture size and four-character code; used by the next open.
    virtual void set_device(const std::string& node, int width, int height, int fourcc) = 0;
    // Success, or seal error -40 "camera_open_error.".
    virtual std::error_code open() = 0;
    virtual bool is_opened() = 0;
    // Always success; an empty frame afterwards means no picture was had
    // within 8 seconds. Flags: query_warm_up, query_crop.
    virtual std::error_code query_frame(cv::Mat& frame, unsigned flags) = 0;
    // Releases the capture and ends the recording thread.
    virtual void close() = 0;
    // Values of 0 or less fall back to the defaults above.
    virtual void set_record_params(int frames_per_segment, int frames_per_second) = 0;
    virtual int activate() = 0;
    virtual int deactivate() = 0;
    // Records into "{dir}{stem}_{n}{ext}" segments of the target path; returns
    // 0 after one second. Never overwrites an existing file. Returns -1 at
    // once, with a log line, when nothing would be recorded: the camera is
    // not open, or the target has no extension to choose the container by.
    virtual int start_record(const std::string& target) = 0;
    // The recording thread finishes its current step, then closes the segment.
    virtual int stop_record() = 0;

protected:
    ~camera() = default;
};

// The one camera implementation.
//
// Threads: callers (any thread) and the camera's recording thread, which a
// successful `open` starts when none is running and `close` (or the
// destructor) stops and joins; `close` must not be called from the recording
// thread. The thread also ends by itself when it finds the capture gone (a
// reopening that failed); `thread_running_`, which only it clears, and under
// the lock in the same step as that finding, tells the next `open` to start
// a new one.
// Locks: `mutex_` guards the capture (with `decode_here_` and `raw_`), the
// device settings, the margins and the recording settings and texts. It is
// held for one frame read (and its decoding) at a time, never across the
// 8-second query or while waiting for the thread, so a caller's query, the
// recording and `close` interleave read by read.
// The writer and segment state belong to the recording thread alone.
class general_camera final : public camera {
public:
    general_camera();
    ~general_camera();
    general_camera(const general_camera&) = delete;
    general_camera& operator=(const general_camera&) = delete;

    void set_crop_margins(unsigned left, unsigned top, unsigned right, unsigned bottom) override;
    void reserved_op(void* unused) override;
    void set_device(const std::string& node, int width, int height, int fourcc) override;
    std::error_code open() override;
    bool is_opened() override;
    std::error_code query_frame(cv::Mat& frame, unsigned flags) override;
    void close() override;
    void set_record_params(int frames_per_segment, int frames_per_second) override;
    int activate() override;
    int deactivate() override;
    int start_record(const std::string& target) override;
    int stop_record() override;

    // Focus: autofocus on when `automatic`, else the manual focus `value`.
    bool set_focus(double value, bool automatic);
    // Manual exposure at `value`.
    bool set_exposure(double value);
    // Automatic exposure, then 30 frames dropped so that it settles.
    bool auto_exposure();
    // A capture property (cv::CAP_PROP_*), as the capture answers it; 0 when
    // closed. Used by the camera-settings dialog.
    double get_property(int property);
    bool set_property(int property, double value);

private:
    struct segment_writer;

    bool read_one(cv::Mat& frame);
    void record_loop();
    void record_step(segment_writer& segment);
    void wait_for(std::chrono::milliseconds period);

    std::mutex mutex_;
    std::condition_variable wake_;  // ends the thread's waits early on close and requests

    std::string device_path_;
    std::unique_ptr<cv::VideoCapture> capture_;
    // The capture hands out its MJPG pictures undecoded and read_one decodes
    // them into the caller's frame; `raw_` holds the picture read.
    bool decode_here_ = false;
    std::vector<unsigned char> raw_;
    int width_ = 800;
    int height_ = 480;
    int fourcc_;
    int crop_left_ = 0;
    int crop_top_ = 0;
    int crop_right_ = 0;
    int crop_bottom_ = 0;

    std::string record_dir_;
    std::string record_stem_;
    std::string record_ext_;
    int frames_per_segment_ = default_frames_per_segment;
    int record_fps_ = default_record_fps;
    unsigned record_generation_ = 0;  // counts start_record calls; a new one starts new numbering

    std::thread record_thread_;
    bool thread_running_ = false;
    bool closing_ = false;

    std::atomic<bool> active_{false};
    std::atomic<bool> deactivate_request_{false};
    std::atomic<bool> recording_{false};
    std::atomic<bool> stop_request_{false};
};

}  // namespace kelo::camera
