#pragma once
// The operator of a sealing process or the task's life without a GUI: boxes
// and questions are answered from a script and remembered as UTF-8, a
// position request is answered at once. A failed call is answered as when
// the program is closing (closing_answer, a position request paused).
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "service/operator_interface.h"
#include "support/fake_calls.h"

namespace kelo::test {

class fake_operator : public operator_interface, public fake_calls {
public:
    struct position {
        int answer = position_answer::stamp;  // position_answer
        std::vector<seal_position> positions;
        int seal_kind = 1;
    };
    // Answers to the questions, in order; "是" (1) once none is left.
    std::deque<int> answers;
    // Answers to the position requests, in order; the pause once none is
    // left, so that a process never waits for an operator.
    std::deque<position> positions;
    bool closing_now = false;
    // The thread that plays the operator's thread (as the GUI thread does
    // for a test that drives the real hub); none at first.
    std::atomic<std::thread::id> operator_thread{};

    // The boxes and questions shown, in order.
    const std::vector<std::string>& shown() const { return shown_; }

    int messagebox(const std::string& msg) override;
    int question_yesno(const std::string& msg) override;
    void show_message(const std::string& msg) override;
    void hide_message() override;
    void set_seal_switch_text(const int& flag, const int& seal_kind) override;
    void close_video_view_dlg() override;
    void main_window(int mode) override;
    void hide_main_window() override;
    void set_window_title(const std::string& title) override;
    void view_img(const std::vector<unsigned char>& img) override;
    void start_seal_process(seal_process_context* ctx) override;
    int camera_param_dlg(camera_proxy* proxy) override;
    int video_view_dlg(video_interface_proxy proxy) override;
    bool closing() const override { return closing_now; }
    bool on_operator_thread() const override { return std::this_thread::get_id() == operator_thread.load(); }

private:
    std::vector<std::string> shown_;
};

}  // namespace kelo::test
