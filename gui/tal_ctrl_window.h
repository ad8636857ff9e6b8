#pragma once
// The sealing window: the document preview on which the clerk places each
// stamp, and the switch between the main and the attached seal. The hub
// shows it for sealing tasks, hands it pictures and position requests and
// changes the switch button's text. GUI thread only.
#include <memory>

#include <QMainWindow>
#include <QPixmap>

#include "gui/position_choice.h"
#include "service/seal_process_context.h"

class QPushButton;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class MainWidget;
class SealPreScene;
class SealPreView;

class TalCtrlWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TalCtrlWindow(MainWidget* hub);
    ~TalCtrlWindow() override;

    void set_seal_service(std::shared_ptr<seal_service> service) { seal_service_ = std::move(service); }

    // Holds the request and asks "请您选择盖章位置。".
    void begin_position_choice(seal_process_context* ctx);
    // A null pixmap shows the idle picture.
    void show_image(QPixmap img);
    // With flag 1 the button offers the other seal: "切换主印章" while the
    // attached seal (2) is current, else "切换附属印章".
    void update_switch_button(const int& flag, const int& seal_kind);
    // Answers a waiting request "pause and leave" (service state 0 first) and
    // hides the window; nothing without one.
    void cancel_position_choice();

    SealPreScene* scene() const { return scene_; }
    SealPreView* view() const { return view_; }
    QPushButton* switch_button() const { return switch_button_; }
    seal_process_context* pending_request() const { return choice_.pending(); }

public slots:
    // Right click on the picture: "盖章", "盖骑缝章" or "取消".
    void on_scene_notify_commit();

private:
    QPushButton* switch_button_;
    MainWidget* hub_;
    SealPreScene* scene_;
    SealPreView* view_;
    std::shared_ptr<seal_service> seal_service_;
    position_choice choice_;
};

}  // namespace kelo::gui
