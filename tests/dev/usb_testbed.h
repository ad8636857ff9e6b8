#pragma once
// A umockdev testbed for tests run under umockdev-wrapper: loads a record
// from tests/dev/testbeds and answers the Video4Linux capability and format
// queries of the camera nodes it declares (see testbeds/README.md).
#include <string>
#include <vector>

#include <umockdev.h>

namespace kelo::test {

class usb_testbed {
public:
    usb_testbed();
    ~usb_testbed();
    usb_testbed(const usb_testbed&) = delete;
    usb_testbed& operator=(const usb_testbed&) = delete;

    // Adds the devices of a record file of the testbeds folder ("rig.umockdev").
    // Returns an error text, empty on success.
    std::string load(const std::string& name);

    UMockdevTestbed* get() const { return testbed_; }

    // Whether the process runs under umockdev-wrapper.
    static bool mocked();
    // Registers a GoogleTest environment that ends the test program with 77
    // (skipped) when it does not run under umockdev-wrapper.
    static void skip_unless_mocked();
    // This process's socket for the HID stand-in (tools/machine_sim), put
    // in the environment as KELO_HID_STANDIN_SOCKET the first time it is
    // asked for, and never taken out. Ask for it at static initialisation:
    // the first testbed of a process starts a thread that reads the
    // environment until the process ends, and a setenv or unsetenv beside
    // that thread can crash it.
    static const std::string& hid_standin_socket();

private:
    UMockdevTestbed* testbed_;
    std::vector<UMockdevIoctlBase*> handlers_;
};

}  // namespace kelo::test
