// Segmented recording: the camera's recording thread and the requests that
// drive it.
#include <filesystem>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "app/logger.h"
#include "dev/camera.h"

namespace kelo::camera {

namespace {

// The recording settings one step works with, copied under the lock.
struct record_settings {
    std::string dir;
    std::string stem;
    std::string ext;
    int frames_per_segment = default_frames_per_segment;
    int fps = default_record_fps;
    int width = 0;
    int height = 0;
    unsigned generation = 0;
};

}  // namespace

// The open segment and its numbering; touched by the recording thread only.
struct general_camera::segment_writer {
    cv::VideoWriter writer;
    int segment_index = 0;
    int frame_count = 0;
    std::string segment_path;
    unsigned generation = 0;
    bool started = false;
};

void general_camera::set_record_params(int frames_per_segment, int frames_per_second)
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_per_segment_ = frames_per_segment > 0 ? frames_per_segment : default_frames_per_segment;
    record_fps_ = frames_per_second > 0 ? frames_per_second : default_record_fps;
}

int general_camera::activate()
{
    active_ = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wake_.notify_all();
    return 0;
}

int general_camera::deactivate()
{
    deactivate_request_ = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wake_.notify_all();
    return 0;
}

int general_camera::start_record(const std::string& target)
{
    const auto slash = target.rfind('/');
    const std::string file = slash == std::string::npos ? target : target.substr(slash + 1);
    const auto dot = file.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    if (!has_ext) {
        // The writer picks the container by the extension: without one it
        // would open no segment and write nothing.
        get_logger()->error("start_record {}: no extension to choose the container by, nothing recorded", target);
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!capture_ || !capture_->isOpened() || !thread_running_) {
            get_logger()->error("start_record {}: the camera is not open, nothing recorded", target);
            return -1;
        }
        record_dir_ = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        record_stem_ = file.substr(0, dot);
        record_ext_ = file.substr(dot);
        ++record_generation_;
        // A stop still pending belongs to the previous recording.
        stop_request_ = false;
        recording_ = true;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wake_.notify_all();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}

int general_camera::stop_record()
{
    stop_request_ = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    wake_.notify_all();
    return 0;
}

void general_camera::wait_for(std::chrono::milliseconds period)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, period, [this] { return closing_; });
}

void general_camera::record_loop()
{
    segment_writer segment;
    // Once false, the thread ends: the finding and the mark that lets the
    // next open start a new thread are one step under the lock.
    const auto running = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closing_ && capture_ && capture_->isOpened()) {
            return true;
        }
        thread_running_ = false;
        return false;
    };
    const auto requested = [this] {
        return active_ || deactivate_request_ || recording_ || stop_request_;
    };
    bool alive = running();
    while (alive) {
        while (requested() && (alive = running())) {
            if (deactivate_request_) {
                deactivate_request_ = false;
                active_ = false;
                std::atomic_thread_fence(std::memory_order_seq_cst);
            }
            if (recording_) {
                record_step(segment);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_request_) {
                segment.writer.release();
                stop_request_ = false;
                recording_ = false;
                std::atomic_thread_fence(std::memory_order_seq_cst);
            }
        }
        if (!alive) {
            break;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::seconds(1), [&] {
                return closing_ || !capture_ || !capture_->isOpened() || requested();
            });
        }
        alive = running();
    }
    // A recording cut short by close still leaves a complete file.
    segment.writer.release();
}

void general_camera::record_step(segment_writer& segment)
{
    record_settings settings;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings = {record_dir_, record_stem_, record_ext_, frames_per_segment_, record_fps_,
                    width_, height_, record_generation_};
    }

    // A new recording numbers its segments from 1 again, skipping names
    // already on disk: recordings are evidence and are never overwritten.
    const bool new_recording = !segment.started || segment.generation != settings.generation;
    if (new_recording || segment.frame_count % settings.frames_per_segment == 0) {
        if (new_recording) {
            segment.started = true;
            segment.generation = settings.generation;
            segment.segment_index = 0;
        }
        segment.writer.release();
        do {
            ++segment.segment_index;
            segment.segment_path = fmt::format("{}{}_{}{}", settings.dir, settings.stem,
                                               segment.segment_index, settings.ext);
        } while (std::filesystem::exists(segment.segment_path));
    }
    if (!segment.writer.isOpened()) {
        segment.writer.open(segment.segment_path, cv::CAP_FFMPEG,
                            cv::VideoWriter::fourcc('D', 'X', '5', '0'), settings.fps,
                            cv::Size(settings.width, settings.height), true);
        segment.frame_count = 0;
    }

    cv::Mat frame;
    query_frame(frame, query_warm_up | query_crop);
    if (!frame.empty() && segment.writer.isOpened()) {
        // The writer silently drops frames of another size (a crop, a camera
        // that ignored the requested size), so they are scaled to fit.
        if (frame.cols != settings.width || frame.rows != settings.height) {
            cv::Mat scaled;
            cv::resize(frame, scaled, cv::Size(settings.width, settings.height));
            frame = scaled;
        }
        segment.writer.write(frame);
    }
    ++segment.frame_count;

    const int period = 1000 / settings.fps;
    if (period > 0) {
        wait_for(std::chrono::milliseconds(period));
    }
}

}  // namespace kelo::camera
