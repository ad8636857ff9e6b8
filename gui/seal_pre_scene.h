#pragma once
// The document preview's scene: the photograph (or the idle logo) at the
// origin, the red marker that follows the mouse while a position request is
// armed, and the markers the operator placed with left clicks. Scene
// coordinates are picture pixels. GUI thread only.
#include <vector>

#include <QGraphicsScene>
#include <QList>
#include <QPixmap>
#include <QPointF>

#include "service/seal_process_context.h"

class QGraphicsPixmapItem;

namespace kelo::gui {

class SealShapeItem;

class SealPreScene : public QGraphicsScene {
    Q_OBJECT

public:
    // Idle: the logo, disarmed, the cursor marker hidden.
    explicit SealPreScene(QObject* parent = nullptr);
    // Armed for one marker on the decoded picture; when x or y is not 0 one
    // marker is already placed there.
    SealPreScene(const std::vector<unsigned char>& image, int x, int y, int angle,
                 QObject* parent = nullptr);
    ~SealPreScene() override;

    // Count above 0 arms the cursor marker for `count` placements; shape and
    // angle of 0 or more and a width and height above 0 replace the cursor's.
    // Count 0 or less disarms.
    void arm_marker(int count, int shape, int angle, int width, int height);
    // A new photograph: disarms and removes every placed marker.
    void set_image(const QPixmap& image);
    // The same with the idle logo, without notify_update_seal_task_content.
    void reset_to_logo();
    // Replaces the picture keeping the armed state; when x or y is not 0 one
    // marker is placed there.
    void reset_image(const std::vector<unsigned char>& image, int x, int y, int angle);

    // The placed markers as whole-pixel positions. With 3 required: empty
    // unless exactly 3 are placed, then [top, lower left, lower right].
    std::vector<seal_position> picked_positions() const;

    SealShapeItem* cursor_marker() const { return cursor_marker_; }
    SealShapeItem* last_marker() const { return last_marker_; }
    const QList<SealShapeItem*>& placed_markers() const { return placed_markers_; }
    bool armed() const { return armed_; }
    int required_count() const { return required_count_; }
    const QPixmap& picture() const { return picture_; }

signals:
    void notify_pos(QPointF pos);
    void notify_commit();
    void notify_update_seal_task_content();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void show_picture(const QPixmap& image);
    void clear_markers();
    void disarm();
    SealShapeItem* place_marker(const QPointF& at);

    QPixmap picture_;
    QGraphicsPixmapItem* picture_item_ = nullptr;
    SealShapeItem* cursor_marker_ = nullptr;
    SealShapeItem* last_marker_ = nullptr;
    QList<SealShapeItem*> placed_markers_;
    bool armed_ = false;
    int required_count_ = 0;
};

}  // namespace kelo::gui
