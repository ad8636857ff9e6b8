#pragma once
// A umockdev testbed for tests run under umockdev-wrapper: loads a record
// from tests/dev/testbeds and answers the Video4Linux capability and format
// queries of the camera nodes it declares (see testbeds/README.md).
// Each testbed replaces UMOCKDEV_DIR, which the test main set before any
// thread (support/test_environment.h). A testbed released takes the variable
// out of the environment, and the next one would add it again beside the
// threads that read it: so a testbed left behind is emptied and kept, and
// all are released when the process ends.
#include <string>
#include <vector>

#include <umockdev.h>

namespace kelo::test {

class usb_testbed {
public:
    usb_testbed();
    ~usb_testbed();  // empties the testbed; released at the process's end
    usb_testbed(const usb_testbed&) = delete;
    usb_testbed& operator=(const usb_testbed&) = delete;

    // Adds the devices of a record file of the testbeds folder ("rig.umockdev").
    // Returns an error text, empty on success.
    std::string load(const std::string& name);

    UMockdevTestbed* get() const { return testbed_; }

    // Registers a GoogleTest environment that ends the test program with 77
    // (skipped) when it does not run under umockdev-wrapper.
    static void skip_unless_mocked();

private:
    UMockdevTestbed* testbed_;
    std::vector<UMockdevIoctlBase*> handlers_;
};

}  // namespace kelo::test
