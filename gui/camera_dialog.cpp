/*
 * Shows the camera's live picture and lets the operator set focus and exposure. The constructor
 * opens the camera if needed, builds both control rows and starts the frame thread. frame_loop
 * reads frames, turns them into 8-bit BGR and then into a QImage, and emits send_frame; because it
 * emits from another thread, Qt queues the signal, and on_frame updates the scene on the GUI
 * thread. Each row's spin box and slider mirror each other, and every change goes straight to a
 * capture property through apply. An accepted close or the destructor stops the frame thread.
 */
#include "gui/camera_dialog.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QTransform>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

namespace kelo::gui {
namespace {

// The capture's focus runs from 0 to 150; the controls show it as 0 to 1.
constexpr double focus_span = 150;

// Turns a control value into a slider position at 100 steps per unit: 0.37 gives 37 and 1.0 gives
// 100.
int slider_value(double value)
{
    return static_cast<int>(std::lround(100 * value));
}

// The frame as 8-bit BGR, or empty when it has no such form.
cv::Mat as_bgr(const cv::Mat& frame)
{
    // An 8-bit three-channel frame is returned as it is, without a copy. Any type other than the
    // three handled ones (a 16-bit frame, say) gives an empty result, which frame_loop skips.
    if (frame.type() == CV_8UC3) return frame;
    cv::Mat bgr;
    if (frame.type() == CV_8UC1)
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
    else if (frame.type() == CV_8UC4)
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

}  // namespace

CameraDialog::CameraDialog(kelo::camera_proxy camera, QWidget* parent)
    : QDialog(parent), scene_(new QGraphicsScene(this)), camera_(std::move(camera))
{
    view_ = new QGraphicsView(scene_, this);
    // The logo fills the scene until the first frame arrives; on_frame swaps its pixmap and
    // rescales.
    picture_item_ = scene_->addPixmap(QPixmap(QStringLiteral(":/res/seal_logo_bg.jpg")));
    scene_->setSceneRect(picture_item_->boundingRect());

    // The camera is opened only when it is missing or closed, and then checked again before any
    // row is built.
    if (!camera_.camera() || !camera_.camera()->is_opened()) camera_.open();
    if (!camera_.camera() || !camera_.camera()->is_opened()) {
        // Without a layout the view would sit in a corner showing part of
        // the logo: the dialog stays empty.
        view_->hide();
        return;
    }

    auto* rows = new QVBoxLayout;
    rows->addLayout(make_control_row(QStringLiteral("焦距"), 0.0, 1.0));
    rows->addLayout(make_control_row(QStringLiteral("曝光"), 0.0, 1.0));
    auto* controls = new QHBoxLayout;
    controls->addLayout(rows);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(view_);

    connect(this, &CameraDialog::send_frame, this, &CameraDialog::on_frame);
    frames_.start([this] { frame_loop(); });
}

CameraDialog::~CameraDialog()
{
    frames_.stop();
}

QHBoxLayout* CameraDialog::make_control_row(const QString& label, double minimum, double maximum)
{
    // The label alone picks the row: "曝光" is exposure and any other label is focus.
    const control_row row = label == QStringLiteral("曝光") ? exposure_row : focus_row;
    // Both rows start from the focus reading.
    const double start = camera_.camera()->get_property(cv::CAP_PROP_FOCUS) / focus_span;

    auto* box = new QDoubleSpinBox;
    box->setRange(minimum, maximum);
    box->setSingleStep(0.01);
    box->setDecimals(2);
    // setValue clamps to the range, so a focus reading of 75 starts the box at 0.50 and the slider
    // at 50, while 300 would start both at the maximum.
    box->setValue(start);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(slider_value(minimum), slider_value(maximum));
    slider->setSingleStep(1);
    slider->setValue(slider_value(start));
    control_boxes_[row] = box;
    control_sliders_[row] = slider;

    // Box and slider set each other, and the echo stops after one round because setValue emits
    // nothing for an unchanged value.
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this, row](double value) { on_spin_value_changed(row, value); });
    connect(slider, &QSlider::valueChanged, this, [this, row](int value) { on_slider_value_changed(row, value); });

