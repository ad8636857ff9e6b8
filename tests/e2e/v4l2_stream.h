#pragma once
// A streaming Video4Linux camera node of a umockdev testbed: answers the
// capability, format, frame-rate and memory-mapped buffer queries of an
// unmodified cv::VideoCapture (CAP_V4L2) and hands it MJPG frames. The
// node must be declared in the record as a regular file ("video0=00"); the
// buffers live in that file, each frame is written at its buffer's offset
// when the buffer is dequeued.
//
// Threads: umockdev runs the handler on its testbed worker thread; the
// frame pacing sleeps there. `mutex_` guards the node state against the
// test thread's reads of `frames_served`.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

namespace kelo::test {

class v4l2_stream {
public:
    // `node` is the device path the program opens ("/dev/video0"); `file` the
    // node's file in the testbed's root directory.
    v4l2_stream(std::string node, std::string file, int frames_per_second);
    ~v4l2_stream();
    v4l2_stream(const v4l2_stream&) = delete;
    v4l2_stream& operator=(const v4l2_stream&) = delete;

    // Attaches the handler to the node of `testbed`; an error text, or empty.
    std::string attach(UMockdevTestbed* testbed);

    int frames_served() const;

private:
    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    // Answers one request: 0 or an errno value.
    int answer(unsigned long request, UMockdevIoctlData* arg);
    std::vector<unsigned char> frame_jpeg();

    std::string node_;
    std::string file_;
    std::chrono::microseconds frame_interval_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    int width_ = 640;
    int height_ = 480;
    std::uint32_t buffer_size_ = 0;
    std::uint32_t buffer_count_ = 0;
    std::deque<std::uint32_t> queued_;
    bool streaming_ = false;
    std::uint32_t sequence_ = 0;
    int served_ = 0;
    std::chrono::steady_clock::time_point next_frame_;
};

}  // namespace kelo::test
