#pragma once
// Serves a simulated machine to the HID stand-in library: a SOCK_SEQPACKET
// Unix socket at device_path(), one packet per report. The program's
// hid_open_path of that path (or of any path, with KELO_HID_STANDIN_SOCKET
// set to it) connects; each output report is one request, each answer one
// input report padded to 64 bytes.
//
// The constructor binds and starts one serving thread; the destructor stops
// and joins it and removes the socket file. One connection is served at a
// time; a new one replaces the old. cut() pulls the cable: the connection
// ends and nobody can connect until restore().
//
// Locks: `mutex_` guards `cut_` and `served_cut_`; the serving thread owns
// the sockets.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine_sim/machine.h"

namespace kelo::sim {

class hid_link {
public:
    hid_link(machine& m, std::string socket_path);  // throws std::system_error
    ~hid_link();
    hid_link(const hid_link&) = delete;
    hid_link& operator=(const hid_link&) = delete;

    const std::string& device_path() const { return path_; }

    // Both return once the serving thread has carried them out.
    void cut();
    void restore();

private:
    void serve();
    void deliver(int fd, const reply& r);
    void send_report(int fd, std::vector<std::uint8_t> report, bool pad);
    void listen_on_path();  // throws std::system_error
    void set_cut(bool cut);

    machine& machine_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool cut_ = false;
    bool served_cut_ = false;
    std::thread thread_;
};

}  // namespace kelo::sim
