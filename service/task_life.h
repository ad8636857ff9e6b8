#pragma once
// The task's life: the current task, the last-seal record the next sealing
// process settles with its two copies (the record file beside the
// executable and machine memory), the count of sealing processes with the
// idle wait, and the state word.
//
// Every road into a process passes one gate here: a new task's start (the
// two start requests) and the stored task's window again ("SealShowWindow")
// through pass_gate, a maintenance job (calibration, accuracy test) from
// begin_job to end_job. It answers whether anything runs and whether this
// road may run now; a start that is refused or fails leaves the task and the
// kept record as they were before it, and nothing runs again until a start
// passes. The window road answers by what runs (pass_gate says how), so
// that a clerk is never left with a process and no window, nor with a
// window and no process.
//
// Threads: every operation may be called on any thread. One private lock
// guards the task's writers, the kept record, the counts of processes and
// jobs, the busy mark, the gate's marks and the idle wait; it is held only
// for a moment, never across a machine request, a file write or an operator
// box (a road through the gate is marked under it, then runs without it).
// The task window's show and hide requests, which never block, are made
// under it: the GUI gets them in the order of the gate's answers.
// The state word is an atomic, read without it, and moved only here: the
// sealing process, the position jobs, the start of a task, a seal-control
// event and the windows say what happened (a named move, a step's failure
// code, the maintenance window's way out), and the table of moves in
// task_life.cpp says which word that enters and from which words it is
// taken; the gate sets it back to idle for a failed start and to running
// for a maintenance task taken up again. The task itself is handed out without the lock for
// reading (current); its writers go
// through store, replace and change, and a reader on another thread takes
// a snapshot. The threads that read it through current:
// - the service's worker thread: the sealing process, its checks and
//   its reports to the back-end (seal_process.cpp);
// - a server thread: a start request and "SealShowWindow" (run_task's
//   mode, the token and the start's report to the back-end);
// - the hub's action thread (gui/action_runner.h): a window's action and
//   the maintenance jobs (the task id in picture and recording names,
//   the paper prompt, the back-end reports of the end of maintenance, the
//   safety door, the seal list and the login).
// The GUI thread does not read it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "service/last_seal_info.h"
#include "service/last_seal_memory.h"
#include "service/service_codes.h"
#include "service/task_record.h"

namespace kelo {

class operator_interface;

class task_life {
public:
    task_life(last_seal_memory& memory, operator_interface& hub);
    task_life(const task_life&) = delete;
    task_life& operator=(const task_life&) = delete;

    // ---- the state word, as "SealGetState" answers it
    int state() const { return state_.load(); }
    // The moves of the word: each names what the program did, and the
    // table in task_life.cpp says which word it enters and from which words
    // it is taken (a move from any other word leaves the word as it is).
    enum class move {
        // A task's start stored, or a sealing process of it posted.
        task_started,
        // The sealing process's own steps (seal_process.cpp), on the worker.
        pass_begun,         // the process begun, or a pass of its loop
        position_asked,     // the clerk asked for the stamp's position
        position_answered,  // the clerk's answer in hand
        stamp_voided,       // an invalid stamp, its void page next
        process_paused,     // the clerk paused at the position request
        process_interrupted,  // the clerk interrupted the task by force
        all_made,           // every stamp made, or the end steps closing the task
        process_ended,      // the end steps done: idle
        // A maintenance job (position_job.cpp), on the action thread.
        job_opened,           // calibrating, while the job runs
        accuracy_test_begun,  // running, while the accuracy test runs
        marks_withheld,       // the clerk placed no marks: calibrating,
                              // which the job's close makes running again
        job_failed,           // a step of the job failed: error
        job_closed,           // calibrating back to running; any other word stays
        // A seal-control event from a peer (post_event): idle.
        seal_event_taken,
        // The clerk left the task's window (the sealing window's pause at
        // the position request or its close; the maintenance window through
        // leave_maintenance): idle, so that the next start is let in.
        window_left,
    };
    // `m` made; whether it was taken (false: the word was not one it is
    // taken from, and stays).
    bool make(move m);
    // The word `m` enters.
    static service_state::word enters(move m);
    // A step of the sealing process failed: the word becomes `code`, error
    // or a failure word of the step (failed_stamp to failed_takeup_paper);
    // any other code enters error. The word entered.
    service_state::word step_failed(service_state::word code);

    // ---- the gate
    enum class road {
        new_task,     // a start request: nothing may run or be entering
        show_window,  // the stored task again: only once its start passed
    };
    // `go` run through the gate on `road`, or busy (-1008) when the road is
    // closed now (another road entering, a job running). The new-task road
    // is busy as well while anything runs or the state word is not idle; a
    // failure of `go` there puts the task and the kept record back as they
    // were and the state word to idle. The window road, for a task whose
    // start passed (else seal_not_do_init), answers by what runs:
    // - a sealing process of the task queued or running, not on its way
    //   out (leave_window), or a maintenance task not left: `forward` runs
    //   under the lock (the window brought forward; it must not block) and
    //   nothing is queued: success;
    // - nothing runs, or only a process on its way out: `go` (a further
    //   sealing process, queued behind the one going);
    // - a maintenance task left: `go` takes it up again, and once it passes
    //   the state word is as at the task's start (running), so that a new
    //   task is busy until the supervisor leaves again.
    // `go` runs without the lock and may ask the operator.
    std::error_code pass_gate(road way, const std::function<std::error_code()>& go,
                              const std::function<void()>& forward = {});

