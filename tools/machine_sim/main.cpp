// machine_sim: runs a simulated seal machine on a pseudo-terminal (and, with
// --hid, on a socket for the HID stand-in) until SIGINT or SIGTERM, printing
// every request it receives.
//
//   machine_sim [--key HEX16] [--device-id N] [--firmware HEX] [--hid SOCKET]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "machine_sim/pty_link.h"

namespace {

// Prints one log record as a line: "request" or "bad frame", then the class, the type, each
// payload byte in hex and the status, with "(no answer)" when nothing was sent back; the flush
// makes each line show up at once even when stdout is a pipe.
void print_request(const kelo::sim::request_record& r)
{
    std::printf("%s class %u type 0x%02X payload", r.frame_ok ? "request" : "bad frame", r.frame_class, r.type);
    for (auto b : r.payload) std::printf(" %02X", b);
    std::printf(" -> status 0x%08X%s\n", r.status, r.answered ? "" : " (no answer)");
    std::fflush(stdout);
}

// Returns 2 so that main can hand it straight back as the exit status.
int usage()
{
    std::fprintf(stderr, "usage: machine_sim [--key HEX16] [--device-id N] [--firmware HEX] [--hid SOCKET]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    kelo::sim::identity id;
    unsigned long long key = 0;
    std::string hid_socket;
    // Every option takes a value, so an option left without one at the end, or any unknown option,
    // ends in usage().
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        // The stoul/stoull calls throw on text that isn't a number or is out of range, and that
        // lands in usage(); the casts then keep only the low bits, so --firmware 12345 becomes
        // 0x2345.
        try {
            if (arg == "--key")
                key = std::stoull(value, nullptr, 16);
            else if (arg == "--device-id")
                id.device_id = static_cast<std::uint32_t>(std::stoul(value));
            else if (arg == "--firmware")
                id.firmware = static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
            else if (arg == "--hid")
                hid_socket = value;
            else
                return usage();
        } catch (const std::exception&) {
            return usage();
        }
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // The link threads inherit this mask, so SIGINT and SIGTERM stay pending for sigtimedwait
    // below instead of interrupting any thread.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the link threads start

    kelo::sim::machine machine(id);
    // The 64-bit key is passed as its high and low halves: 0x0123456789ABCDEF gives 0x01234567 and
    // 0x89ABCDEF.
    machine.set_machine_key(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key));
    kelo::sim::pty_link pty(machine);
    std::printf("serial port: %s\n", pty.device_path().c_str());
    std::unique_ptr<kelo::sim::hid_link> hid;
    if (!hid_socket.empty()) {
        hid = std::make_unique<kelo::sim::hid_link>(machine, hid_socket);
        std::printf("hid socket: %s\n", hid->device_path().c_str());
    }
    std::fflush(stdout);

    std::size_t shown = 0;
    const timespec tick{0, 200 * 1000 * 1000};
    // sigtimedwait returns -1 when the 200 ms tick passes without a signal, so the log is printed
    // five times a second; a pending SIGINT or SIGTERM returns its number and ends the loop.
    while (sigtimedwait(&stop, nullptr, &tick) == -1) {
        const auto log = machine.requests();
        // shown counts the records already printed, so each record is printed once as the log
        // grows.
        for (; shown < log.size(); ++shown) print_request(log[shown]);
    }
    // Returning destroys hid and then pty, and each destructor joins its serving thread.
    return 0;
}
