#pragma once
// A seal outline drawn to scale on the document preview: an ellipse, a
// rectangle or a triangle of the seal's size in millimetres, with a centre
// cross and the text "定位专用章". The item's origin is the stamp centre.
// GUI thread only.
#include <QColor>
#include <QGraphicsItem>

namespace kelo::gui {

class SealShapeItem : public QGraphicsItem {
public:
    // Shape kinds: 0 ellipse, 1 rectangle, any other value triangle.
    explicit SealShapeItem(QGraphicsItem* parent = nullptr);
    SealShapeItem(int shape_kind, const QColor& color, double angle, double width, double height,
                  QGraphicsItem* parent = nullptr);
    ~SealShapeItem() override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Turns the outline about its centre; an angle above 360 is drawn less 360
    // but kept (and reported) as given.
    void set_angle(double angle);
    double angle() const { return angle_; }

    int shape_kind() const { return shape_kind_; }
    void set_shape_kind(int kind);
    double width() const { return width_; }
    double height() const { return height_; }
    void set_size(double width, double height);
    double dpi() const { return dpi_; }
    QColor color() const { return color_; }

    // A red marker of the same kind, angle, size and resolution, not yet in a
    // scene.
    SealShapeItem* clone() const;

protected:
    // Keeps the outline inside the scene rectangle (the picture) whenever the
    // item is moved: by the mouse, by setPos or by a drag.
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    double pixel_width() const { return width_ * dpi_ / 25.4; }
    double pixel_height() const { return height_ * dpi_ / 25.4; }

    int shape_kind_ = 3;
    double dpi_ = 200;
    double angle_ = 0;
    double width_ = 36;
    double height_ = 36;
    QColor color_ = Qt::red;
};

}  // namespace kelo::gui
