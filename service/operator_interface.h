#pragma once
// What the seal service needs of the operator: prompts, questions, the
// stamp-position request, the two windows and the camera dialogs. The hub
// (gui/main_widget.h) implements it; the service holds it and never knows
// how the operator is reached, so the service builds without the GUI. The sealing process
// and the task's life are tested on a scripted operator
// (tests/support/fake_operator.h); the seal service's own tests drive the
// real hub offscreen.
//
// Threads: every operation may be called on any thread. The blocking ones
// (messagebox, question_yesno, camera_param_dlg, video_view_dlg) wait for
// the operator and must not be called with the service mutex held by a
// thread the GUI thread waits on; start_seal_process, whose answer the GUI
// thread gives later, is never called on the GUI thread. Texts are GB2312.
#include <string>
#include <vector>

#include "dev/camera_proxy.h"
#include "dev/video_interface_proxy.h"
#include "service/seal_process_context.h"

namespace kelo {

class operator_interface {
public:
    virtual ~operator_interface() = default;

    // An information box; returns its button (0x400, "OK"), or closing_answer.
    virtual int messagebox(const std::string& msg) = 0;
    // 1 when the operator answered "是", 0 for "否", or closing_answer.
    virtual int question_yesno(const std::string& msg) = 0;
    // A prompt without buttons that stays until hide_message.
    virtual void show_message(const std::string& msg) = 0;
    virtual void hide_message() = 0;
    // With flag 1 the sealing window's switch button offers the other seal.
    virtual void set_seal_switch_text(const int& flag, const int& seal_kind) = 0;
    virtual void close_video_view_dlg() = 0;
    // 0 the sealing window, 1 the maintenance window; other values do nothing.
    virtual void main_window(int mode) = 0;
    virtual void hide_main_window() = 0;
    virtual void set_window_title(const std::string& title) = 0;
    // An encoded picture for the visible window; an empty or undecodable one
    // shows the idle picture.
    virtual void view_img(const std::vector<unsigned char>& img) = 0;
    // A stamp position request; the caller then waits on ctx->result.
    virtual void start_seal_process(seal_process_context* ctx) = 0;
    // The camera-settings dialog, modal; returns its result.
    virtual int camera_param_dlg(camera_proxy* proxy) = 0;
    // Opens the live-video dialog; returns 0 once it exists.
    virtual int video_view_dlg(video_interface_proxy proxy) = 0;

    // The program is closing: blocking requests are answered without the
    // operator from now on.
    virtual bool closing() const = 0;
    // Whether the calling thread is the operator's thread, which runs a
    // window's actions: the one that runs the operator's boxes (the GUI
    // thread), or the one the windows hand their machine and back-end steps
    // to (the hub's action thread). Such a thread never waits for the
    // service mutex.
    virtual bool on_operator_thread() const = 0;
};

}  // namespace kelo
