// The seal service's three cameras: camera 1 photographs the document,
// camera 2 the front, camera 3 records while the safety door is open. Each
// is found among the cameras behind the machine's hub by its identity from
// "vqx.ini" [Camera]; unless a sharing key says otherwise, camera 1 is never
// open together with camera 2 or camera 3.
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "app/settings.h"
#include "dev/camera.h"
#include "dev/usb_identities.h"
#include "service/seal_service.h"

namespace kelo {

namespace {

// Every photograph asks for both flags, whichever of the two photo cameras takes it.
constexpr unsigned photo_flags = camera::query_warm_up | camera::query_crop;

// One row of [Camera] keys and their defaults for a camera. Only cameras 2 and 3 record, so `fps`
// and `frames_per_segment` are null for camera 1, and open_camera skips the record settings when
// `fps` is null.
struct camera_keys {
    const char* identity;
    const char* identity_default;
    const char* width;
    int width_default;
    const char* height;
    int height_default;
    const char* fps;              // null for camera 1
    const char* frames_per_segment;
};

// Camera n reads row n - 1, so n must be 1, 2 or 3.
const camera_keys camera_settings[] = {
    {"PidVid1", dev::usb_ids::document_camera, "camera_width", 3840, "camera_height", 2880, nullptr, nullptr},
    {"PidVid2", dev::usb_ids::side_camera, "width2", 320, "height2", 240, "RecordFPS2", "MaxWriteFram2"},
    {"PidVid3", dev::usb_ids::front_camera, "width3", 320, "height3", 240, "RecordFPS3", "MaxWriteFram3"},
};

// An integer from the [Camera] section of config_file(), with `def` as its default.
int camera_setting(const char* key, int def)
{
    return get_value("Camera", key, def, config_file().c_str());
}

// Camera 2 reads "SameCam2" and any other n reads "SameCam3". A nonzero value lets camera n stay
// open while camera 1 is open.
bool shared_with_camera1(int n)
{
    return camera_setting(n == 2 ? "SameCam2" : "SameCam3", 0) != 0;
}

// A photograph read into the camera's kept buffer (a new one when a caller
// still holds the last picture); empty when there is none.
cv::Mat photograph_frame(camera::general_camera& cam, camera::frame_keeper& kept)
{
    cv::Mat frame = kept.lend();
    cam.query_frame(frame, photo_flags);
    kept.keep(frame);
    return frame;
}

}  // namespace

// JpegQuality defaults to 80 and JpegZoom to 50. This always answers success.
std::error_code seal_service::load_jpeg_params()
{
    jpeg_quality = camera_setting("JpegQuality", 80);
    jpeg_zoom = camera_setting("JpegZoom", 50);
    return {};
}

std::error_code seal_service::open_camera(int n, camera::general_camera& cam)
{
    const camera_keys& keys = camera_settings[n - 1];
    const std::string identity = get_value("Camera", keys.identity, keys.identity_default, config_file().c_str());

    // The first listed id that contains the configured identity as a substring wins. The mutex is
    // released before find_device_by_id, so the look-up never runs under camera_mutex.
    std::string id;
    {
        std::lock_guard<std::mutex> lock(camera_mutex);
        for (const dev::usb_dev_info& entry : camera_list) {
            if (entry.id.find(identity) != std::string::npos) {
                id = entry.id;
                break;
            }
        }
    }
    if (id.empty()) return seal_errc::camera_no_found;

    const dev::usb_dev_info found = dev::find_device_by_id(id);
    {
        // The entry takes what the look-up found, an empty record included.
        std::lock_guard<std::mutex> lock(camera_mutex);
        for (dev::usb_dev_info& entry : camera_list) {
            if (entry.id == id) {
                entry = found;
                break;
            }
        }
    }
    get_logger()->info("camera dev name: {}", found.dev_name);
    // The list entry has already been overwritten by this point. An empty device name, which is
    // also what a failed look-up gives, answers camera_no_found.
    if (found.dev_name.empty()) return seal_errc::camera_no_found;

    const int width = camera_setting(keys.width, keys.width_default);
    const int height = camera_setting(keys.height, keys.height_default);
    // Segment length and frame rate each default to 10 when their keys are missing.
    if (keys.fps) {
        cam.set_record_params(camera_setting(keys.frames_per_segment, 10), camera_setting(keys.fps, 10));
    }
    cam.set_device(found.dev_name, width, height, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    // Crop margins come from the machine parameter block and are set for camera 1 alone.
    if (n == 1) {
        const crop_margins m = params.margins();
        cam.set_crop_margins(m.left, m.top, m.right, m.bottom);
    }
    const std::error_code ec = cam.open();
    get_logger()->info("camera_ open ------ {}X{} {}", width, height, ec ? ec.message() : std::string());
    return ec;
}

std::error_code seal_service::open_photo_camera(int which, std::shared_ptr<camera::general_camera>& cam)
{
    // which == 0 picks camera 1, and any other value picks camera 2. Camera 2 closes camera 1
    // unless SameCam2 is set. Camera 1 closes camera 3 and then camera 2, each unless its own
    // sharing key is set.
    const int n = which != 0 ? 2 : 1;
    if (n == 2) {
        if (!shared_with_camera1(2)) close_camera(1);
    } else {
        // The pointers are copied under the lock, so close_camera runs without camera_mutex held.
        std::shared_ptr<camera::general_camera> other3;
        std::shared_ptr<camera::general_camera> other2;
        {
            std::lock_guard<std::mutex> lock(camera_mutex);
            other3 = camera3;
            other2 = camera2;
        }
        if (other3 && other3->is_opened() && !shared_with_camera1(3)) close_camera(3);
        if (other2 && other2->is_opened() && !shared_with_camera1(2)) close_camera(2);
    }
    {
        std::lock_guard<std::mutex> lock(camera_mutex);
        // The camera object is created on first use. `cam` shares ownership of it, so it stays
        // alive after the lock is released.
        auto& slot = n == 1 ? camera1 : camera2;
        if (!slot) slot = std::make_shared<camera::general_camera>();
        cam = slot;
    }
    // A camera that is already open is used as it is, without reopening it.
    if (cam->is_opened()) return {};
    return open_camera(n, *cam);
}

std::error_code seal_service::take_photo(cv::Mat& picture, int which)
{
    std::shared_ptr<camera::general_camera> cam;
    if (auto ec = open_photo_camera(which, cam)) return ec;
    // photo_frames[0] keeps camera 1's pictures and photo_frames[1] keeps camera 2's, the same
    // choice open_photo_camera makes.
    const cv::Mat frame = photograph_frame(*cam, photo_frames[which != 0 ? 1 : 0]);
    if (frame.empty()) return seal_errc::capture_error;
    picture = frame;
    return {};
}

std::error_code seal_service::take_jpeg(std::vector<unsigned char>& jpeg, int which)
{
    std::shared_ptr<camera::general_camera> cam;
    if (auto ec = open_photo_camera(which, cam)) return ec;
    const cv::Mat frame = photograph_frame(*cam, photo_frames[which != 0 ? 1 : 0]);
    if (frame.empty()) return seal_errc::capture_error;
    cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
    return {};
}

std::error_code seal_service::start_video_record(int which, std::string& target)
{
    // An empty target is filled in for the caller as image_dir()/<taskID>_YYYYMMDDhhmmss.avi from
    // local time. Every field after the year is two digits, so 9:05 reads "0905".
    if (target.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        target = fmt::format("{}{}_{:d}{:02d}{:02d}{:02d}{:02d}{:02d}.avi", image_dir() + "/", task.taskID,
                             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
    // A name without a folder part skips the check. Otherwise the folder must exist, or be
    // creatable, as a directory.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code fs_ec;
        std::filesystem::create_directories(folder, fs_ec);
        if (fs_ec || !std::filesystem::is_directory(folder)) return seal_errc::folder_error;
    }

    // which == 1 records on camera 3, and any other value records on camera 2. Camera 1 is closed
    // unless shared, and the other recording camera is always closed, so only one of them records
    // at a time.
    const int n = which == 1 ? 3 : 2;
    if (!shared_with_camera1(n)) close_camera(1);
    close_camera(n == 3 ? 2 : 3);
    std::shared_ptr<camera::general_camera> cam;
    {
        std::lock_guard<std::mutex> lock(camera_mutex);
        auto& slot = n == 3 ? camera3 : camera2;
        if (!slot) slot = std::make_shared<camera::general_camera>();
        cam = slot;
    }
    if (auto ec = open_camera(n, *cam)) return ec;
    // A recording that cannot record must not answer success.
    if (cam->start_record(target) != 0) return seal_errc::capture_error;
    return {};
}

}  // namespace kelo
