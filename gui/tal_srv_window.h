#pragma once
// The maintenance window: the document preview on which the supervisor marks
// the stamps of a calibration or an accuracy test. The hub shows it for
// maintenance tasks and hands it pictures and position requests. GUI thread
// only.
#include <memory>

#include <QMainWindow>
#include <QPixmap>

#include "gui/position_choice.h"
#include "service/seal_process_context.h"

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class MainWidget;
class SealPreScene;
class SealPreView;

class TalSrvWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TalSrvWindow(MainWidget* hub);
    ~TalSrvWindow() override;

    void set_seal_service(std::shared_ptr<seal_service> service) { seal_service_ = std::move(service); }

    // Holds the request and asks for its positions ("请您选定已盖章的3个位置。"
    // for three, else "请您选择盖章位置。").
    void begin_position_choice(seal_process_context* ctx);
    // A null pixmap shows the idle picture.
    void show_image(QPixmap img);
    // Answers a waiting request "pause and leave" (service state 0 first) and
    // hides the window; nothing without one.
    void cancel_position_choice();

    SealPreScene* scene() const { return scene_; }
    SealPreView* view() const { return view_; }
    seal_process_context* pending_request() const { return choice_.pending(); }

public slots:
    // Right click on the picture: confirm the placed positions.
    void on_scene_notify_commit();

private:
    MainWidget* hub_;
    SealPreScene* scene_;
    SealPreView* view_;
    std::shared_ptr<seal_service> seal_service_;
    position_choice choice_;
};

}  // namespace kelo::gui
