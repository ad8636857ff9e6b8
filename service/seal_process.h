#pragma once
// The sealing process: the take-up of a stamp an earlier process left
// unfinished, then one pass per stamp, its failure endings and the end
// steps. It runs on the seal service's worker thread and works through what
// it is handed: the task's life (task, record, count, state word), the
// machine, the cameras, the back-end and the operator; the machine, the
// cameras and the back-end as the interfaces of sealing_parts.h.
//
// Words used here:
// - pass: one turn of the stamping loop, from the paper prompt to the
//   stamp dealt with (or to an ending).
// - take-up: the first step of a process, which finishes the stamp a
//   failure record of this task names, before any pass.
// - in flight: the seal is taken and pressed next, the stamp command is
//   about to go; the record says so (11), so that a stamp the machine may
//   have made is never lost. Nothing is recorded before: a pass cut while
//   the machine takes and turns the seal made no stamp.
// - judged: the clerk has said whether the stamp is valid; the record says
//   so with the count the answer raised (13 counted, 16 voided) before
//   anything goes to the back-end, and a take-up never asks again.
// - counted: the stamp raised its seal's done count (valid).
// - void: the stamp raised its seal's void count (invalid; a void page is
//   marked by hand and photographed).
// - settled: the record is back at state 0: every stamp it names is
//   counted or voided and reported.
// - ending: how a process stops (all made, pause, interruption, error or a
//   failure state); the end steps follow every ending but a failed take-up.
//
// Threads: every step runs on the worker thread without service_mutex.
// Boxes, questions and the position request block until the operator's
// thread answers; no lock is held across them. The task's life takes its
// own lock only for a moment around the task's counts and seal choice and
// the kept record.
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <opencv2/core.hpp>

#include "service/last_seal_info.h"
#include "service/machine_param.h"
#include "service/sealing_parts.h"
#include "service/service_codes.h"
#include "service/task_life.h"

namespace kelo {

class operator_interface;
struct seal_process_context;

// The state word stays as it is (a failure ending without a state).
constexpr int keep_state = -1;

// One failure ending: a box, a risk report and a state, each optional.
struct stamp_failure {
    // When the state is entered: before the box, between the box and the
    // report, or last.
    enum order { state_first, state_before_risk, state_last };
    int state;         // keep_state: the state word stays as it is
    const char* box;   // null: no box
    const char* risk;  // null: no risk report
    order when = state_last;
};

// The endings of the steps after a judged stamp, one table for the pass and
// one for the take-up.
struct stamp_failures {
    stamp_failure count_report;
    stamp_failure valid_upload;
    stamp_failure valid_record;
    stamp_failure invalid_upload;
    stamp_failure void_paper;
    stamp_failure void_photo;
    stamp_failure void_upload;
    stamp_failure void_record;
};

// The stamp a valid report or a void deals with.
struct dealt_stamp {
    std::string task_id;
    bool main_seal;
    int number;  // the ordinal or the void count the pictures carry
    // The record once the stamp is dealt with: its counts taken in, state 0.
    last_seal_info settled;
};

// Asks the operator for `point_count` positions of a seal with the slot
// record's size, at `angle`, as `seal_kind`; waits for the answer without a
// time limit. The positions are left in `request`. Shared by the sealing
// pass and the position jobs.
int ask_position(operator_interface& hub, seal_process_context& request, int point_count, int angle,
                 const seal_slot_record& record, int seal_kind);

class sealing_process {
public:
    sealing_process(task_life& life, sealing_machine& machine, sealing_cameras& cameras, sealing_backend& backend,
                    operator_interface& hub)
        : life(life), machine(machine), cameras(cameras), backend(backend), hub(hub)
    {
    }

    // The whole process: the take-up, the passes, the ending.
    void run();
    // By the state code: finish the task (all made, interrupted), end on an
    // error, or take up the stamp of the kept record (a failure code);
    // anything else: success at once.
    std::error_code settle(int code);

private:
    enum class stamp_outcome {
        next,            // the stamp was dealt with
        document_again,  // no stamp made: the next pass asks for the document again
        stop,            // the process ends, its state set
    };

