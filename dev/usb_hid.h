#pragma once
// A USB HID device handle through hidapi (libusb back end). Holds the handle
// and the read time-out; the seal device link above it turns the library's
// results into error codes. Used by one thread at a time (its owner's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "dev/wait_stop.h"

struct hid_device_;

namespace kelo::io {

class usb_hid {
public:
    // Initialises the HID library (hid_init); a failure there is left to
    // hid_open_path, which initialises it again when needed.
    explicit usb_hid(int read_timeout_ms);
    // Closes the handle, then ends the HID library (hid_exit).
    ~usb_hid();
    usb_hid(const usb_hid&) = delete;
    usb_hid& operator=(const usb_hid&) = delete;

    bool is_open() const { return handle_ != nullptr; }
    int timeout() const { return timeout_ms_; }
    void set_timeout(int ms) { timeout_ms_ = ms; }
    // The program's stop that cuts its waits short (wait_stop.h); none by
    // default.
    void stop_with(const kelo::dev::wait_stop* stop) { stop_ = stop; }

    // hid_open_path; system error 9 when the library gives no handle.
    std::error_code open(const std::string& path);
    // Always succeeds.
    std::error_code close();
    // The library's results as they come: bytes or 0 or negative.
    int write(const std::uint8_t* data, std::size_t size);
    // One input report within the read time-out.
    int read(std::uint8_t* data, std::size_t capacity);
    // The same within `timeout_ms` (0: only what is queued).
    int read(std::uint8_t* data, std::size_t capacity, int timeout_ms);

private:
    hid_device_* handle_ = nullptr;
    int timeout_ms_;
    const kelo::dev::wait_stop* stop_ = nullptr;
};

}  // namespace kelo::io
