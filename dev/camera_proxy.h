#pragma once
// The camera handle of the camera-settings dialog: passed by value, every
// copy sharing one camera object, which is closed and destroyed with the
// last copy. `open` takes the first present camera of a fixed list of USB
// identities at full resolution.
#include <memory>
#include <system_error>

#include "dev/camera.h"

namespace kelo {

class camera_proxy {
public:
    // Success, seal error -3 "camera_no_found." when none of the cameras has
    // a capture node (the proxy then keeps an unopened camera object), or the
    // camera's own -40 "camera_open_error.". Opening again searches again
    // and reopens the same camera object.
    std::error_code open();

    // The shared camera; empty before the first `open`.
    const std::shared_ptr<camera::general_camera>& camera() const { return camera_; }

private:
    std::shared_ptr<camera::general_camera> camera_;
};

}  // namespace kelo
