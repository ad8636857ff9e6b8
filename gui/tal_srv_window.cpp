#include "gui/tal_srv_window.h"

#include <QMessageBox>
#include <QPushButton>

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "service/seal_service.h"

namespace kelo::gui {

TalSrvWindow::TalSrvWindow(MainWidget* hub)
    : QMainWindow(nullptr),
      hub_(hub),
      scene_(new SealPreScene(this)),
      view_(new SealPreView(this)),
      choice_(scene_, view_)
{
    view_->setScene(scene_);
    setCentralWidget(view_);
    setWindowState(Qt::WindowMaximized);
    connect(scene_, &SealPreScene::notify_commit, this, &TalSrvWindow::on_scene_notify_commit);
}

TalSrvWindow::~TalSrvWindow() = default;

void TalSrvWindow::begin_position_choice(seal_process_context* ctx)
{
    choice_.begin(ctx, ctx->point_count == 3 ? QStringLiteral("请您选定已盖章的3个位置。")
                                             : QStringLiteral("请您选择盖章位置。"));
}

void TalSrvWindow::show_image(QPixmap img)
{
    choice_.show_image(img);
}

void TalSrvWindow::cancel_position_choice()
{
    if (choice_.pending() == nullptr) return;
    if (seal_service_) seal_service_->set_state(0);
    choice_.answer(position_answer::pause);
    hide();
}

void TalSrvWindow::on_scene_notify_commit()
{
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    std::vector<seal_position> positions = scene_->picked_positions();
    if (positions.empty()) {
        QMessageBox::information(this, QStringLiteral("Sigmora"),
                                 QStringLiteral("请点击鼠标“左键”确定其位置!"), QMessageBox::Ok);
        return;
    }
    if (static_cast<int>(positions.size()) < ctx->point_count) {
        QMessageBox::information(this, QStringLiteral("Sigmora"),
                                 QStringLiteral("请点击鼠标“左键”%1次，确定%1个位置!").arg(ctx->point_count),
                                 QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"),
                    QMessageBox::NoButton, nullptr);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    // The program may have ended the request while the box was open.
    if (box.clickedButton() != ok || choice_.pending() != ctx) return;
    ctx->positions = std::move(positions);
    choice_.answer(position_answer::stamp);
}

}  // namespace kelo::gui
