/*
 * Generates PNG image sequences and capture openers that camera tests install in place of real
 * devices. write_frame_sequence paints each frame so that its number and pixel position can be
 * read back from its colours, and sequence_opener plays such a sequence for whatever node is asked
 * for. scoped_opener swaps the opener the camera module uses for its own lifetime, and
 * logging_opener hands out fake captures that record the requested properties into a capture_log.
 */
#include "camera_source.h"

#include <fmt/format.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kelo::test {

std::string write_frame_sequence(const std::string& dir, int count, int width, int height)
{
    for (int n = 0; n < count; ++n) {
        cv::Mat frame(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The channels wrap at 256, so frame_number tells apart only the first 256 frames:
                // frame 300 reads as 44.
                frame.at<cv::Vec3b>(y, x) = cv::Vec3b(n % 256, x % 256, y % 256);
            }
        }
        cv::imwrite(fmt::format("{}/f{:04}.png", dir, n), frame);
    }
    return dir + "/f%04d.png";
}

int frame_number(const cv::Mat& frame)
{
    return frame.at<cv::Vec3b>(0, 0)[0];
}

scoped_opener::scoped_opener(camera::capture_opener opener)
    : previous_(camera::set_capture_opener(std::move(opener)))
{
}

// Restores the opener saved at construction, so nested scoped_openers must end in reverse order.
scoped_opener::~scoped_opener()
{
    camera::set_capture_opener(std::move(previous_));
}

camera::capture_opener sequence_opener(const std::string& pattern)
{
    // An exhausted sequence is what some tests want; spare the log its warnings.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    return [pattern](const std::string&) {
        return std::make_unique<cv::VideoCapture>(pattern, cv::CAP_IMAGES);
    };
}

namespace {

class logging_capture : public cv::VideoCapture {
public:
    logging_capture(capture_log& log, int width, int height) : log_(log), width_(width), height_(height) {}

    bool isOpened() const override { return open_; }
    void release() override { open_ = false; }
    bool read(cv::OutputArray image) override
    {
        if (!open_) {
            return false;
        }
        image.create(height_, width_, CV_8UC3);
        image.getMat().setTo(cv::Scalar(128, 128, 128));
        return true;
    }
    bool set(int property, double value) override
    {
        log_.settings.emplace_back(property, value);
        return true;
    }
    double get(int) const override { return 0.0; }

private:
    capture_log& log_;
    int width_;
    int height_;
    bool open_ = true;
};

}  // namespace

camera::capture_opener logging_opener(capture_log& log, int width, int height)
{
    return [&log, width, height](const std::string& node) -> std::unique_ptr<cv::VideoCapture> {
        log.nodes.push_back(node);
        return std::make_unique<logging_capture>(log, width, height);
    };
}

}  // namespace kelo::test
