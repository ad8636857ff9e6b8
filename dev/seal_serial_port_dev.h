#pragma once
// The seal machine over a serial line: 9600 baud, 8 data bits, no parity,
// one stop bit, no flow control, raw. Reads are frame-aware: the start byte
// and the length byte first, then the rest of the frame. Nothing is
// discarded before a write, so bytes left over from a rejected answer are
// read by the next exchange.
#include "dev/seal_dev.h"
#include "dev/serial_port.h"

namespace kelo::dev {

class seal_serial_port_dev final : public basic_seal_dev<io::serial_port> {
public:
    seal_serial_port_dev() = default;
    ~seal_serial_port_dev() override = default;

    std::error_code do_open(const std::string& path) override;
    std::size_t write(const std::uint8_t* request, std::size_t size, std::error_code& ec) override;
    std::size_t read(std::uint8_t* answer, std::size_t capacity, std::error_code& ec) override;
};

}  // namespace kelo::dev
