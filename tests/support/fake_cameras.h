#pragma once
// The cameras of a sealing process without cameras: each photograph is a
// small picture of its own, nothing is written to disk. A failed
// photograph_sheet shows its box through the operator, as the cameras do.
#include "service/sealing_parts.h"
#include "support/fake_calls.h"

namespace kelo {
class operator_interface;
}

namespace kelo::test {

class fake_cameras : public sealing_cameras, public fake_calls {
public:
    explicit fake_cameras(operator_interface& hub) : hub_(hub) {}

    std::error_code take_photo(cv::Mat& picture, camera_role role) override;
    std::error_code photograph_sheet(cv::Mat& sheet, const char* box) override;
    void show_picture(const cv::Mat& picture) override;
    // Recorded by the picture's name only.
    std::error_code save_image_jpg(const std::string& dir, const std::string& name, const cv::Mat& picture) override;

private:
    operator_interface& hub_;
    int photos_ = 0;
};

}  // namespace kelo::test
