/*
 * Builds the main window around the preview scene, the view and the position_choice that ties them
 * to a waiting request. The hub drives it through begin_position_choice, show_image,
 * update_switch_button and cancel_position_choice. The operator answers through the tool bar,
 * menus, switch button, close control and the scene's right click, each ending in choice_.answer
 * or pause_and_hide. Every answer path reads the pending request and reads it again after any
 * modal box, whose loop may end it. The right panel shows the mouse position, edits the marker
 * angle and shows the task counts.
 */
#include "gui/tal_ctrl_window.h"

#include <fmt/format.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "gui/main_widget.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "gui/seal_shape_item.h"
#include "gui/window_actions.h"
#include "service/seal_service.h"
#include "service/task_life.h"

namespace kelo::gui {

namespace {

// QIntValidator takes a number with no more digits than its bounds as
// intermediate input, so "999" could be typed; a whole number out of range
// is refused here. "-" and "" stay intermediate.
class angle_validator : public QIntValidator {
public:
    using QIntValidator::QIntValidator;

    State validate(QString& input, int& pos) const override
    {
        // Example: "-400" has no more digits than -360, so the base calls it intermediate; it
        // parses to -400, below bottom(), and becomes Invalid. Acceptable and Invalid from the
        // base pass through unchanged.
        const State state = QIntValidator::validate(input, pos);
        if (state != Intermediate) return state;
        bool number = false;
        const int value = input.toInt(&number);
        return number && (value < bottom() || value > top()) ? Invalid : state;
    }
};

}  // namespace

TalCtrlWindow::TalCtrlWindow(MainWidget* hub)
    : QMainWindow(nullptr),
      hub_(hub),
      scene_(new SealPreScene(this)),
      view_(new SealPreView),
      choice_(scene_, view_)
{
    view_->setScene(scene_);

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* preview_column = new QVBoxLayout;
    // view_ is made without a parent and is reparented to the central widget through the layout.
    preview_column->addWidget(view_);
    columns->addLayout(preview_column, 1);

    auto* panel = new QVBoxLayout;
    panel->addWidget(new QLabel(QString()));
    switch_button_ = new QPushButton(QStringLiteral("切换附属印章"));
    switch_button_->resize(100, 25);
    connect(switch_button_, &QPushButton::clicked, this, [this] { on_switch_seal_clicked(); },
            Qt::DirectConnection);
    panel->addWidget(switch_button_);
    panel->addWidget(new QLabel(QStringLiteral("角度")));
    angle_box_ = new QComboBox;
    angle_box_->addItems({QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("180"), QStringLiteral("270")});
    angle_box_->setEditable(true);
    angle_box_->setValidator(new angle_validator(-360, 360, angle_box_));
    // The text is set before the currentTextChanged connection, so it does not reach
    // on_angle_changed during construction.
    angle_box_->setCurrentText(QStringLiteral("0"));
    connect(angle_box_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { on_angle_changed(text); }, Qt::DirectConnection);
    panel->addWidget(angle_box_);
    panel->addWidget(new QLabel(QStringLiteral("坐标（像素）")));
    coordinates_ = new QLineEdit;
    // Disabled, so it only shows the mouse position that notify_pos reports.
    coordinates_->setEnabled(false);
    connect(scene_, &SealPreScene::notify_pos, this, [this](QPointF pos) { on_scene_pos(pos); },
            Qt::DirectConnection);
    panel->addWidget(coordinates_);
    panel->addStretch(1);
    usage_label_ = new QLabel;
    usage_label_->setEnabled(false);
    // set_image emits notify_update_seal_task_content, so the counts are refreshed with each new
    // photograph.
    connect(scene_, &SealPreScene::notify_update_seal_task_content, this,
            [this] { update_seal_task_content(usage_label_); }, Qt::DirectConnection);
    panel->addWidget(usage_label_);
    columns->addLayout(panel, 0);
    setCentralWidget(central);

    setWindowState(Qt::WindowMaximized);
    connect(scene_, &SealPreScene::notify_commit, this, &TalCtrlWindow::on_scene_notify_commit);
    create_menus();
    create_status_bar(*this);
}

TalCtrlWindow::~TalCtrlWindow() = default;

void TalCtrlWindow::create_menus()
{
    zoom_toolbar_ = addToolBar(QStringLiteral("zoom"));
    action_toolbar_ = addToolBar(QStringLiteral("action"));

    QAction* pause = make_action(this, QStringLiteral("暂停用印"), QStringLiteral("exit.ico"));
    connect(pause, &QAction::triggered, this, &TalCtrlWindow::on_seal_process_exit);
    QAction* interrupt = make_action(this, QStringLiteral("强制中断用印"), QStringLiteral("open.ico"));
    connect(interrupt, &QAction::triggered, this, &TalCtrlWindow::on_seal_process_broken);

    QMenu* operation = menuBar()->addMenu(QStringLiteral("操作(&C)"));
    QAction* retake = make_action(this, QStringLiteral("重新拍照(&S)"));
    connect(retake, &QAction::triggered, this, &TalCtrlWindow::on_seal_process_recapture);
    operation->addAction(retake);
    QAction* stop = make_action(this, QStringLiteral("强制中断(&T)"));
    connect(stop, &QAction::triggered, this, &TalCtrlWindow::on_seal_process_broken);
    operation->addAction(stop);
    operation->addAction(make_action(this, QStringLiteral("相机设置")));

    add_picture_menu(*this, *view_, *zoom_toolbar_);

    QMenu* settings = menuBar()->addMenu(QStringLiteral("设置(&S)"));
    QAction* pressures = make_action(this, QStringLiteral("设置盖章力度"));
    connect(pressures, &QAction::triggered, this, &TalCtrlWindow::on_set_seal_press_times);
    settings->addAction(pressures);

    add_view_menu(
        *this, [this](bool on) { on_view_toolbar_toggled(on); }, [this](bool on) { on_view_statusbar_toggled(on); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    QAction* about = make_action(this, QStringLiteral("关于"), QStringLiteral("about.ico"));
    connect(about, &QAction::triggered, this, &TalCtrlWindow::on_about);
    help->addAction(about);
    QAction* retake_help = make_action(this, QStringLiteral("重新拍照"), QStringLiteral("recapture.ico"));
    connect(retake_help, &QAction::triggered, this, &TalCtrlWindow::on_seal_process_recapture);
    help->addAction(retake_help);

    // retake_help is shared by the help menu and the tool bar; both retake actions end in
    // on_seal_process_recapture.
    action_toolbar_->addAction(retake_help);
    action_toolbar_->addAction(interrupt);
    action_toolbar_->addAction(pause);
    action_toolbar_->addAction(about);
}

// ---- operations of the hub ---------------------------------------------

void TalCtrlWindow::begin_position_choice(seal_process_context* ctx)
{
    choice_.begin(ctx, QStringLiteral("请您选择盖章位置。"));
}

void TalCtrlWindow::show_image(QPixmap img)
{
    choice_.show_image(img);
    // Puts the angle box back to 0 with the new picture; when it already shows 0, no change signal
    // fires.
    angle_box_->setCurrentText(QStringLiteral("0"));
}

void TalCtrlWindow::update_switch_button(const int& flag, const int& seal_kind)
{
    // Any flag other than 1 leaves the button as it is; seal kind 2 gets one label and every other
    // kind the other.
    if (flag != 1) return;
    switch_button_->setText(seal_kind == 2 ? QStringLiteral("切换主印章") : QStringLiteral("切换附属印章"));
}

void TalCtrlWindow::cancel_position_choice()
{
    // Nothing happens when no request waits.
    if (choice_.pending() != nullptr) pause_and_hide(*this, choice_, seal_service_.get());
}

// ---- the clerk's answers -----------------------------------------------

void TalCtrlWindow::leave_with(const QString& question, int value)
{
    // Without a waiting request, the question is not even asked.
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    // The program may end the request while the box is open.
    if (!confirm(this, question) || choice_.pending() != ctx) return;
    hide();
    choice_.answer(value);
}

void TalCtrlWindow::on_seal_process_exit()
{
    leave_with(QStringLiteral("暂停用印，系统将退出！"), position_answer::pause);
}

void TalCtrlWindow::on_seal_process_broken()
{
    leave_with(QStringLiteral("强制中断，系统将退出！"), position_answer::interrupt);
}

void TalCtrlWindow::on_seal_process_recapture()
{
    // There is no confirmation. answer ignores the click when no request waits, and it clears the
    // prompt, since recapture is not a seal switch.
    choice_.answer(position_answer::recapture);
}

void TalCtrlWindow::on_switch_seal_clicked()
{
    // The state word, not the idle wait: the process may be waiting for this
    // very thread.
    const int state = seal_service_ ? seal_service_->life().state() : 0;
    if (state != service_state::waiting_for_position) {
        warn_busy(this);
        return;
    }
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    // Seal kind 1 becomes 2, and 2 or any other value becomes 1. The button label is set to the
    // same text update_switch_button gives that kind.
    if (ctx->seal_kind == 1) {
        switch_button_->setText(QStringLiteral("切换主印章"));
        ctx->seal_kind = 2;
    } else {
        switch_button_->setText(QStringLiteral("切换附属印章"));
        ctx->seal_kind = 1;
    }
    choice_.answer(position_answer::seal_switched);
}

void TalCtrlWindow::closeEvent(QCloseEvent* event)
{
    // The close is always ignored, so the window never closes itself here; with no request
    // waiting, the task life is told the window was left instead.
    event->ignore();
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) {
        if (seal_service_) seal_service_->life().make(task_life::move::window_left);
        return;
    }
    // Same confirmation and re-check as leave_with, but the request ends through pause_and_hide
    // rather than answer.
    if (!confirm(this, QStringLiteral("暂停用印，系统将退出！")) || choice_.pending() != ctx) return;
    pause_and_hide(*this, choice_, seal_service_.get());
}

void TalCtrlWindow::on_scene_notify_commit()
{
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    std::vector<seal_position> positions = placed_positions(this, *scene_);
    // When placed_positions returns nothing, no question is asked.
    if (positions.empty()) return;
    QMessageBox box(QMessageBox::Question, window_box_title, QStringLiteral("您确定在此处盖章？"),
                    QMessageBox::NoButton, nullptr);
    QPushButton* stamp = box.addButton(QStringLiteral("盖章"), QMessageBox::AcceptRole);
    QPushButton* cross_page = box.addButton(QStringLiteral("盖骑缝章"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(stamp);
    // exec runs a nested event loop. Closing the box or choosing the reject button leaves the
    // request waiting with its markers in place.
    box.exec();
    // The program may have ended the request while the box was open.
    if (choice_.pending() != ctx) return;
    if (box.clickedButton() == stamp) {
        // The positions are stored on the request before answer sets its result, since the record
        // must not be touched afterwards.
        ctx->positions = std::move(positions);
        choice_.answer(position_answer::stamp);
    } else if (box.clickedButton() == cross_page) {
        ctx->positions = std::move(positions);
        ctx->cross_page = 1;
        choice_.answer(position_answer::cross_page);
    }
}

// ---- right panel -------------------------------------------------------

void TalCtrlWindow::on_angle_changed(const QString& text)
{
    bool ok = false;
    int angle = text.toInt(&ok, 10);
    // Text that is not a whole number, such as "" or "-", turns the markers to 0.
    if (!ok) angle = 0;
    SealShapeItem* cursor = scene_->cursor_marker();
    if (cursor) {
        // The cursor's visibility is kept as it was around the angle change.
        const bool visible = cursor->isVisible();
        if (visible) cursor->hide();
        cursor->set_angle(angle);
        if (visible) cursor->show();
    }
    // Only the last placed or clicked marker follows the box; earlier markers keep their angles.
    if (SealShapeItem* last = scene_->last_marker()) last->set_angle(angle);
}

void TalCtrlWindow::on_scene_pos(QPointF pos)
{
    // Coordinates are truncated toward zero, so 12.7 shows as 12, while picked_positions would
    // round it to 13.
    coordinates_->setText(QStringLiteral("%1,%2").arg(static_cast<int>(pos.x())).arg(static_cast<int>(pos.y())));
}

void TalCtrlWindow::update_seal_task_content(QLabel* label)
{
    if (!seal_service_) return;
    // A snapshot copy, read once; current_seal_kind 1 picks the first label and any other value
    // the second.
    const task_record t = seal_service_->life().snapshot();
    const std::string text = fmt::format(
        "用印信息\n主印章:{}号章\n申请用印数:{}\n已用印数:{}\n附属印章:{}号章\n申请用印数:{}\n已用印数:{}\n当前印章:{}",
        t.firstSealPos, t.firstSealNum, t.firstSealNumEx, t.secondSealPos, t.secondSealNum, t.secondSealNumEx,
        t.current_seal_kind == 1 ? "主印章" : "附属印章");
    label->setText(QString::fromStdString(text));
}

// ---- other slots -------------------------------------------------------

void TalCtrlWindow::on_set_seal_press_times()
{
    // Reachable while a sealing process runs: the save waits on the machine
    // on the hub's action thread.
    edit_seal_pressures(*this, sender(), hub_ != nullptr ? &hub_->actions() : nullptr, seal_service_);
}

void TalCtrlWindow::on_view_toolbar_toggled(bool checked)
{
    // One toggle shows or hides both tool bars together.
    zoom_toolbar_->setVisible(checked);
    action_toolbar_->setVisible(checked);
}

void TalCtrlWindow::on_view_statusbar_toggled(bool checked)
{
    statusBar()->setVisible(checked);
}

void TalCtrlWindow::on_about() {}

void TalCtrlWindow::on_settingscfg() {}

}  // namespace kelo::gui
