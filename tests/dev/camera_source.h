#pragma once
// Cameras fed from files the tests write: an image sequence whose frame n
// has blue n % 256, green x % 256 and red y % 256 at pixel (x, y), and a
// capture opener that opens such a sequence whatever node the camera names.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dev/camera.h"

namespace kelo::test {

// Writes `count` PNG frames into `dir` and returns the sequence pattern.
std::string write_frame_sequence(const std::string& dir, int count, int width, int height);

// The frame number painted into a frame (its blue value at the first pixel).
int frame_number(const cv::Mat& frame);

// Puts an opener in force while it lives and restores the previous one.
class scoped_opener {
public:
    explicit scoped_opener(camera::capture_opener opener);
    ~scoped_opener();
    scoped_opener(const scoped_opener&) = delete;
    scoped_opener& operator=(const scoped_opener&) = delete;

private:
    camera::capture_opener previous_;
};

// Opens the image sequence `pattern` for every node.
camera::capture_opener sequence_opener(const std::string& pattern);

// What a camera asked of its capture: the node it opened and every
// property it set, in order.
struct capture_log {
    std::vector<std::string> nodes;
    std::vector<std::pair<int, double>> settings;
};

// Opens an always-open capture that yields plain grey frames of the given
// size and records into `log` (which must outlive the cameras).
camera::capture_opener logging_opener(capture_log& log, int width, int height);

}  // namespace kelo::test
