#pragma once
// The seal machine over USB HID. A request frame travels as one output
// report whose report number is the frame's start byte; one input report is
// one answer. The HID library's own reader thread queues input reports;
// read() takes the oldest.
#include "dev/seal_dev.h"
#include "dev/usb_hid.h"

namespace kelo::dev {

class seal_hid_dev final : public basic_seal_dev<io::usb_hid> {
public:
    seal_hid_dev() = default;
    ~seal_hid_dev() override = default;

    std::error_code do_open(const std::string& path) override;
    std::size_t write(const std::uint8_t* request, std::size_t size, std::error_code& ec) override;
    std::size_t read(std::uint8_t* answer, std::size_t capacity, std::error_code& ec) override;
    // Reads queued reports with a zero time-out until none is left.
    std::error_code discard_input() override;

private:
    // System error 9 on a closed link.
    bool usable(std::error_code& ec) const;
};

}  // namespace kelo::dev
