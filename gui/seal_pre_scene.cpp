/*
 * Holds the picture, one cursor marker and the placed markers in a scene whose rectangle is the
 * picture's bounds. Arming sets how many markers left clicks may place; once that many are placed,
 * the scene disarms and hides the cursor. A right click emits notify_commit, and picked_positions
 * turns the placed markers into rounded pixel positions, ordered when three are required.
 */
#include "gui/seal_pre_scene.h"

#include <cmath>

#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>

#include "gui/seal_shape_item.h"

namespace kelo::gui {
namespace {

const char* const logo_path = ":/res/seal_logo_bg.jpg";

// Empty bytes give a null pixmap without asking a decoder; bytes that do not decode also leave it
// null.
QPixmap decode(const std::vector<unsigned char>& image)
{
    QPixmap pixmap;
    if (!image.empty()) pixmap.loadFromData(image.data(), static_cast<uint>(image.size()));
    return pixmap;
}

// Nearest integer, halves upward.
int round_half_up(double value)
{
    // Adding 0.5 before floor rounds halves toward positive infinity: 2.5 gives 3 and -2.5 gives
    // -2.
    return static_cast<int>(std::floor(value + 0.5));
}

seal_position position_of(const SealShapeItem* marker)
{
    const QPointF at = marker->scenePos();
    return {round_half_up(marker->angle()), round_half_up(at.y()), round_half_up(at.x())};
}

}  // namespace

SealPreScene::SealPreScene(QObject* parent) : QGraphicsScene(parent)
{
    picture_ = QPixmap(logo_path);
    picture_item_ = addPixmap(picture_);
    // Kind 0, 0 degrees, 36 by 36. The z value of 50 keeps it above the picture and the placed
    // clones, which stay at 0.
    cursor_marker_ = new SealShapeItem(0, Qt::red, 0, 36, 36);
    cursor_marker_->setZValue(50);
    addItem(cursor_marker_);
    cursor_marker_->hide();
    setSceneRect(picture_item_->boundingRect());
}

SealPreScene::SealPreScene(const std::vector<unsigned char>& image, int x, int y, int angle,
                           QObject* parent)
    : SealPreScene(parent)
{
    armed_ = true;
    required_count_ = 1;
    show_picture(decode(image));
    cursor_marker_->set_angle(angle);
    if (x != 0 || y != 0) place_marker(QPointF(x, y));
}

SealPreScene::~SealPreScene() = default;

void SealPreScene::arm_marker(int count, int shape, int angle, int width, int height)
{
    if (count <= 0) {
        disarm();
        return;
    }
    armed_ = true;
    required_count_ = count;
    if (shape >= 0) cursor_marker_->set_shape_kind(shape);
    if (angle >= 0) cursor_marker_->set_angle(angle);
    if (width > 0 && height > 0) cursor_marker_->set_size(width, height);
    cursor_marker_->show();
}

void SealPreScene::set_image(const QPixmap& image)
{
    disarm();
    clear_markers();
    show_picture(image);
    emit notify_update_seal_task_content();
}

void SealPreScene::reset_to_logo()
{
    disarm();
    clear_markers();
    show_picture(QPixmap(logo_path));
}

void SealPreScene::reset_image(const std::vector<unsigned char>& image, int x, int y, int angle)
{
    clear_markers();
    // The cursor marker is taken out before the picture item is deleted and put back after the new
    // one. Unlike show_picture, it keeps its shape kind and the armed count.
    removeItem(cursor_marker_);
    removeItem(picture_item_);
    delete picture_item_;
    picture_ = decode(image);
    picture_item_ = addPixmap(picture_);
    setSceneRect(picture_item_->boundingRect());
    cursor_marker_->set_angle(angle);
    addItem(cursor_marker_);
    cursor_marker_->hide();
    if (x != 0 || y != 0) last_marker_ = place_marker(QPointF(x, y));
}

std::vector<seal_position> SealPreScene::picked_positions() const
{
    std::vector<seal_position> positions;
    for (const SealShapeItem* marker : placed_markers_) positions.push_back(position_of(marker));
    if (required_count_ != 3) return positions;
    if (positions.size() != 3) return {};

    // Topmost first; of the two others, taken in cyclic order after it, the
    // one further left first (the first one on a tie).
    std::size_t top = positions[0].y <= positions[1].y ? 0 : 1;
    // Example with (x, y) = (40, 200), (100, 50), (160, 180): top is index 1, a is (160, 180) and
    // b is (40, 200). Since 160 > 40, the result is (100, 50), (40, 200), (160, 180).
    if (positions[top].y > positions[2].y) top = 2;
    const seal_position& a = positions[(top + 1) % 3];
    const seal_position& b = positions[(top + 2) % 3];
    if (a.x > b.x) return {positions[top], b, a};
    return {positions[top], a, b};
}

void SealPreScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF at = event->scenePos();
    const QList<QGraphicsItem*> under = items(at, Qt::IntersectsItemShape, Qt::DescendingOrder);
    if (!under.isEmpty()) {
        QGraphicsItem* hit = nullptr;
        for (QGraphicsItem* item : under) {
            // The picture, and usually the cursor marker, lie under a click on the picture, so
            // only a placed marker counts as a hit; when nothing lies under the point, neither
            // button acts.
            if (item != cursor_marker_ && item != picture_item_) {
                hit = item;
                break;
            }
        }
        if (event->button() == Qt::LeftButton) {
            if (hit == nullptr) {
                // A left click on free picture places a copy of the cursor marker while fewer than
                // the required count exist. When disarmed (count 0), none is placed and the cursor
                // stays hidden.
                if (placed_markers_.size() < required_count_) last_marker_ = place_marker(at);
                if (placed_markers_.size() >= required_count_) {
                    armed_ = false;
                    cursor_marker_->hide();
                }
            } else {
                // A left click on a placed marker makes it the last marker, the one the angle box
                // turns.
                for (SealShapeItem* marker : placed_markers_)
                    if (marker == hit) last_marker_ = marker;
            }
        } else if (event->button() == Qt::RightButton) {
            emit notify_commit();
        }
    }
    QGraphicsScene::mousePressEvent(event);
}

void SealPreScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF at = event->scenePos();
    // The cursor follows the mouse even while hidden, and its setPos passes through the marker's
    // clamping; notify_pos still reports the raw mouse point.
    if (armed_) cursor_marker_->show();
    cursor_marker_->setPos(at);
    QGraphicsScene::mouseMoveEvent(event);
    emit notify_pos(at);
}

void SealPreScene::show_picture(const QPixmap& image)
{
    removeItem(picture_item_);
    delete picture_item_;
    picture_ = image;
    picture_item_ = addPixmap(picture_);
    cursor_marker_->set_shape_kind(0);
    cursor_marker_->set_angle(0);
    cursor_marker_->hide();
    setSceneRect(picture_item_->boundingRect());
}

void SealPreScene::clear_markers()
{
    for (SealShapeItem* marker : placed_markers_) {
        removeItem(marker);
        delete marker;
    }
    placed_markers_.clear();
    last_marker_ = nullptr;
}

void SealPreScene::disarm()
{
    armed_ = false;
    required_count_ = 0;
    cursor_marker_->set_shape_kind(0);
    cursor_marker_->set_angle(0);
    cursor_marker_->hide();
}

SealShapeItem* SealPreScene::place_marker(const QPointF& at)
{
    // The clone is red, has the cursor's kind, angle and size, and stays in the scene until
    // clear_markers deletes it.
    SealShapeItem* marker = cursor_marker_->clone();
    addItem(marker);
    marker->setPos(at);
    placed_markers_.append(marker);
    return marker;
}

}  // namespace kelo::gui
