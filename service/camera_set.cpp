// The service's three cameras and the sealing process's pictures
// (camera_set.h).
#include "service/camera_set.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "app/settings.h"
#include "dev/camera.h"
#include "dev/usb_identities.h"
#include "service/operator_interface.h"
#include "service/machine_param_store.h"
#include "service/task_life.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

// Passed with every photograph's frame query.
constexpr unsigned photo_flags = camera::query_warm_up | camera::query_crop;

// The [Camera] keys of one camera in the settings file, with the defaults used when a key is
// absent.
struct camera_keys {
    const char* identity;
    const char* identity_default;
    const char* width;
    int width_default;
    const char* height;
    int height_default;
    const char* fps;  // null for the document camera
    const char* frames_per_segment;
    const char* shared;  // its switch lets the camera be open with the document camera
};

// Indexed by camera_role.
const camera_keys camera_settings[] = {
    {"PidVid1", dev::usb_ids::document_camera, "camera_width", 3840, "camera_height", 2880, nullptr, nullptr,
     nullptr},
    {"PidVid2", dev::usb_ids::front_camera, "width2", 320, "height2", 240, "RecordFPS2", "MaxWriteFram2",
     "SameCam2"},
    {"PidVid3", dev::usb_ids::door_camera, "width3", 320, "height3", 240, "RecordFPS3", "MaxWriteFram3",
     "SameCam3"},
};

const camera_keys& settings_of(camera_role role)
{
    // The enum's order, 0 to 2, is the table's order.
    return camera_settings[static_cast<int>(role)];
}

// Reads config_file() again on each call, so a changed setting takes effect at the next open or
// photograph.
int camera_setting(const char* key, int def)
{
    return get_value("Camera", key, def, config_file().c_str());
}

// The document camera shares with itself.
bool shared_with_document(camera_role role)
{
    const char* key = settings_of(role).shared;
    // A null key means the document camera itself, which is always true; otherwise the camera's
    // sharing switch must be nonzero, and an absent switch (default 0) means not shared.
    return key == nullptr || camera_setting(key, 0) != 0;
}

// A photograph read into the camera's kept buffer (a new one when a caller
// still holds the last picture); empty when there is none.
cv::Mat photograph_frame(camera::general_camera& cam, camera::frame_keeper& kept)
{
    cv::Mat frame = kept.lend();
    // The query may leave `frame` empty, which take_photo turns into capture_error.
    cam.query_frame(frame, photo_flags);
    kept.keep(frame);
    return frame;
}

}  // namespace

// Only references are kept, so the task, the parameter store and the hub must outlive this object.
camera_set::camera_set(task_life& life, machine_param_store& params, operator_interface& hub)
    : life_(life), params_(params), hub_(hub)
{
}

camera_set::~camera_set() = default;

std::error_code camera_set::load_jpeg_params()
{
    // The defaults here are 80 and 50; until this runs, the members keep their initial 80 and 100.
    jpeg_quality_ = camera_setting("JpegQuality", 80);
    jpeg_zoom_ = camera_setting("JpegZoom", 50);
    return {};
}

std::shared_ptr<camera::general_camera>& camera_set::camera_slot(camera_role role)
{
    // The role is used as the index, which matches the enum's order.
    return cameras_[static_cast<std::size_t>(role)];
}

std::shared_ptr<camera::general_camera> camera_set::camera_object(camera_role role)
{
    std::lock_guard<std::mutex> lock(camera_mutex_);
    std::shared_ptr<camera::general_camera>& slot = camera_slot(role);
    // Created lazily, so the returned pointer is never null; the new object is closed until
    // open_camera opens it.
    if (!slot) slot = std::make_shared<camera::general_camera>();
    return slot;
}

std::error_code camera_set::close_camera(camera_role role)
{
    std::shared_ptr<camera::general_camera> cam;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        // The swap leaves the slot empty and moves the camera out, so the slow close happens
        // outside the lock, and a later camera_object makes a fresh object.
        cam.swap(camera_slot(role));
    }
    if (!cam) return {};
    // Only the front and door cameras are deactivated and stop recording before they close; the
    // document camera is simply closed.
    if (role != camera_role::document) {
        cam->deactivate();
        cam->stop_record();
    }
    cam->close();
    return {};
}