    // The task reported finished with `task_state`, the closing message, the
    // window hidden and the paper door opened.
    std::error_code finish_task(int task_state);
    // State 7, the window hidden, the paper door opened; its result.
    std::error_code end_on_error();
    // The stamp named by `record`, a failure record of this task, still in
    // the machine, dealt with on the road its state names: 11 and 12 are
    // judged here first, 13 to 15 go on as valid, 16 to 20 as void. The
    // kept record changes only with what is written. A record of another
    // task: nothing.
    std::error_code take_up_stamp(const last_seal_info& record);

    // A failure ending entered: its box (unless already shown), its risk
    // report and its state, in the order it gives.
    void enter_failure_ending(const stamp_failure& failure, bool box_shown = false);
    // `picture` saved as `name` in the picture folder and sent to the
    // back-end as a picture of the sealing task; `failure` reported when it
    // is refused.
    std::error_code send_picture(const cv::Mat& picture, const std::string& name, int image_type, int valid,
                                 const stamp_failure& failure);
    // A photograph from the document camera, shown; `failure` reported when
    // there is none.
    std::error_code photograph(cv::Mat& picture, const stamp_failure& failure);
    // The clerk's judgement of the stamp when the task asks for it (valid
    // without a question otherwise); none when the program is closing.
    std::optional<bool> judge_stamp();
    // A record of the stamp in hand, to the file and then the machine (the
    // task's life keeps it); `failure` entered when the file or the machine
    // refuses it.
    std::error_code record_stamp(const last_seal_info& record, const stamp_failure& failure);
    // A valid stamp: the counts reported, the record of the counted stamp
    // written, the result saved and sent as valid, the record of the stamp
    // dealt with written; `count_refused` runs before the ending of a
    // refused count.
    std::error_code report_valid_stamp(const cv::Mat& result, const dealt_stamp& stamp,
                                       const stamp_failures& failures,
                                       const std::function<void()>& count_refused = {});
    // An invalid stamp: the result saved and sent as invalid, the void page
    // asked for, photographed and sent, the record of the stamp dealt with
    // written.
    std::error_code void_and_report(const cv::Mat& result, const dealt_stamp& stamp, const stamp_failures& failures);
    // The preview back to its idle picture.
    void clear_preview();
    // Under the task's life's lock: the void counts and the seal in use
    // taken from the record the process broke off on when it is this
    // task's, else reset.
    void carry_over_record(const last_seal_info& unsettled);
    // Under the task's life's lock: the seal that still has stamps, the
    // current one first, made current; false when every stamp is made.
    bool choose_seal();
    // One pass of the stamping loop.
    stamp_outcome one_stamp();
    // The document put in, photographed, saved and sent, then the front
    // picture; false, state 7, on a failure.
    bool take_document(bool main_seal, int ordinal);
    // The position request of a stamp with `slot_record`, filled into `ctx`,
    // between the states of waiting and of the answer.
    int ask_stamp_position(const seal_slot_record& slot_record, seal_process_context& ctx);
    // The stamp's result judged, then reported valid or voided.
    stamp_outcome deal_with_stamp(const cv::Mat& result, bool main_seal, int ordinal);
    // The task's record in `record_state`, to the file and then the machine,
    // the current seal flagged when the state is a failure; the machine
    // write's result.
    std::error_code record_task(int record_state);
    // The end steps of every ending but a failed take-up.
    void end_process();
    // On the way out: the window hidden unless a further process of the
    // task is queued to use it (task_life::leave_window).
    void leave_window();
    // The state word moved by the process's `step`, logged.
    void enter_state(task_life::move step);
    // The state word to a step's failure `code` (error or a failure word),
    // logged.
    void fail_step(service_state::word code);
    std::error_code open_paper_door();

    task_life& life;
    sealing_machine& machine;
    sealing_cameras& cameras;
    sealing_backend& backend;
    operator_interface& hub;
};

}  // namespace kelo
