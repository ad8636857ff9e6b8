#pragma once
// The service's three cameras, named by their camera_role: camera 1
// photographs the document, camera 2 the front, camera 3 records while the
// safety door is open. Each is found among the cameras behind the machine's
// hub by its identity from "vqx.ini" [Camera]; unless a sharing key says
// otherwise, the document camera is never open together with another one.
// Also the sealing process's pictures: saved as JPEG, shown, photographed.
// The sealing process is handed it as its `sealing_cameras`.
//
// Threads: the server threads, the hub's action thread and the worker (the
// photographs, the recordings, the pictures); the link's opening (under its
// opening_mutex) through keep_machine_cameras and replace_camera1.
//
// Locks: `camera_mutex_` guards camera_list_ and the three camera pointers,
// for a copy or a swap only, never across a capture or a recording; each
// camera keeps its own lock (dev/camera.h), and each of `photo_frames_` its
// own (dev/frame_keeper.h). The JPEG settings are written by
// load_jpeg_params as a task's machine is loaded, before its pictures.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>

#include "dev/frame_keeper.h"
#include "dev/usb_discovery.h"
#include "dev/video_interface_proxy.h"
#include "service/camera_role.h"
#include "service/sealing_parts.h"

namespace kelo {

class machine_param_store;
class operator_interface;
class task_life;
namespace camera {
class general_camera;
}

class camera_set final : public sealing_cameras, public video_frame_source {
public:
    camera_set(task_life& life, machine_param_store& params, operator_interface& hub);
    ~camera_set() override;
    camera_set(const camera_set&) = delete;
    camera_set& operator=(const camera_set&) = delete;

    std::error_code load_jpeg_params();
    std::error_code close_camera(camera_role role);
    std::error_code stop_camera_record(camera_role role);
    // The document camera set up from the settings and opened.
    std::error_code open_document_camera();
    // The document or the front camera's photograph.
    std::error_code take_photo(cv::Mat& picture, camera_role role) override;
    // take_photo's picture as JPEG.
    std::error_code take_jpeg(std::vector<unsigned char>& jpeg, camera_role role);
    // The front or the door camera records; an empty target gets a name
    // under image_dir(), handed back in `target`. -16 when the camera cannot
    // record it (a target without an extension).
    std::error_code start_video_record(camera_role role, std::string& target);
    std::error_code save_image_jpg(const std::string& dir, const std::string& name, const cv::Mat& picture) override;
    // The picture in the visible window's preview, as JPEG at jpeg_quality_.
    void show_picture(const cv::Mat& picture) override;
    // A photograph from the document camera; on a failure `box` shown
    // (none when null) and the error returned. Shared by the sealing process
    // and the position jobs.
    std::error_code photograph_sheet(cv::Mat& sheet, const char* box = "拍照错误！") override;
    // One encoded picture of camera `camera_index` for the live-video dialog;
    // returns the number of bytes written (0: no frame).
    int fetch_video_frame(int camera_index, std::vector<unsigned char>& frame) override;

    // Run by the link under its opening_mutex: the cameras of the node
    // found, camera 1 before a HID machine opens.
    void keep_machine_cameras(const dev::usb_dev_node& node);
    void replace_camera1(bool same_machine);

private:
    // The pointer that holds the camera of `role`; the caller holds
    // camera_mutex_.
    std::shared_ptr<camera::general_camera>& camera_slot(camera_role role);
    // The camera of `role`, a new closed object when it has none.
    std::shared_ptr<camera::general_camera> camera_object(camera_role role);
    // The camera of `role` set up from the settings and opened.
    std::error_code open_camera(camera_role role, camera::general_camera& cam);
    // The camera of a photograph, open; the cameras that may not be open
    // with it closed first.
    std::error_code open_photo_camera(camera_role role, std::shared_ptr<camera::general_camera>& cam);

    task_life& life_;
    machine_param_store& params_;
    operator_interface& hub_;
    std::vector<dev::usb_dev_info> camera_list_;
    std::mutex camera_mutex_;  // guards camera_list_ and the three camera pointers, briefly
    // One per camera_role, reached through camera_slot.
    std::array<std::shared_ptr<camera::general_camera>, 3> cameras_;
    // The frame buffers of the photographs, one per camera_role (the door
    // camera only records: its stays empty), kept while the cameras close
    // and reopen and from task to task.
    camera::frame_keeper photo_frames_[3];
    int jpeg_quality_ = 80;
    int jpeg_zoom_ = 100;
};

}  // namespace kelo
