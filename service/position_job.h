#pragma once
// Position calibration and the accuracy test, each a job of the maintenance
// task: three stamps at fixed machine positions, the supervisor's marks on
// their photograph and the affine map solved from them into the conversion
// table; or one stamp through that map, photographed for inspection. Like
// the sealing process it works through what it is handed: the task's life,
// the machine, the cameras and the back-end as the interfaces of
// sealing_parts.h, and the operator.
//
// Threads: a window action, on the hub's action thread; made for one job
// and gone with it. Locks: none of its own; the task's life counts the job
// (task_life::begin_job) for as long as it runs, and the parts it calls
// take their own locks.
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "service/task_record.h"

namespace kelo {

class operator_interface;
class positioning_machine;
class sealing_backend;
class sealing_cameras;
class task_life;

class position_job {
public:
    position_job(task_life& life, positioning_machine& machine, sealing_cameras& cameras, sealing_backend& backend,
                 operator_interface& hub)
        : life_(life), machine_(machine), cameras_(cameras), backend_(backend), hub_(hub)
    {
    }
    position_job(const position_job&) = delete;
    position_job& operator=(const position_job&) = delete;

    // Busy when the task's life refuses the job; else success, the job's
    // failures shown in its own boxes.
    std::error_code coord_adjust(int slot, int angle);
    std::error_code coord_test(int slot, int angle);

private:
    // The door and seal-stock checks that open a calibration or an accuracy
    // test (state 2); false when the job must end at once.
    bool open_position_job();
    // Paper door opened, state 2 becomes 1, the previews idle.
    void close_position_job();
    // A blank sheet put in and photographed; state 7 and false on a failure.
    bool photograph_blank_sheet(cv::Mat& sheet);
    // A picture of a calibration or accuracy test shown, saved as `name` in
    // the picture folder and reported to the back-end.
    std::error_code keep_job_picture(const cv::Mat& picture, const std::string& name);
    // The current task, read without a lock (task_life::current).
    const task_record& task() const;

    task_life& life_;
    positioning_machine& machine_;
    sealing_cameras& cameras_;
    sealing_backend& backend_;
    operator_interface& hub_;
};

}  // namespace kelo
