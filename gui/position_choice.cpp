/*
 * Keeps at most one waiting position request bound to the preview. begin arms the scene's cursor
 * marker and shows the prompt. answer clears the prompt and passes the value through the request's
 * result. show_image swaps the picture and refits the view.
 */
#include "gui/position_choice.h"

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"

namespace kelo::gui {

position_choice::position_choice(SealPreScene* scene, SealPreView* view) : scene_(scene), view_(view) {}

void position_choice::begin(seal_process_context* ctx, const QString& prompt)
{
    // A request that is begun again while it already waits is re-armed with its current fields,
    // not refused.
    if (pending_ != nullptr && pending_ != ctx) {
        ctx->result.set_value(position_answer::pause);
        return;
    }
    pending_ = ctx;
    scene_->arm_marker(ctx->point_count, ctx->shape, ctx->angle, ctx->width, ctx->height);
    view_->set_prompt(prompt);
}

void position_choice::answer(int value)
{
    if (pending_ == nullptr) return;
    seal_process_context* ctx = pending_;
    pending_ = nullptr;
    // A switched seal is asked for again at once: its prompt stays.
    if (value != position_answer::seal_switched) view_->set_prompt(QString());
    ctx->result.set_value(value);
}

void position_choice::show_image(const QPixmap& image)
{
    if (image.isNull())
        scene_->reset_to_logo();
    else
        scene_->set_image(image);
    view_->resetView();
}

}  // namespace kelo::gui
