#pragma once
// The camera-settings dialog: the live picture of the camera behind a camera
// handle, and a focus row ("焦距") and an exposure row ("曝光") whose values
// (0.00 to 1.00) go to the camera's capture properties at once.
//
// Threads: the frame thread reads frames and emits them; the slots change
// the widgets and the camera properties on the GUI thread, which also
// starts, stops and joins the frame thread. The camera guards its capture
// itself, so property changes and frame reads interleave read by read.
#include <QDialog>
#include <QImage>
#include <QString>

#include "dev/camera_proxy.h"
#include "gui/frame_thread.h"

class QDoubleSpinBox;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QHBoxLayout;
class QSlider;

namespace kelo::gui {

class CameraDialog : public QDialog {
    Q_OBJECT

public:
    // Opens the handle's camera when it is missing or closed; a camera that
    // cannot be opened leaves an empty dialog without a frame thread.
    CameraDialog(kelo::camera_proxy camera, QWidget* parent = nullptr);
    ~CameraDialog() override;

    enum control_row { focus_row = 0, exposure_row = 1 };
    QDoubleSpinBox* control_box(control_row row) const { return control_boxes_[row]; }
    QSlider* control_slider(control_row row) const { return control_sliders_[row]; }
    QGraphicsView* view() const { return view_; }
    bool fetching() const { return frames_.exists(); }

signals:
    void send_frame(QImage image);

public slots:
    void on_frame(QImage image);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QHBoxLayout* make_control_row(const QString& label, double minimum, double maximum);
    void on_spin_value_changed(control_row row, double value);
    void on_slider_value_changed(control_row row, int value);
    void apply(control_row row, double value);
    void frame_loop();

    QGraphicsScene* scene_;
    QGraphicsPixmapItem* picture_item_ = nullptr;
    QGraphicsView* view_;
    QDoubleSpinBox* control_boxes_[2] = {nullptr, nullptr};
    QSlider* control_sliders_[2] = {nullptr, nullptr};
    kelo::camera_proxy camera_;
    frame_thread frames_;
};

}  // namespace kelo::gui
