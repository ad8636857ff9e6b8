/*
 * Keeps three factors (a fit scale, a zoom and a rotation) and rebuilds the view's transform from
 * them whenever one changes. fit recomputes the scale from the bounding box of the turned picture
 * and the viewport size. The prompt is painted over the finished scene.
 */
#include "gui/seal_pre_view.h"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QPainter>
#include <QResizeEvent>
#include <QTransform>

namespace kelo::gui {

SealPreView::SealPreView(QWidget* parent) : QGraphicsView(parent)
{
    setRenderHint(QPainter::Antialiasing);
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundBrush(QBrush(Qt::darkGray, Qt::SolidPattern));
    setAttribute(Qt::WA_MouseTracking);
}

SealPreView::~SealPreView() = default;

void SealPreView::set_prompt(const QString& text)
{
    prompt_ = text;
    viewport()->update();
}

void SealPreView::zoomIn(int)
{
    // The steps are not inverse: one zoom in and one zoom out leave 1.1 × 0.9 = 0.99.
    zoom_ *= 1.1;
    apply_matrix();
}

void SealPreView::zoomOut(int)
{
    zoom_ *= 0.9;
    apply_matrix();
}

void SealPreView::rotate()
{
    rotation_ += 90;
    apply_matrix();
}

void SealPreView::zoom100()
{
    zoom_ = 1;
    // A fit scale of 1 with zoom 1 is one picture pixel per screen pixel, until the next resize
    // refits.
    fit_scale_x_ = 1;
    fit_scale_y_ = 1;
    rotation_ = 0;
    apply_matrix();
}

void SealPreView::resetView()
{
    fit(viewport()->rect().size());
    zoom_ = 1;
    rotation_ = 0;
    apply_matrix();
}

void SealPreView::paintEvent(QPaintEvent* event)
{
    QGraphicsView::paintEvent(event);
    // Drawn in viewport coordinates after the scene, so the prompt stays put while the picture is
    // zoomed, turned or dragged.
    if (prompt_.isEmpty()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = this->font();
    font.setFamily(QStringLiteral("宋体"));
    font.setPointSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(QPoint(20, 60), prompt_);
}

void SealPreView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    fit(event->size());
    apply_matrix();
}

void SealPreView::fit(const QSizeF& viewport)
{
    const QRectF scene_rect = sceneRect();
    const double theta = rotation_ * 0.017453292519943295;
    const double c = std::fabs(std::cos(theta));
    const double s = std::fabs(std::sin(theta));
    // The box of the turned picture: at 90 degrees cos is 0 and sin is 1, so width and height
    // swap. A 4000 by 3000 picture in a 1000 by 600 viewport, unturned, gives min(0.25, 0.2) =
    // 0.2.
    const double w = scene_rect.width() * c + scene_rect.height() * s;
    const double h = scene_rect.width() * s + scene_rect.height() * c;
    // An empty scene (a picture that did not decode) has nothing to fit, and
    // an empty viewport nothing to fit into: keep the scale rather than
    // divide by zero or make the view's matrix singular.
    if (w <= 0 || h <= 0 || viewport.isEmpty()) return;
    const double scale = std::min(viewport.width() / w, viewport.height() / h);
    fit_scale_x_ = scale;
    fit_scale_y_ = scale;
}

void SealPreView::apply_matrix()
{
    QTransform transform;
    transform.scale(fit_scale_x_ * zoom_, zoom_ * fit_scale_y_);
    transform.rotate(rotation_);
    setTransform(transform);
}

}  // namespace kelo::gui