    // ---- sealing processes and the idle wait
    // The state after the idle wait: at once before a process started or
    // without a seal-control event; else up to 20 s, ending early when the
    // process ends.
    int wait_idle();
    // The one answer to "is anything running": a sealing process queued or
    // running, or a maintenance job. The task's process-started mark (snapshot) and the idle wait
    // derive from the same count.
    bool process_running();
    // The count of sealing processes: raised when one is queued, lowered
    // when one ends; the last end wakes the idle wait.
    void process_started();
    void process_ended();
    // The running sealing process is on its way out (an ending, or the
    // clerk's pause or interruption taken): from here the window road
    // queues a further process instead of bringing this one's window
    // forward. `hide` (the task window hidden; it must not block) runs under
    // the lock unless a further process is queued behind this one, whose
    // window it would take away.
    void leave_window(const std::function<void()>& hide);
    // A seal-control event from a peer: its busy mark taken (while it is
    // set, the idle wait waits for the process to end) and the word moved
    // (seal_event_taken).
    void take_seal_event(int busy);

    // ---- maintenance jobs (calibration, accuracy test)
    // A job is a running process of the maintenance task: busy when the
    // current task is not a maintenance task, a road is entering, or a
    // process or a job runs already; else the job is counted, and process_running answers true
    // until its end_job.
    std::error_code begin_job();
    // The job's end; the last end wakes the idle wait.
    void end_job();
    // The maintenance window's way out: busy while a job runs, else the
    // word back to idle.
    std::error_code leave_maintenance();

    // For requests that wait without a thread, looking now and then: how
    // long the idle wait lasts at most, and whether it would end now.
    static constexpr std::chrono::seconds idle_wait_limit{20};
    bool idle_wait_over();

    // ---- the current task
    // Without the lock, to read: on the threads named at the top.
    const task_record& current() const { return task_; }
    // A copy taken under the lock; its process-started mark is 1 while a
    // process runs (process_running).
    task_record snapshot();
    // `change` run on the task under the lock; its result. It must not
    // block: no machine request, no box.
    template <class F>
    auto change(F&& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return change(task_);
    }
    // A started task's request stored: who it is, its machine and mode,
    // and for a sealing task its seals and counts; true when the back-end
    // is to hear that the task is now sealing.
    bool store(const task_record& rec);
    // The task as the machine is reloaded for it, whole.
    void replace(const task_record& rec);

    // ---- the last-seal record
    // A copy of the record the sealing process settles next: what
    // check_at_start loaded, or the record last written since.
    last_seal_info kept_record();
    // The record to the file and then the machine, and kept as the one the
    // next process settles, so that a further process of the same task
    // (started again from the window) neither counts a stamp twice nor
    // misses a failed one. A failed file save is returned at once: neither
    // the machine copy nor the kept record changes. Else the machine
    // write's result.
    std::error_code write_record(const last_seal_info& record);
    // The record file "<executable directory>/<machine id>_info.dat"
    // replaced whole by `text`.
    std::error_code save_file(const std::string& text);
    // Before a sealing task starts: another task's unfinished record in
    // either copy refuses it (the box, -1023); else the copy the start rule
    // picks is loaded and kept, the machine copy put right from the file
    // when the file wins, and the task's done counts raised to the record's.
    std::error_code check_at_start();
    // Both copies cleared through write_record: a file that does not take
    // the cleared record fails the clear and leaves the machine copy alone.
    std::error_code clear_records();

private:
    // The tests' reach to the word: a state set up without its road
    // (tests/support).
    friend struct task_life_test_access;

    last_seal_memory& memory_;
    operator_interface& hub_;
    std::atomic<int> state_{service_state::idle};
    // Guards the task's writers, `kept_`, `process_count_`, `job_count_`,
    // `event_busy_` and the idle wait on `idle_cv_`.
    std::mutex mutex_;
    // Notified when the last sealing process or job ends.
    std::condition_variable idle_cv_;
    // A road is between its gate and its end: every other road is busy.
    bool entering_ = false;
    // The current task's start passed: the window road may run it again.
    bool started_ = false;
    // Sealing processes queued or running. The task's stored
    // process-started mark is not kept: snapshot derives it from here.
    int process_count_ = 0;
    // The running process is on its way out (leave_window until its end).
    bool leaving_ = false;
    // Maintenance jobs running (begin_job to end_job): at most one.
    int job_count_ = 0;
    int event_busy_ = 0;
    task_record task_;
    last_seal_info kept_;
};

}  // namespace kelo
