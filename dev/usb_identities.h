#pragma once
// The USB identities of the seal machine and of the cameras the program
// looks for, as the discovery texts spell them ("VID_{:04X}&PID_{:04X}").
// Each default of the settings and each search names one of these.
namespace kelo::dev::usb_ids {

// The machine's HID controller, as an identity and as the end of an
// inventory node key ("{:04X}:{:04X}").
inline constexpr const char* machine = "VID_9035&PID_0004";
inline constexpr const char* machine_node = "9035:0004";

// The default cameras: 1 the document camera, 2 the front camera, 3 the
// camera that records the open safety door ([Camera] "PidVid1" to "PidVid3").
inline constexpr const char* document_camera = "VID_1BCF&PID_5001";
inline constexpr const char* front_camera = "VID_1BCF&PID_3002";
inline constexpr const char* door_camera = "VID_1BCF&PID_6001";

// The cameras the settings dialog may adjust, in order of preference.
inline constexpr const char* adjustable_cameras[] = {
    "VID_1BCF&PID_8A01",
    "VID_1BCF&PID_0B15",
    document_camera,
    "VID_1BCD&PID_4001",
};

}  // namespace kelo::dev::usb_ids
