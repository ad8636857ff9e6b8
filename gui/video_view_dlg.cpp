/*
 * A frame loop on the dialog's own thread fetches encoded bytes from the source, decodes them and
 * emits either a frame or an error text. Because the dialog lives on the GUI thread, these signals
 * arrive queued in on_frame and on_message. dispose and on_message share error_box_ and
 * dispose_pending_ so the dialog is deleted only after an open error box has returned.
 */
#include "gui/video_view_dlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

namespace kelo::gui {

VideoViewDlg::VideoViewDlg(kelo::video_interface_proxy source, QWidget* parent)
    : QDialog(parent), picture_label_(new QLabel(this)), source_(std::move(source))
{
    picture_label_->setPixmap(QPixmap(QStringLiteral(":/res/seal_logo_bg.jpg")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_label_);
    connect(this, &VideoViewDlg::send_frame, this, &VideoViewDlg::on_frame);
    connect(this, &VideoViewDlg::send_message, this, &VideoViewDlg::on_message);
    frames_.start([this] { frame_loop(); });
}

VideoViewDlg::~VideoViewDlg()
{
    frames_.stop();
}

void VideoViewDlg::on_frame(QImage image)
{
    // A frame that arrives while the dialog is hidden stops the thread instead of painting.
    if (isVisible())
        picture_label_->setPixmap(QPixmap::fromImage(image));
    else
        frames_.stop();
}

void VideoViewDlg::dispose()
{
    hide();
    frames_.stop();
    if (error_box_ != nullptr) {
        // on_message is still inside the box's exec, so it calls deleteLater itself once the box
        // returns.
        dispose_pending_ = true;
        error_box_->reject();
    } else {
        deleteLater();
    }
}

void VideoViewDlg::on_message(QString msg)
{
    // Errors the thread sent before it was stopped find it gone: one box.
    if (!frames_.exists()) return;
    frames_.stop();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Sigmora"), msg, QMessageBox::Ok, this);
    // Kept so dispose can reject the box; it is cleared after exec, before a pending dispose is
    // acted on.
    error_box_ = &box;
    box.exec();
    error_box_ = nullptr;
    if (dispose_pending_) deleteLater();
}

void VideoViewDlg::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted()) frames_.stop();
}

void VideoViewDlg::frame_loop()
{
    while (frames_.running()) {
        // Up to five fetches, 100 ms apart; after five empty results frame_bytes_ stays empty, the
        // image stays null and the error text is sent.
        for (int attempt = 0; attempt < 5; ++attempt) {
            frame_bytes_.clear();
            source_.fetch_video_frame(frame_bytes_);
            if (!frame_bytes_.empty()) break;
            // A false pause ends the loop with no message.
            if (!frames_.pause(std::chrono::milliseconds(100))) return;
        }
        QImage image;
        if (!frame_bytes_.empty())
            image.loadFromData(frame_bytes_.data(), static_cast<int>(frame_bytes_.size()));
        // Checked again after decoding, so a stop requested in the meantime emits nothing.
        if (!frames_.running()) return;
        if (image.isNull())
            emit send_message(QStringLiteral("获取视频数据错误"));
        else
            emit send_frame(image);
    }
}

}  // namespace kelo::gui
