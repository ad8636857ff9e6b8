#pragma once
// The whole sealing and maintenance road on the rig of the machine
// operations (simulated HID machine, file-fed cameras, fake back-end), with
// the real hub and both real windows: the offscreen operator plays the
// clerk and the supervisor, closes the paper tray when asked, places the
// markers with the mouse and answers every box. Run under umockdev-wrapper.
#include "machine_ops_rig.h"

#include <QPointF>

#include "gui/tal_ctrl_window.h"
#include "gui/tal_srv_window.h"
#include "support/log_capture.h"

namespace kelo::test {

// The result pictures of the rig task's first main-seal stamp as uploads()
// lists them: valid, invalid, and the void page.
inline constexpr const char* valid_1 = "sealed_T1_f_1_origin.jpg:1";
inline constexpr const char* invalid_1 = "sealed_T1_f_1_invalid_origin.jpg:0";
inline constexpr const char* void_page_1 = "sealed_T1_f_1_invalidx_origin.jpg:0";

class workflow_rig : public machine_ops_rig {
protected:
    void SetUp() override;
    void TearDown() override;

    // A sealing task of the rig's machine: `first` stamps with slot 2 (ink,
    // pressure 1200), `second` with slot 1, nothing made yet.
    static task_record sealing_task(int first, int second, const std::string& id = rig_task_id);
    // What the start request does, on a thread of its own: through the
    // task's life's gate, the task stored, the machine reloaded, a token,
    // the last-seal check, the start.
    std::error_code start(const task_record& t);
    // Waits until the started process has ended (state 0 again).
    bool process_ended();

    // The clerk puts paper in when the prompt containing `prompt` shows.
    // Every box is expected before the step that shows it.
    void expect_paper(const char* prompt = "请放入用印文本");
    void expect_answer(const char* text, const char* button);
    // Waits for the sealing window's request, turns the marker to `angle`,
    // places it at `at` and commits it (the confirmation must be expected);
    // returns the position the window hands over.
    seal_position place_stamp(const QPointF& at, const char* angle = "90");
    // A clerk standing by outside the script: from now on, while `watching`
    // holds, every box with `text` is answered with `button` and counted in
    // the number handed back. A box that must not come then fails the test
    // by its count instead of leaving the process waiting for ever.
    std::shared_ptr<int> stand_by(const char* text, const char* button, std::function<bool()> watching);
    // From now on a paper prompt beyond the first `expected` ones (a process
    // that no clerk can reach) is counted in the number handed back and
    // closes the hub at once: a wait under that prompt, which nobody can
    // end, ends and fails instead of blocking the test. The watch lasts
    // while the caller keeps the number.
    std::shared_ptr<int> close_on_stray_paper(int expected, const char* prompt = "请放入用印文本");
    // Waits for the sealing window's request.
    bool request_pending();
    // The clerk stamps the last stamp, judges it valid, acknowledges the
    // closing message, and the process ends; false when it does not.
    bool last_stamp_valid();

    // The states the process went through, in order.
    std::vector<int> state_trace() const;
    std::vector<std::string> operations() const;
    // The back-end calls of one operation, in order.
    std::vector<backend_call> calls_of(const std::string& operation) const;
    // The machine's copy of the last-seal record.
    std::string machine_record_text() const;
    // The uploaded pictures as "name:isValid", in upload order; the front
    // picture, named by the time, as "front".
    std::vector<std::string> uploads() const;
    // Number of files in the "Image" folder.
    static int image_files();
    // The record file of the rig's machine.
    static std::string record_file_text();

    gui::TalCtrlWindow& ctrl() { return hub->ctrl_window(); }
    gui::TalSrvWindow& srv() { return hub->srv_window(); }

    std::unique_ptr<log_capture> log;
};

}  // namespace kelo::test
