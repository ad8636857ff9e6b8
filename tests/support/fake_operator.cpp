/*
 * The fake operator converts every GB2312 text to UTF-8 before recording it and answers boxes and
 * questions from its scripts. A call told to fail is treated as the program closing: it returns
 * closing_answer or pauses a position request.
 */
#include "support/fake_operator.h"

#include <fmt/format.h>

#include "service/text_codec.h"

namespace kelo::test {

int fake_operator::messagebox(const std::string& msg)
{
    // The text is kept in shown_ even when the call is told to fail.
    shown_.push_back(utf8_from_gb2312(msg));
    if (called("messagebox", shown_.back())) return closing_answer;
    // Without a scripted failure, every box returns the constant 0x400.
    return 0x400;
}

int fake_operator::question_yesno(const std::string& msg)
{
    shown_.push_back(utf8_from_gb2312(msg));
    if (called("question_yesno", shown_.back())) return closing_answer;
    // An empty script answers 1, so an unscripted question never blocks the process.
    if (answers.empty()) return 1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void fake_operator::show_message(const std::string& msg)
{
    called("show_message", utf8_from_gb2312(msg));
}

void fake_operator::hide_message()
{
    called("hide_message");
}

void fake_operator::set_seal_switch_text(const int& flag, const int& seal_kind)
{
    called("set_seal_switch_text", fmt::format("{},{}", flag, seal_kind));
}

void fake_operator::close_video_view_dlg()
{
    called("close_video_view_dlg");
}

void fake_operator::main_window(int mode)
{
    called("main_window", std::to_string(mode));
}

void fake_operator::hide_main_window()
{
    called("hide_main_window");
}

void fake_operator::set_window_title(const std::string& title)
{
    called("set_window_title", utf8_from_gb2312(title));
}

void fake_operator::view_img(const std::vector<unsigned char>& img)
{
    called("view_img", std::to_string(img.size()));
}

void fake_operator::start_seal_process(seal_process_context* ctx)
{
    const bool failed = static_cast<bool>(called(
        "start_seal_process", fmt::format("{},{},{}x{},{}", ctx->point_count, ctx->angle, ctx->width, ctx->height,
                                          ctx->seal_kind)));
    // Every path sets ctx->result exactly once, whether the call failed, the script is empty or an
    // answer is taken.
    if (failed || positions.empty()) {
        ctx->result.set_value(position_answer::pause);
        return;
    }
    const position answer = positions.front();
    positions.pop_front();
    // positions and seal_kind are written into ctx before set_value, so they are already in place
    // when the result is seen.
    ctx->positions = answer.positions;
    ctx->seal_kind = answer.seal_kind;
    ctx->result.set_value(answer.answer);
}

int fake_operator::camera_param_dlg(camera_proxy*)
{
    return called("camera_param_dlg") ? closing_answer : 0;
}

int fake_operator::video_view_dlg(video_interface_proxy)
{
    // A failed video dialog returns -1 rather than closing_answer.
    return called("video_view_dlg") ? -1 : 0;
}

}  // namespace kelo::test