    auto* layout = new QHBoxLayout;
    layout->addWidget(new QLabel(label));
    layout->addWidget(slider);
    layout->addWidget(box);
    return layout;
}

void CameraDialog::on_spin_value_changed(control_row row, double value)
{
    control_sliders_[row]->setValue(slider_value(value));
    apply(row, value);
}

void CameraDialog::on_slider_value_changed(control_row row, int value)
{
    // Slider position 37 shows as 0.37 in the box.
    control_boxes_[row]->setValue(value / 100.0);
    apply(row, value / 100.0);
}

void CameraDialog::apply(control_row row, double value)
{
    camera::general_camera& cam = *camera_.camera();
    if (row == focus_row) {
        // Autofocus is switched off only when it reads as on; focus is then focus_span times the
        // value, so 0.5 sets 75.
        if (cam.get_property(cv::CAP_PROP_AUTOFOCUS) != 0) cam.set_property(cv::CAP_PROP_AUTOFOCUS, 0);
        cam.set_property(cv::CAP_PROP_FOCUS, focus_span * value);
    } else {
        // 0.25 is manual exposure in the Video4Linux back end.
        if (cam.get_property(cv::CAP_PROP_AUTO_EXPOSURE) != 0.25) cam.set_property(cv::CAP_PROP_AUTO_EXPOSURE, 0.25);
        // The exposure value maps 0 to 1 onto -11 to -2, so 0.5 sets -6.5.
        cam.set_property(cv::CAP_PROP_EXPOSURE, 9 * value - 11);
    }
}

void CameraDialog::on_frame(QImage image)
{
    const QPixmap pixmap = QPixmap::fromImage(image);
    if (picture_item_ == nullptr) {
        picture_item_ = scene_->addPixmap(pixmap);
        scene_->setSceneRect(picture_item_->boundingRect());
    } else {
        picture_item_->setPixmap(pixmap);
    }
    const QRectF rect = scene_->sceneRect();
    const QRectF image_rect(image.rect());
    // Adding 1 to x and y keeps qFuzzyCompare usable at 0, where it would otherwise fail. The view
    // is rescaled only when the frame's size differs from the scene's, which includes the first
    // frame after the logo.
    if (qFuzzyCompare(rect.x() + 1, image_rect.x() + 1) && qFuzzyCompare(rect.y() + 1, image_rect.y() + 1) &&
        qFuzzyCompare(rect.width(), image_rect.width()) && qFuzzyCompare(rect.height(), image_rect.height()))
        return;
    scene_->setSceneRect(image_rect);
    // The view is scaled to fit the whole frame: a 640×480 frame in an 800×500 viewport gives
    // min(1.25, 1.04) = 1.04.
    const double scale = std::min(view_->viewport()->width() / image_rect.width(),
                                  view_->viewport()->height() / image_rect.height());
    view_->setTransform(QTransform::fromScale(scale, scale));
}

void CameraDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    // The base handler runs first so that the thread is stopped only when the close really goes
    // ahead.
    if (event->isAccepted()) frames_.stop();
}

void CameraDialog::frame_loop()
{
    // The loop holds its own shared pointer, so the camera stays alive for as long as the loop
    // runs.
    const std::shared_ptr<camera::general_camera> cam = camera_.camera();
    while (frames_.running()) {
        cv::Mat frame;
        cam->query_frame(frame, 0);
        while (frame.empty()) {
            // A stop must also end the retries of a camera that gives nothing.
            if (!frames_.pause(std::chrono::milliseconds(100))) return;
            cam->query_frame(frame, 0);
        }
        const cv::Mat bgr = as_bgr(frame);
        // A frame that cannot be converted is dropped and the outer loop reads the next one.
        if (bgr.empty()) continue;
        // The row length given explicitly fits rows of any alignment;
        // rgbSwapped() makes the deep copy that outlives the frame.
        const QImage image = QImage(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step),
                                    QImage::Format_RGB888)
                                 .rgbSwapped();
        // Running is checked again because a stop may begin while the frame is converted; no frame
        // is emitted after it.
        if (!frames_.running()) return;
        emit send_frame(image);
    }
}

}  // namespace kelo::gui
