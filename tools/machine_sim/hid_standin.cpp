// Test-only stand-in for hidapi: the same function names, so that a program
// linked against it ahead of -lhidapi-libusb (or run with it in LD_PRELOAD)
// sends its HID reports to a machine simulator instead of a USB device.
// hid_open_path connects a SOCK_SEQPACKET Unix socket: the one named by
// KELO_HID_STANDIN_SOCKET when that is set, else the path itself. One packet
// is one report. There is no enumeration: USB discovery finds nothing here.
// The test hooks of hid_standin.h force library failures and count handles.
#include "machine_sim/hid_standin.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <hidapi.h>

struct hid_device_ {
    int fd = -1;
    bool nonblocking = false;
};

namespace {

const wchar_t* const no_such_function = L"not available in the HID stand-in";
const hid_api_version standin_version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};

// A result forced on the next calls of one function.
struct forced_result {
    std::atomic<int> result{0};
    std::atomic<int> left{0};

    void set(int r, int count)
    {
        result = r;
        left = count;
    }
    // True, with the result, when this call is one of them.
    bool take(int& r)
    {
        int n = left.load();
        while (n > 0) {
            if (left.compare_exchange_weak(n, n - 1)) {
                r = result.load();
                return true;
            }
        }
        return false;
    }
};

forced_result forced_write;
forced_result forced_read;
forced_result forced_waiting_read;  // only reads that wait for a report
std::atomic<int> open_handles{0};
std::atomic<int> peak_handles{0};

void count_open()
{
    const int now = ++open_handles;
    int peak = peak_handles.load();
    while (now > peak && !peak_handles.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

extern "C" {

void kelo_hid_standin_force_write(int result, int count)
{
    forced_write.set(result, count);
}

void kelo_hid_standin_force_read(int result, int count)
{
    forced_read.set(result, count);
}

void kelo_hid_standin_force_waiting_read(int result, int count)
{
    forced_waiting_read.set(result, count);
}

int kelo_hid_standin_open_handles(void)
{
    return open_handles.load();
}

int kelo_hid_standin_peak_handles(void)
{
    return peak_handles.load();
}

void kelo_hid_standin_reset_peak(void)
{
    peak_handles = open_handles.load();
}

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short, unsigned short)
{
    return nullptr;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info*) {}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short, unsigned short, const wchar_t*)
{
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    const char* target = std::getenv("KELO_HID_STANDIN_SOCKET");
    if (target == nullptr || *target == '\0') target = path;
    if (target == nullptr) return nullptr;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(target) >= sizeof addr.sun_path) return nullptr;
    std::strcpy(addr.sun_path, target);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd == -1) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* dev = new hid_device_;
    dev->fd = fd;
    count_open();
    return dev;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (dev == nullptr) return -1;
    int forced = 0;
    if (forced_write.take(forced)) return forced;
    ssize_t n = ::send(dev->fd, data, length, MSG_NOSIGNAL);
    return n < 0 ? -1 : static_cast<int>(n);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (dev == nullptr) return -1;
    int forced = 0;
    if (forced_read.take(forced)) return forced;
    if (milliseconds != 0 && forced_waiting_read.take(forced)) return forced;
    pollfd p{dev->fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    ssize_t n = ::recv(dev->fd, data, length, 0);
    if (n <= 0) return -1;  // the simulator went away: the device is gone
    return static_cast<int>(n);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    return hid_read_timeout(dev, data, length, dev != nullptr && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (dev == nullptr) return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device*, const unsigned char*, size_t)
{
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev)
{
    if (dev == nullptr) return;
    ::close(dev->fd);
    delete dev;
    --open_handles;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device*, wchar_t*, size_t)
{
    return -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device*, wchar_t*, size_t)
{
    return -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device*, wchar_t*, size_t)
{
    return -1;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device*)
{
    return nullptr;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t)
{
    return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*)
{
    return no_such_function;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    return &standin_version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

}  // extern "C"