std::error_code camera_set::stop_camera_record(camera_role role)
{
    std::shared_ptr<camera::general_camera> cam;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        // The copy keeps the camera alive while it is stopped, even if close_camera empties the
        // slot at the same time.
        cam = camera_slot(role);
    }
    if (cam && cam->is_opened()) cam->stop_record();
    return {};
}

std::error_code camera_set::open_camera(camera_role role, camera::general_camera& cam)
{
    const camera_keys& keys = settings_of(role);
    const std::string identity = get_value("Camera", keys.identity, keys.identity_default, config_file().c_str());

    std::string id;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        for (const dev::usb_dev_info& entry : camera_list_) {
            // Matching is by substring, and the first entry in camera_list_ that contains the
            // identity wins; an empty list gives camera_no_found.
            if (entry.id.find(identity) != std::string::npos) {
                id = entry.id;
                break;
            }
        }
    }
    if (id.empty()) return seal_errc::camera_no_found;

    // The device look-up runs outside the lock, and its result is written back to the kept entry
    // that has the same id.
    const dev::usb_dev_info found = dev::find_device_by_id(id);
    {
        // The entry takes what the look-up found, an empty record included.
        std::lock_guard<std::mutex> lock(camera_mutex_);
        for (dev::usb_dev_info& entry : camera_list_) {
            if (entry.id == id) {
                entry = found;
                break;
            }
        }
    }
    get_logger()->info("camera dev name: {}", found.dev_name);
    // An empty device name means the look-up found nothing; it is logged and then refused.
    if (found.dev_name.empty()) return seal_errc::camera_no_found;

    const int width = camera_setting(keys.width, keys.width_default);
    const int height = camera_setting(keys.height, keys.height_default);
    if (keys.fps) {
        // Only the front and door cameras have these keys; frames per segment and frames per
        // second each default to 10.
        cam.set_record_params(camera_setting(keys.frames_per_segment, 10), camera_setting(keys.fps, 10));
    }
    cam.set_device(found.dev_name, width, height, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    if (role == camera_role::document) {
        // The crop margins come from the machine parameters at each open of the document camera.
        const crop_margins m = params_.margins();
        cam.set_crop_margins(m.left, m.top, m.right, m.bottom);
    }
    const std::error_code ec = cam.open();
    get_logger()->info("camera_ open ------ {}X{} {}", width, height, ec ? ec.message() : std::string());
    // The open's error is returned unchanged; on success the logged message is empty.
    return ec;
}

std::error_code camera_set::open_document_camera()
{
    const std::shared_ptr<camera::general_camera> cam = camera_object(camera_role::document);
    return open_camera(camera_role::document, *cam);
}

std::error_code camera_set::open_photo_camera(camera_role role, std::shared_ptr<camera::general_camera>& cam)
{
    if (role != camera_role::document) {
        // The front or door camera closes the document camera first, unless its sharing switch is
        // on.
        if (!shared_with_document(role)) close_camera(camera_role::document);
    } else {
        std::shared_ptr<camera::general_camera> door;
        std::shared_ptr<camera::general_camera> front;
        {
            std::lock_guard<std::mutex> lock(camera_mutex_);
            door = camera_slot(camera_role::door);
            front = camera_slot(camera_role::front);
        }
        // The document camera closes each of the other two that is open and not shared.
        if (door && door->is_opened() && !shared_with_document(camera_role::door)) close_camera(camera_role::door);
        if (front && front->is_opened() && !shared_with_document(camera_role::front)) {
            close_camera(camera_role::front);
        }
    }
    cam = camera_object(role);
    // An open camera is reused as it is, so changed size or crop settings only apply after it has
    // been closed.
    if (cam->is_opened()) return {};
    return open_camera(role, *cam);
}

void camera_set::keep_machine_cameras(const dev::usb_dev_node& node)
{
    std::lock_guard<std::mutex> lock(camera_mutex_);
    // The whole list is replaced by the node's cameras, and the devices are matched again at the
    // next open.
    camera_list_ = node.cameras;
}

void camera_set::replace_camera1(bool same_machine)
{
    std::shared_ptr<camera::general_camera> old;
    {
        std::lock_guard<std::mutex> lock(camera_mutex_);
        // The machine's own camera, opened again, is the one it had.
        std::shared_ptr<camera::general_camera>& slot = camera_slot(camera_role::document);
        // When the machine is the same and the document camera already exists, it is kept.
        // Otherwise the slot gets a new closed object, and any old camera is closed outside the
        // lock.
        if (!same_machine || !slot) old = std::exchange(slot, std::make_shared<camera::general_camera>());
    }
    // A photograph running on it ends without a picture.
    if (old) old->close();
}

