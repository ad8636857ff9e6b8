/*
 * Fake cameras record each call and, unless told to fail, hand out a 4x4 three-channel picture
 * filled with the running photo count.
 */
#include "support/fake_cameras.h"

#include "service/operator_interface.h"
#include "service/text_codec.h"

namespace kelo::test {

namespace {

const char* role_name(camera_role role)
{
    switch (role) {
    case camera_role::document: return "document";
    case camera_role::front: return "front";
    case camera_role::door: return "door";
    }
    // Reached only for a role value outside the three named ones.
    return "?";
}

}  // namespace

std::error_code fake_cameras::take_photo(cv::Mat& picture, camera_role role)
{
    if (auto ec = called("take_photo", role_name(role))) return ec;
    picture = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(++photos_));
    return {};
}

std::error_code fake_cameras::photograph_sheet(cv::Mat& sheet, const char* box)
{
    if (auto ec = called("photograph_sheet")) {
        // The box comes as UTF-8 and is converted to GB2312, the encoding the operator's
        // messagebox takes.
        if (box != nullptr) hub_.messagebox(gb2312_from_utf8(box));
        return ec;
    }
    sheet = cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(++photos_));
    return {};
}

void fake_cameras::show_picture(const cv::Mat&)
{
    called("show_picture");
}

std::error_code fake_cameras::save_image_jpg(const std::string&, const std::string& name, const cv::Mat&)
{
    return called("save_image_jpg", name);
}

}  // namespace kelo::test
