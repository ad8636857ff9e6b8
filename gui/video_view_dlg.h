#pragma once
// The live-video dialog: the pictures of a frame source shown in a label,
// fetched by a frame thread of the dialog's own. When the source gives
// nothing that decodes, it says "获取视频数据错误" once and stops fetching.
//
// Threads: the frame thread only fetches, decodes and emits; every widget
// change happens in the slots on the GUI thread, which also starts, stops
// and joins the frame thread.
#include <vector>

#include <QDialog>
#include <QImage>
#include <QString>

#include "dev/video_interface_proxy.h"
#include "gui/frame_thread.h"

class QLabel;
class QMessageBox;

namespace kelo::gui {

class VideoViewDlg : public QDialog {
    Q_OBJECT

public:
    VideoViewDlg(kelo::video_interface_proxy source, QWidget* parent = nullptr);
    ~VideoViewDlg() override;

    // Hides the dialog, stops its thread and deletes it once none of its own
    // slots runs any more: an open error box (whose event loop may be the
    // one calling this) is closed first, the deletion follows its return.
    void dispose();

    // Whether the frame thread exists (it stops on an error, on a close and
    // on a frame that arrives while the dialog is hidden).
    bool fetching() const { return frames_.exists(); }
    QLabel* picture_label() const { return picture_label_; }

signals:
    void send_frame(QImage image);
    void send_message(QString msg);

public slots:
    void on_frame(QImage image);
    void on_message(QString msg);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void frame_loop();

    QLabel* picture_label_;
    kelo::video_interface_proxy source_;
    frame_thread frames_;
    std::vector<unsigned char> frame_bytes_;  // frame thread only
    QMessageBox* error_box_ = nullptr;        // while on_message shows it
    bool dispose_pending_ = false;
};

}  // namespace kelo::gui
