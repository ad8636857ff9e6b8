#pragma once
// The seal machine over a serial line: 9600 baud, 8 data bits, no parity,
// one stop bit, no flow control, raw. Reads are frame-aware: the start byte
// and the length byte first, then the rest of the frame. The owner discards
// pending input before each write, so bytes left over from a rejected or
// late answer are never read as the next answer.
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
    // Takes in what arrives until the line is quiet, then empties the input
    // queue.
    std::error_code discard_input() override;
};

}  // namespace kelo::dev
