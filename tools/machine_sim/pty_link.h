#pragma once
// Serves a simulated machine on the master side of a pseudo-terminal: the
// program opens device_path() as its serial port. Requests are framed by
// their start and length bytes; answers are written back unpadded.
//
// The constructor starts one serving thread; the destructor stops and joins
// it. Before the program opens the port (and after it closes it) the master
// reports a hang-up: the thread waits and tries again, dropping any partial
// frame.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "machine_sim/machine.h"

namespace kelo::sim {

class pty_link {
public:
    explicit pty_link(machine& m);  // throws std::system_error when no pty can be had
    // Serves the master end of a pty made elsewhere (a umockdev testbed's
    // tty node, say), without taking it over: the caller closes it after
    // this object is gone. device_path() is then empty.
    pty_link(machine& m, int master_fd);
    ~pty_link();
    pty_link(const pty_link&) = delete;
    pty_link& operator=(const pty_link&) = delete;

    const std::string& device_path() const { return path_; }

private:
    void serve();
    void deliver(const reply& r);
    void write_all(const std::vector<std::uint8_t>& bytes);

    machine& machine_;
    int master_ = -1;
    bool owns_master_ = true;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kelo::sim
