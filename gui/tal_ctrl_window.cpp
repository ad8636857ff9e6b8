#include "gui/tal_ctrl_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "service/seal_service.h"

namespace kelo::gui {

TalCtrlWindow::TalCtrlWindow(MainWidget* hub)
    : QMainWindow(nullptr),
      switch_button_(nullptr),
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
    preview_column->addWidget(view_);
    columns->addLayout(preview_column, 1);

    auto* panel = new QVBoxLayout;
    panel->addWidget(new QLabel(QString()));
    switch_button_ = new QPushButton(QStringLiteral("切换附属印章"));
    switch_button_->resize(100, 25);
    panel->addWidget(switch_button_);
    panel->addStretch(1);
    columns->addLayout(panel, 0);
    setCentralWidget(central);

    setWindowState(Qt::WindowMaximized);
    connect(scene_, &SealPreScene::notify_commit, this, &TalCtrlWindow::on_scene_notify_commit);
}

TalCtrlWindow::~TalCtrlWindow() = default;

void TalCtrlWindow::begin_position_choice(seal_process_context* ctx)
{
    choice_.begin(ctx, QStringLiteral("请您选择盖章位置。"));
}

void TalCtrlWindow::show_image(QPixmap img)
{
    choice_.show_image(img);
}

void TalCtrlWindow::update_switch_button(const int& flag, const int& seal_kind)
{
    if (flag != 1) return;
    switch_button_->setText(seal_kind == 2 ? QStringLiteral("切换主印章") : QStringLiteral("切换附属印章"));
}

void TalCtrlWindow::cancel_position_choice()
{
    if (choice_.pending() == nullptr) return;
    if (seal_service_) seal_service_->set_state(0);
    choice_.answer(position_answer::pause);
    hide();
}

void TalCtrlWindow::on_scene_notify_commit()
{
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    std::vector<seal_position> positions = scene_->picked_positions();
    if (positions.empty()) {
        QMessageBox::information(this, QStringLiteral("Sigmora"),
                                 QStringLiteral("请点击鼠标“左键”确定其位置!"), QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Sigmora"), QStringLiteral("您确定在此处盖章？"),
                    QMessageBox::NoButton, nullptr);
    QPushButton* stamp = box.addButton(QStringLiteral("盖章"), QMessageBox::AcceptRole);
    QPushButton* cross_page = box.addButton(QStringLiteral("盖骑缝章"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(stamp);
    box.exec();
    // The program may have ended the request while the box was open.
    if (choice_.pending() != ctx) return;
    if (box.clickedButton() == stamp) {
        ctx->positions = std::move(positions);
        choice_.answer(position_answer::stamp);
    } else if (box.clickedButton() == cross_page) {
        ctx->positions = std::move(positions);
        ctx->cross_page = 1;
        choice_.answer(position_answer::cross_page);
    }
}

}  // namespace kelo::gui
