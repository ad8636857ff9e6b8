#pragma once
// The roles of the service's three cameras.

namespace kelo {

// What each of the service's three cameras is for; the order is the cameras'
// numbering in the settings ("PidVid1" to "PidVid3").
enum class camera_role {
    document,  // camera 1: photographs the document (sealing, calibration)
    front,     // camera 2: the picture before each stamp
    door,      // camera 3: records while the safety door is open
};

}  // namespace kelo