std::error_code camera_set::take_photo(cv::Mat& picture, camera_role role)
{
    std::shared_ptr<camera::general_camera> cam;
    if (auto ec = open_photo_camera(role, cam)) return ec;
    // Each role has its own frame buffer, so photographs from different cameras do not share one.
    const cv::Mat frame = photograph_frame(*cam, photo_frames_[static_cast<int>(role)]);
    if (frame.empty()) return seal_errc::capture_error;
    // cv::Mat assignment shares the pixel data, so the caller's picture refers to the kept buffer.
    picture = frame;
    return {};
}

std::error_code camera_set::take_jpeg(std::vector<unsigned char>& jpeg, camera_role role)
{
    cv::Mat frame;
    if (auto ec = take_photo(frame, role)) return ec;
    // Encoded at full size; only save_image_jpg scales by jpeg_zoom_.
    cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality_});
    return {};
}

std::error_code camera_set::start_video_record(camera_role role, std::string& target)
{
    if (target.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        // The name is the task ID, an underscore, the four-digit year, then month, day, hour,
        // minute and second in local time, each two digits, with ".avi" appended.
        target = fmt::format("{}{}_{:d}{:02d}{:02d}{:02d}{:02d}{:02d}.avi", image_dir() + "/", life_.current().taskID,
                             t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
    // A bare file name has no parent path, so no folder is created for it.
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code fs_ec;
        std::filesystem::create_directories(folder, fs_ec);
        // The call fails with folder_error when creation fails or when the path exists but is not
        // a directory.
        if (fs_ec || !std::filesystem::is_directory(folder)) return seal_errc::folder_error;
    }

    if (!shared_with_document(role)) close_camera(camera_role::document);
    // Whichever of the front and door cameras is not recording is closed, so the two never record
    // at once.
    close_camera(role == camera_role::door ? camera_role::front : camera_role::door);
    const std::shared_ptr<camera::general_camera> cam = camera_object(role);
    // The camera is set up and opened here even when it is already open, with the settings read
    // again.
    if (auto ec = open_camera(role, *cam)) return ec;
    // A recording that cannot record must not answer success.
    if (cam->start_record(target) != 0) return seal_errc::capture_error;
    return {};
}

// ------------------------------------------------------------ live video

int camera_set::fetch_video_frame(int, std::vector<unsigned char>&)
{
    return 0;
}

// ------------------------------------------------------------ pictures of the sealing process

std::error_code camera_set::save_image_jpg(const std::string& dir, const std::string& name,
                                             const cv::Mat& picture)
{
    std::error_code fs_ec;
    // Missing folders in `dir` are created first, and the call fails with folder_error when that
    // does not yield a directory.
    std::filesystem::create_directories(dir, fs_ec);
    if (fs_ec || !std::filesystem::is_directory(dir)) return seal_errc::folder_error;
    std::vector<unsigned char> bytes;
    try {
        cv::Mat scaled;
        // A zoom of 50 halves both sides: a 3840×2880 photograph is saved at 1920×1440.
        const double scale = jpeg_zoom_ / 100.0;
        cv::resize(picture, scaled, cv::Size(), scale, scale, cv::INTER_LINEAR);
        if (!cv::imencode(".jpg", scaled, bytes, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality_})) return seal_errc::jpeg_encode_error;
    } catch (const cv::Exception& e) {
        // An empty picture or a scale of 0 percent.
        get_logger()->error("save_image_jpg {}: {}", name, e.what());
        return seal_errc::jpeg_encode_error;
    }
    // An existing file with the same name is overwritten.
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return {};
}

void camera_set::show_picture(const cv::Mat& picture)
{
    std::vector<unsigned char> jpeg;
    // The preview uses the full-size picture at jpeg_quality_, without jpeg_zoom_.
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality_});
    hub_.view_img(jpeg);
}

std::error_code camera_set::photograph_sheet(cv::Mat& sheet, const char* box)
{
    const std::error_code ec = take_photo(sheet, camera_role::document);
    // The message box is shown only when the photograph fails, with `box` converted from UTF-8 to
    // GB2312 for the hub.
    if (ec && box != nullptr) hub_.messagebox(gb2312_from_utf8(box));
    return ec;
}

}  // namespace kelo
