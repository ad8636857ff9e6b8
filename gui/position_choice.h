#pragma once
// The document preview of a main window together with the stamp position
// request that waits for the operator there. The request's record belongs to
// the waiting thread: it is answered exactly once and forgotten at once, so
// it is never touched after its result is set. GUI thread only.
#include <QPixmap>
#include <QString>

#include "service/seal_process_context.h"

namespace kelo::gui {

class SealPreScene;
class SealPreView;

class position_choice {
public:
    position_choice(SealPreScene* scene, SealPreView* view);

    // Holds the request, arms the marker with its fields and shows `prompt`.
    // While another request waits, the new one is answered "pause and
    // leave" at once and the waiting one stays as it is: a request is never
    // dropped unanswered.
    void begin(seal_process_context* ctx, const QString& prompt);
    // The waiting request; null when none.
    seal_process_context* pending() const { return pending_; }
    // Empties the prompt (except for a seal switch), sets the request's
    // result and forgets it; nothing when no request waits.
    void answer(int value);

    // The photograph, or the idle logo for a null pixmap, fitted to the view.
    void show_image(const QPixmap& image);

    SealPreScene* scene() const { return scene_; }
    SealPreView* view() const { return view_; }

private:
    SealPreScene* scene_;
    SealPreView* view_;
    seal_process_context* pending_ = nullptr;
};

}  // namespace kelo::gui
