/*
 * Draws a seal outline whose origin is the stamp centre and whose size is converted from
 * millimetres to picture pixels at dpi_. The shape kind selects the drawn outline, the hit shape
 * and the bounding box alike, and the item transform carries the angle. itemChange keeps the
 * turned outline inside the scene rectangle on every move.
 */
#include "gui/seal_shape_item.h"

#include <cmath>

#include <QFont>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>

namespace kelo::gui {
namespace {

// Movable and selectable so that the operator can drag placed markers; both
// "sends" flags are needed for position changes to reach itemChange.
constexpr QGraphicsItem::GraphicsItemFlags marker_flags =
    QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable |
    QGraphicsItem::ItemSendsGeometryChanges | QGraphicsItem::ItemSendsScenePositionChanges;

QPolygonF triangle(double w, double h, double grow)
{
    // The triangle has base w and height h with its centroid at the origin: apex at -2h/3, base at
    // h/3. grow pushes every side outward, and the repeated first point closes the outline.
    return QPolygonF({QPointF(0, -2 * h / 3 - grow), QPointF(w / 2 + grow, h / 3 + grow),
                      QPointF(-w / 2 - grow, h / 3 + grow), QPointF(0, -2 * h / 3 - grow)});
}

}  // namespace

SealShapeItem::SealShapeItem(QGraphicsItem* parent) : QGraphicsItem(parent)
{
    setFlags(marker_flags);
}

SealShapeItem::SealShapeItem(int shape_kind, const QColor& color, double angle, double width,
                             double height, QGraphicsItem* parent)
    : QGraphicsItem(parent), shape_kind_(shape_kind), width_(width), height_(height), color_(color)
{
    setFlags(marker_flags);
    set_angle(angle);
}

SealShapeItem::~SealShapeItem() = default;

void SealShapeItem::set_angle(double angle)
{
    angle_ = angle;
    // 370 is drawn as 10, 720 as 360, and negative angles pass through unchanged.
    setTransform(QTransform().rotate(angle > 360 ? angle - 360 : angle));
}

void SealShapeItem::set_shape_kind(int kind)
{
    prepareGeometryChange();
    shape_kind_ = kind;
}

void SealShapeItem::set_size(double width, double height)
{
    prepareGeometryChange();
    width_ = width;
    height_ = height;
}

SealShapeItem* SealShapeItem::clone() const
{
    auto* copy = new SealShapeItem(shape_kind_, Qt::red, angle_, width_, height_);
    copy->dpi_ = dpi_;
    return copy;
}

QRectF SealShapeItem::boundingRect() const
{
    const double w = pixel_width();
    const double h = pixel_height();
    // 3.5 beyond the outline on each side covers half of the 6-pixel pen. Triangles reach 2h/3
    // above the centre, the other kinds h/2. For 36 mm at 200 dpi, w = 36 × 200 / 25.4 ≈ 283.5
    // pixels.
    const double top = shape_kind_ > 1 ? -2 * h / 3 - 3.5 : -h / 2 - 3.5;
    return QRectF(-w / 2 - 3.5, top, w + 7, h + 7);
}

QPainterPath SealShapeItem::shape() const
{
    const double w = pixel_width();
    const double h = pixel_height();
    QPainterPath path;
    // The hit shape is the filled outline grown by 3 for an ellipse and by 1.5 otherwise, so a
    // click inside or on the pen line hits the item.
    if (shape_kind_ == 0)
        path.addEllipse(QRectF(-w / 2 - 3, -h / 2 - 3, w + 6, h + 6));
    else if (shape_kind_ == 1)
        path.addRect(QRectF(-w / 2 - 1.5, -h / 2 - 1.5, w + 3, h + 3));
    else
        path.addPolygon(triangle(w, h, 1.5));
    return path;
}

void SealShapeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const double w = pixel_width();
    const double h = pixel_height();
    painter->setPen(QPen(QBrush(color_), 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);

    double text_factor = 0.2;
    if (shape_kind_ == 0) {
        painter->drawEllipse(QRectF(-w / 2, -h / 2, w, h));
    } else if (shape_kind_ == 1) {
        painter->drawRect(QRect(int(-w / 2), int(-h / 2), int(w), int(h)));
    } else {
        painter->drawPolygon(triangle(w, h, 0));
        text_factor = 0.1;
    }
    painter->drawLine(int(-0.25 * w), 0, int(0.25 * w), 0);
    painter->drawLine(0, int(-0.15 * h), 0, int(0.15 * h));

    QFont font(QStringLiteral("SimSun"));
    font.setBold(true);
    // The font size follows the width in millimetres, not pixels: 36 mm gives lround(21.6) = 22
    // points; a result of 0 keeps the default size.
    const int points = static_cast<int>(std::lround(0.6 * width_));
    if (points > 0) font.setPointSize(points);
    painter->setFont(font);
    painter->drawText(QRect(int(-w / 2), int(text_factor * h), int(w), int(0.2 * h)), Qt::AlignCenter,
                      QStringLiteral("定位专用章"));
}

QVariant SealShapeItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change != ItemPositionChange || scene() == nullptr) return QGraphicsItem::itemChange(change, value);

    const QPointF proposed = value.toPointF();
    // The move is tested by shifting the current scene bounding box, which already includes the
    // rotation, by the same amount.
    const QPointF shift = proposed - scenePos();
    const QRectF moved = sceneBoundingRect().translated(shift);
    const QRectF picture = scene()->sceneRect();
    if (picture.contains(moved)) return QGraphicsItem::itemChange(change, value);

    double dx = 0;
    // Each overshoot is taken back from the proposed position: with the picture 1000 wide and the
    // moved box ending at 1020, dx = 20 and the item stops 20 further left. Right and bottom are
    // checked first.
    if (moved.right() > picture.right())
        dx = moved.right() - picture.right();
    else if (moved.x() < picture.x())
        dx = moved.x() - picture.x();
    double dy = 0;
    if (moved.bottom() > picture.bottom())
        dy = moved.bottom() - picture.bottom();
    else if (moved.y() < picture.y())
        dy = moved.y() - picture.y();
    return proposed - QPointF(dx, dy);
}

}  // namespace kelo::gui
