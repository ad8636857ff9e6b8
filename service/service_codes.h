#pragma once
// The numbers the service shares with its callers, its windows and the
// back-end: its state word, the modes of a task, and the codes it writes
// into the back-end's bodies. Values are what peers read; never renumber.
namespace kelo {

// The service's state word (task_life::state), as "SealGetState" answers
// it. The enumerators read as the numbers peers see.
namespace service_state {
enum word : int {
    idle = 0,
    running = 1,       // a task stored, a pass of the sealing loop, a job closing
    interrupted = 2,   // the sealing process interrupted by force
    calibrating = 2,   // the same word while a calibration job runs
    voiding = 3,       // an invalid stamp and its void page in hand
    all_made = 5,      // the task completed
    error = 7,         // ended on an error without a value of its own
    paused = 8,        // paused by the operator
    // A step of the sealing process failed.
    failed_stamp = 11,
    failed_result_photo = 12,
    failed_count_report = 13,
    failed_valid_upload = 14,
    failed_valid_record = 15,
    failed_invalid_upload = 16,
    failed_void_photo = 17,
    failed_void_upload = 18,
    failed_void_record = 19,
    failed_void_paper = 20,
    // Settling a stamp of an abnormally ended process failed.
    failed_takeup_count = 21,
    failed_takeup_upload = 22,
    failed_takeup_record = 23,
    failed_takeup_invalid_upload = 24,
    failed_takeup_paper = 25,
    waiting_for_position = 26,
    answer_received = 27,
};
}  // namespace service_state

// task_record::mode: which window and workflow a task gets.
namespace task_mode {
constexpr int sealing = 0;
constexpr int maintenance = 1;
}  // namespace task_mode

// Codes in the back-end's bodies.
namespace backend_code {
// Task types (also the source of a picture).
constexpr int sealing_task = 1;
constexpr int maintenance_task = 2;
// Task states.
constexpr int task_started = 3;
constexpr int task_completed = 5;
constexpr int task_forced_end = 6;
constexpr int maintenance_started = 11;
constexpr int task_sealing = 13;
// Picture types.
constexpr int image_document = 1;
constexpr int image_result = 2;
constexpr int image_front = 3;
constexpr int image_recording = 4;
// Risk types.
constexpr int risk_sealing = 1;
}  // namespace backend_code

// The operation type ("optType") of a back-end log entry. Some values name
// two operations: the back-end tells them apart by the task type.
enum class log_operation : int {
    picture_uploaded = 1,
    maintenance_entered = 3,
    maintenance_ended = 4,
    videos_uploaded = 4,
    door_opened = 5,  // also a seal stock lock or unlock that failed
    door_closed = 6,
    seal_info_set = 7,
    maintenance_picture_uploaded = 7,
    seal_task_updated = 9,
    exception_cleared = 10,
};

}  // namespace kelo
