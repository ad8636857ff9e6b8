/*
 * Builds umockdev testbeds for the USB tests: load adds a recorded device file from
 * KELO_TESTBED_DIR, then attaches an ioctl handler, fed from the video_nodes table, to each listed
 * video node that the file created. Those handlers answer VIDIOC_QUERYCAP and VIDIOC_G_FMT and
 * reject every other request. A usb_testbed releases its handlers on destruction, but the umockdev
 * object is only cleared and kept until process exit. UMOCKDEV_DIR must be set before the first
 * testbed is made, and skip_unless_mocked ends the run with code 77 when not under
 * umockdev-wrapper.
 */
#include "usb_testbed.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include "support/test_environment.h"

namespace kelo::test {

namespace {

// What the camera nodes of the testbeds answer.
struct video_node {
    const char* node;
    std::uint32_t device_caps;
    std::uint32_t pixel_format;
};

// A node absent from the loaded file gets no handler; video1 is metadata only and so answers no
// format request.
const video_node video_nodes[] = {
    {"/dev/video0", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, V4L2_PIX_FMT_MJPEG},
    {"/dev/video1", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, 0},
    {"/dev/video2", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, V4L2_PIX_FMT_YUYV},
    {"/dev/video3", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, V4L2_PIX_FMT_H264},
};

// data is the video_node entry that load connected; returning TRUE in every branch marks each
// request as handled here.
gboolean answer_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    const auto* node = static_cast<const video_node*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    if (request == VIDIOC_QUERYCAP) {
        // Resolving maps the caller's pointer argument to a buffer of the struct's size; if that
        // fails, the ioctl fails with EFAULT.
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_capability), &error);
        if (!out) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        v4l2_capability caps{};
        std::strcpy(reinterpret_cast<char*>(caps.driver), "uvcvideo");
        std::strcpy(reinterpret_cast<char*>(caps.card), "Kelo Camera");
        // capabilities describe the whole device, while device_caps comes from the node, so a
        // client reading device_caps sees video1 as metadata only.
        caps.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
            | V4L2_CAP_DEVICE_CAPS;
        caps.device_caps = node->device_caps;
        std::memcpy(out->data, &caps, sizeof caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // Only capture nodes answer G_FMT; a request on video1 falls through to the final EINVAL.
    if (request == VIDIOC_G_FMT && (node->device_caps & V4L2_CAP_VIDEO_CAPTURE)) {
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(v4l2_format), &error);
        v4l2_format format{};
        if (out) {
            // The caller's struct is copied in first to read the buffer type it asked for; only
            // VIDEO_CAPTURE is answered.
            std::memcpy(&format, out->data, sizeof format);
        }
        if (!out || format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        // Every capture node reports 640x480, differing only in pixel format.
        format.fmt.pix.width = 640;
        format.fmt.pix.height = 480;
        format.fmt.pix.pixelformat = node->pixel_format;
        std::memcpy(out->data, &format, sizeof format);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return TRUE;
}

class skip_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!under_umockdev()) {
            std::cerr << "not under umockdev-wrapper: skipped\n";
            // 77 is the code that test harnesses such as automake's and meson's count as skipped.
            std::exit(77);
        }
    }
};

// The testbeds left behind, released when the process ends. Never
// destroyed: the exit handler may run after the statics are gone.
std::vector<UMockdevTestbed*>& kept_testbeds()
{
    // Allocated once and never deleted, so the vector outlives every static destructor.
    static auto* testbeds = new std::vector<UMockdevTestbed*>;
    return *testbeds;
}

void release_kept_testbeds()
{
    for (UMockdevTestbed* testbed : kept_testbeds()) g_object_unref(testbed);
    kept_testbeds().clear();
}

UMockdevTestbed* new_testbed()
{
    // Without the variable, the testbed would add it while its own thread
    // already reads the environment.
    if (std::getenv("UMOCKDEV_DIR") == nullptr)
        throw std::logic_error("UMOCKDEV_DIR is not set: make a process_scratch before any testbed");
    return umockdev_testbed_new();
}

}  // namespace

usb_testbed::usb_testbed() : testbed_(new_testbed()) {}

usb_testbed::~usb_testbed()
{
    // Handlers go first, while the testbed they attach to still exists.
    for (auto* handler : handlers_) {
        g_object_unref(handler);
    }
    // Its devices go now; the object, its thread and sockets at the end.
    umockdev_testbed_clear(testbed_);
    // Registers the exit handler only when the list is empty, which happens just once per process
    // because nothing clears it before exit.
    if (kept_testbeds().empty()) std::atexit(release_kept_testbeds);
    kept_testbeds().push_back(testbed_);
}

std::string usb_testbed::load(const std::string& name)
{
    GError* error = nullptr;
    const std::string file = std::string(KELO_TESTBED_DIR) + "/" + name;
    if (!umockdev_testbed_add_from_file(testbed_, file.c_str(), &error)) {
        // The GError's message when there is one, otherwise a fallback naming the file.
        std::string text = error ? error->message : "cannot load " + file;
        g_clear_error(&error);
        return text;
    }
    for (const video_node& node : video_nodes) {
        // Only nodes the loaded file created exist in the testbed's view of /dev.
        if (access(node.node, F_OK) != 0) {
            continue;
        }
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        // The const_cast only satisfies gpointer; answer_ioctl reads the entry as const.
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(answer_ioctl),
                         const_cast<video_node*>(&node));
        // Stored before attaching, so a handler whose attach fails is still released by the
        // destructor.
        handlers_.push_back(handler);
        if (!umockdev_testbed_attach_ioctl(testbed_, node.node, handler, &error)) {
            std::string text = error ? error->message : "cannot attach to " + std::string(node.node);
            g_clear_error(&error);
            // Stops at the first failure; later nodes stay without a handler.
            return text;
        }
    }
    // An empty string means success, as the fixture's ASSERT_EQ against "" expects.
    return {};
}

void usb_testbed::skip_unless_mocked()
{
    ::testing::AddGlobalTestEnvironment(new skip_environment);
}

}  // namespace kelo::test
