/*
 * Wraps an hidapi handle. The constructor and destructor pair hid_init with hid_exit, open and
 * close set and clear the handle, and reads wait through sliced_wait so the stop can cut them
 * short.
 */
#include "dev/usb_hid.h"

#include <cerrno>

#include <hidapi.h>

namespace kelo::io {

usb_hid::usb_hid(int read_timeout_ms) : timeout_ms_(read_timeout_ms)
{
    hid_init();
}

usb_hid::~usb_hid()
{
    close();
    hid_exit();
}

std::error_code usb_hid::open(const std::string& path)
{
    handle_ = hid_open_path(path.c_str());
    if (handle_ == nullptr) return {EBADF, std::system_category()};
    return {};
}

std::error_code usb_hid::close()
{
    if (handle_ != nullptr) hid_close(handle_);
    handle_ = nullptr;
    return {};
}

int usb_hid::write(const std::uint8_t* data, std::size_t size)
{
    return hid_write(handle_, data, size);
}

int usb_hid::read(std::uint8_t* data, std::size_t capacity)
{
    return read(data, capacity, timeout_ms_);
}

int usb_hid::read(std::uint8_t* data, std::size_t capacity, int timeout_ms)
{
    // A report comes whole: a wait in slices takes it as one wait would.
    int n = 0;
    // The callback answers true once hid_read_timeout returns anything but 0 (a byte count or a
    // negative error); n holds the last slice's result, so 0 means nothing arrived.
    kelo::dev::sliced_wait(stop_, timeout_ms, [&](int slice_ms) {
        n = hid_read_timeout(handle_, data, capacity, slice_ms);
        return n != 0;
    });
    return n;
}

}  // namespace kelo::io
