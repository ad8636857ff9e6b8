#pragma once
// What a sealing process is handed besides the task's life and the
// operator: the machine, the cameras and the back-end, each a small
// interface (seal_process.h runs the process through them); the position
// jobs (position_job.h) are handed the same, their machine a little wider. The seal
// service hands it its parts, the machine (seal_machine.h), the cameras
// (camera_set.h) and the back-end client (backend_client.h); the tests
// hand it the fakes of tests/support.
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "service/camera_role.h"
#include "service/machine_param.h"

namespace kelo {

// What the paper wait asks the operator to put in.
namespace paper_kind {
constexpr int document = 0;   // the document to stamp
constexpr int void_page = 1;  // the invalid material, stamped void
constexpr int blank = 2;      // a blank sheet
}  // namespace paper_kind

// The safety door as the status and flag bytes give it.
namespace door_state {
constexpr int closed = 0;           // closed and locked
constexpr int elock_open = 1;       // electronic lock not closed
constexpr int mech_lock_open = 2;   // mechanical lock not closed
constexpr int tamper_fault = 3;     // anti-tamper fault
}  // namespace door_state

// What a sealing process asks of the machine.
class sealing_machine {
public:
    // The paper prompt of `type` (paper_kind) until the tray is closed.
    virtual std::error_code wait_paper_ready(int type) = 0;
    // One stamp of the seal in `slot` at (x, y); `before_stamp` runs right
    // before the stamp command, and its failure means no stamp.
    virtual std::error_code seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                         const std::function<std::error_code()>& before_stamp) = 0;
    // The paper door opened at once, without the service lock.
    virtual std::error_code open_paper_door_now() = 0;
    // A copy of `slot`'s record of the machine parameter block.
    virtual seal_slot_record slot_record(int slot) = 0;

protected:
    ~sealing_machine() = default;
};

// What the position jobs (position_job.h) ask of the machine besides what
// a sealing process asks; none of it takes the service lock.
class positioning_machine : public sealing_machine {
public:
    virtual int current_slot_count() const = 0;
    // One of the door_state values (seal_machine.h).
    virtual std::error_code get_door_state(int& door) = 0;
    // A bit for every slot whose seal is locked (`empty_as_set`: how an
    // empty slot counts).
    virtual std::error_code get_seal_lock_states(std::uint16_t& mask, int empty_as_set) = 0;
    virtual std::error_code set_seal_lock_states(unsigned mask) = 0;
    // The seal stock locked or unlocked.
    virtual std::error_code switch_stock_lock(bool unlock) = 0;
    // The "UseStock" setting: the machine has a seal stock.
    virtual bool use_stock() = 0;
    // The seal in `slot` taken at `angle`.
    virtual std::error_code take_seal_at(int slot, int angle) = 0;
    // The seal held stamped at machine position (x, y).
    virtual std::error_code stamp_at(int x, int y, bool ink) = 0;
    // The picture's margins of the machine parameter block.
    virtual crop_margins margins() = 0;
    // The conversion table's entry `index` given `c` and written to the
    // machine.
    virtual std::error_code write_conv_entry(int index, const float c[6]) = 0;

protected:
    ~positioning_machine() = default;
};

// What a sealing process asks of the cameras and the picture folder.
class sealing_cameras {
public:
    virtual std::error_code take_photo(cv::Mat& picture, camera_role role) = 0;
    // The document camera's photograph; on a failure `box` shown (none when
    // null) and the error returned.
    virtual std::error_code photograph_sheet(cv::Mat& sheet, const char* box) = 0;
    // The picture in the visible window's preview.
    virtual void show_picture(const cv::Mat& picture) = 0;
    virtual std::error_code save_image_jpg(const std::string& dir, const std::string& name,
                                           const cv::Mat& picture) = 0;

protected:
    ~sealing_cameras() = default;
};

// What a sealing process reports to the back-end.
class sealing_backend {
public:
    // The task's counts and state.
    virtual std::error_code update_sealtaskinfo() = 0;
    virtual std::error_code addimginfo(const std::string& paths, int image_type, int valid, int source) = 0;
    virtual std::error_code add_riskinfo(int task_type, int risk_type, const std::string& risk_text) = 0;

protected:
    ~sealing_backend() = default;
};

}  // namespace kelo
