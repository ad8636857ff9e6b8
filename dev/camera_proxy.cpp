/*
 * Creates the shared camera object on first use, then tries each adjustable-camera USB identity in
 * list order and opens the camera on the first one found, at 3264x2448 with MJPG.
 */
#include "dev/camera_proxy.h"

#include "app/error_category.h"
#include "dev/usb_discovery.h"
#include "dev/usb_identities.h"

namespace kelo {

namespace {

constexpr int proxy_width = 3264;
constexpr int proxy_height = 2448;

}  // namespace

std::error_code camera_proxy::open()
{
    if (!camera_) {
        camera_ = std::make_shared<camera::general_camera>();
    }
    dev::usb_dev_info found;
    for (const char* identity : dev::usb_ids::adjustable_cameras) {
        found = dev::find_device_by_id(identity);
        if (!found.dev_name.empty()) {
            break;
        }
    }
    // When no identity matched, the loop leaves the last identity's empty result here.
    if (found.dev_name.empty()) {
        return seal_errc::camera_no_found;
    }
    camera_->set_device(found.dev_name, proxy_width, proxy_height,
                        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    return camera_->open();
}

}  // namespace kelo
