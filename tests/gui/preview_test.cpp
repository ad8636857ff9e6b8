// The document preview: placing markers, their positions, the commit click,
// keeping markers inside the picture, zoom and fit.
#include <cmath>
#include <memory>

#include <QBuffer>
#include <QGraphicsSceneMouseEvent>
#include <QPixmap>
#include <QSignalSpy>

#include "gui/preview_pictures.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "gui/seal_shape_item.h"
#include "gui_test_support.h"
#include "support/case_name.h"

namespace kelo::gui {
namespace {

// Sends a mouse press to the scene at an exact picture point.
void press(SealPreScene& scene, const QPointF& at, Qt::MouseButton button = Qt::LeftButton)
{
    // A move with no buttons held comes first, so the scene sees the pointer at the point before
    // the press, as a real mouse gives it; then press and release.
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    move.setScenePos(at);
    move.setButtons(Qt::NoButton);
    QCoreApplication::sendEvent(&scene, &move);
    for (QEvent::Type type : {QEvent::GraphicsSceneMousePress, QEvent::GraphicsSceneMouseRelease}) {
        QGraphicsSceneMouseEvent event(type);
        event.setScenePos(at);
        event.setButton(button);
        // buttons() reports what is held: the pressed button during the press, none on release.
        event.setButtons(type == QEvent::GraphicsSceneMousePress ? Qt::MouseButtons(button) : Qt::NoButton);
        QCoreApplication::sendEvent(&scene, &event);
    }
}

class Preview : public test::gui_fixture {
protected:
    Preview()
    {
        // A 2000 × 1600 white picture; all clicks below are picture pixels in this frame.
        QPixmap picture(2000, 1600);
        picture.fill(Qt::white);
        scene.set_image(picture);
    }

    SealPreScene scene;
};

struct picked_case {
    const char* name;
    // How many markers arm_marker asks for; with fewer clicks than this, no positions are
    // reported.
    int required;
    std::vector<QPointF> clicks;
    std::vector<seal_position> expected;  // angle, y, x
};

void PrintTo(const picked_case& c, std::ostream* os)
{
    *os << c.name;
}

class PickedPositions : public Preview, public ::testing::WithParamInterface<picked_case> {};

TEST_P(PickedPositions, OrderAndRounding)
{
    const picked_case& c = GetParam();
    // The arguments are count, shape kind, angle, width and height, as ArmingKeepsWhatIsNotGiven
    // shows.
    scene.arm_marker(c.required, 0, 0, 20, 20);
    for (const QPointF& at : c.clicks) press(scene, at);
    const std::vector<seal_position> got = scene.picked_positions();
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].angle, c.expected[i].angle) << i;
        EXPECT_EQ(got[i].y, c.expected[i].y) << i;
        EXPECT_EQ(got[i].x, c.expected[i].x) << i;
    }
}

// Expected positions are listed angle, y, x; two_of_three and none expect an empty list. In
// rounding, 1000.5 becomes 1001 and 700.49 becomes 700; in rounding_two, 600.5 and 800.5 become
// 601 and 801, 1200.4 becomes 1200 and 300.6 becomes 301.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickedPositions,
    ::testing::Values(
        // lower right, top, lower left come back as top, lower left, lower right
        picked_case{"three_any_order", 3, {{1500, 1200}, {1000, 400}, {500, 1200}},
                    {{0, 400, 1000}, {0, 1200, 500}, {0, 1200, 1500}}},
        picked_case{"top_placed_last", 3, {{500, 1200}, {1500, 1100}, {1000, 300}},
                    {{0, 300, 1000}, {0, 1200, 500}, {0, 1100, 1500}}},
        // the two lower ones share x: the first after the top in cyclic order is left
        picked_case{"tie_in_x", 3, {{1000, 400}, {700, 1200}, {700, 900}},
                    {{0, 400, 1000}, {0, 1200, 700}, {0, 900, 700}}},
        picked_case{"two_of_three", 3, {{1000, 400}, {500, 1200}}, {}},
        // halves go up, the rest to the nearest
        picked_case{"rounding", 1, {{1000.5, 700.49}}, {{0, 700, 1001}}},
        picked_case{"rounding_two", 2, {{600.5, 800.5}, {1200.4, 300.6}}, {{0, 801, 601}, {0, 301, 1200}}},
        picked_case{"none", 1, {}, {}}),
    kelo::test::case_name());

// Once the requested three markers are placed the scene disarms and hides the cursor marker, and
// further clicks add nothing.
TEST_F(Preview, PlacementStopsAtTheRequestedCount)
{
    scene.arm_marker(3, 0, 0, 20, 20);
    EXPECT_TRUE(scene.cursor_marker()->isVisible());
    press(scene, {400, 400});
    press(scene, {1000, 400});
    press(scene, {1600, 400});
    EXPECT_EQ(scene.placed_markers().size(), 3);
    EXPECT_FALSE(scene.armed());
    EXPECT_FALSE(scene.cursor_marker()->isVisible());
    for (SealShapeItem* marker : scene.placed_markers()) EXPECT_EQ(marker->color(), QColor(Qt::red));
    press(scene, {1000, 1200});  // a fourth click on free picture area
    EXPECT_EQ(scene.placed_markers().size(), 3);
}

// Clicking a placed marker again adds none but makes that marker the last one.
TEST_F(Preview, ClickOnAPlacedMarkerMakesItTheLastOne)
{
    scene.arm_marker(2, 0, 0, 20, 20);
    press(scene, {400, 400});
    SealShapeItem* first = scene.last_marker();
    press(scene, {1200, 400});
    EXPECT_NE(scene.last_marker(), first);
    press(scene, {400, 400});
    EXPECT_EQ(scene.last_marker(), first);
    EXPECT_EQ(scene.placed_markers().size(), 2);
}

// Right clicks above-left of the picture and past its right edge emit no notify_commit; one inside
// emits it even though no marker was armed, and places no marker.
TEST_F(Preview, RightClickCommitsOnlyOverThePicture)
{
    QSignalSpy commits(&scene, &SealPreScene::notify_commit);
    press(scene, {-300, -300}, Qt::RightButton);
    press(scene, {2500, 800}, Qt::RightButton);
    EXPECT_EQ(commits.count(), 0);
    press(scene, {1000, 800}, Qt::RightButton);  // disarmed: still a commit
    EXPECT_EQ(commits.count(), 1);
    EXPECT_TRUE(scene.placed_markers().isEmpty());
}

TEST_F(Preview, MarkerNearTheEdgeIsMovedInside)
{
    scene.arm_marker(1, 0, 0, 36, 36);
    press(scene, {5, 1598});
    ASSERT_EQ(scene.placed_markers().size(), 1);
    SealShapeItem* marker = scene.placed_markers()[0];
    const QRectF bounds = marker->sceneBoundingRect();
    EXPECT_NEAR(bounds.left(), 0, 0.01);
    EXPECT_NEAR(bounds.bottom(), 1600, 0.01);
    // Half the marker's side in picture pixels: 36 × 200 / 25.4 ≈ 283.46, half 141.73, plus 3.5
    // gives about 145.23, so x rounds to 145 and y, 1600 − 145.23 ≈ 1454.77, to 1455.
    const double half = 36 * 200 / 25.4 / 2 + 3.5;
    const std::vector<seal_position> got = scene.picked_positions();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].x, static_cast<int>(std::floor(half + 0.5)));
    EXPECT_EQ(got[0].y, static_cast<int>(std::floor(1600 - half + 0.5)));
}

TEST_F(Preview, ArmingKeepsWhatIsNotGiven)
{
    scene.arm_marker(1, 2, 90, 40, 30);
    SealShapeItem* cursor = scene.cursor_marker();
    EXPECT_EQ(cursor->shape_kind(), 2);
    EXPECT_EQ(cursor->angle(), 90);
    EXPECT_EQ(cursor->width(), 40);
    EXPECT_EQ(cursor->height(), 30);
    // Passing -1 for shape and angle and 0 for width keeps the earlier values; the height also
    // stays 30 although 50 was given.
    scene.arm_marker(1, -1, -1, 0, 50);
    EXPECT_EQ(cursor->shape_kind(), 2);
    EXPECT_EQ(cursor->angle(), 90);
    EXPECT_EQ(cursor->width(), 40);
    EXPECT_EQ(cursor->height(), 30);
}

TEST_F(Preview, AngleAbove360IsDrawnLess360AndReportedAsGiven)
{
    scene.arm_marker(1, 0, 400, 20, 20);
    press(scene, {1000, 800});
    ASSERT_EQ(scene.placed_markers().size(), 1);
    // The marker's drawn rotation, atan2(m12, m11) in degrees, must equal 400 − 360 = 40;
    // std::remainder folds the difference into −180..180 so 40 and 400 both compare as zero.
    EXPECT_NEAR(std::remainder(std::atan2(scene.placed_markers()[0]->transform().m12(),
                                          scene.placed_markers()[0]->transform().m11()) *
                                       180 / M_PI - 40,
                               360),
                0, 1e-6);
    EXPECT_EQ(scene.picked_positions().at(0).angle, 400);
}

TEST_F(Preview, NewPictureClearsTheMarkers)
{
    // Counts the content updates: the new picture emits exactly one, and reset_to_logo afterwards
    // emits none.
    QSignalSpy updates(&scene, &SealPreScene::notify_update_seal_task_content);
    scene.arm_marker(2, 1, 90, 20, 20);
    press(scene, {400, 400});
    QPixmap next(800, 600);
    next.fill(Qt::gray);
    // A new picture drops the markers and the last one, disarms, resets the cursor shape to 0 and
    // sizes the scene to 800 × 600.
    scene.set_image(next);
    EXPECT_TRUE(scene.placed_markers().isEmpty());
    EXPECT_TRUE(scene.picked_positions().empty());
    EXPECT_EQ(scene.last_marker(), nullptr);
    EXPECT_FALSE(scene.armed());
    EXPECT_EQ(scene.cursor_marker()->shape_kind(), 0);
    EXPECT_EQ(scene.sceneRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(updates.count(), 1);
    scene.reset_to_logo();
    EXPECT_EQ(updates.count(), 1);
}

class View : public test::gui_fixture {
protected:
    View()
    {
        QPixmap picture(1000, 500);
        picture.fill(Qt::white);
        scene.set_image(picture);
        view.setScene(&scene);
        view.resize(400, 300);
        view.show();
        // Waits for the shown view to get a laid-out viewport before the tests read its size.
        test::process_events_until([&] { return view.viewport()->width() > 0; }, std::chrono::seconds(5));
    }

    SealPreScene scene;
    SealPreView view;
};

TEST_F(View, ZoomStepsAndReset)
{
    view.resetView();
    const double fit = view.fit_scale();
    // The fit scale is the smaller of the width and height ratios, so the whole 1000 × 500 picture
    // fits in the viewport.
    EXPECT_NEAR(fit, std::min(view.viewport()->width() / 1000.0, view.viewport()->height() / 500.0), 1e-9);
    view.zoomIn();
    view.zoomIn();
    view.zoomIn(5);  // one step whatever the level
    // Three steps of 1.1 give 1.1³ = 1.331, applied on top of the fit scale; one zoomOut then
    // multiplies by 0.9 rather than dividing by 1.1.
    EXPECT_NEAR(view.zoom(), 1.331, 1e-9);
    EXPECT_NEAR(view.transform().m11(), fit * 1.331, 1e-9);
    view.zoomOut();
    EXPECT_NEAR(view.zoom(), 1.331 * 0.9, 1e-9);
    view.rotate();
    EXPECT_EQ(view.rotation(), 90);
    // zoom100 gives the identity transform: picture pixels one to one, rotation dropped.
    view.zoom100();
    EXPECT_EQ(view.transform(), QTransform());
    view.rotate();
    view.resetView();  // fits the turned picture, then unturns
    // After one turn the fit uses the swapped sides, 500 wide and 1000 high.
    EXPECT_NEAR(view.fit_scale(),
                std::min(view.viewport()->width() / 500.0, view.viewport()->height() / 1000.0), 1e-9);
    EXPECT_EQ(view.rotation(), 0);
    EXPECT_EQ(view.zoom(), 1);
}

TEST_F(View, ResizeRefitsAndKeepsTheZoom)
{
    // One zoomIn sets the zoom to 1.1; the resize must recompute the fit for the new viewport and
    // leave 1.1 as it was.
    view.zoomIn();
    view.resize(600, 500);
    test::process_events_until([&] { return view.viewport()->width() > 500; }, std::chrono::seconds(5));
    EXPECT_NEAR(view.fit_scale(), std::min(view.viewport()->width() / 1000.0, view.viewport()->height() / 500.0),
                1e-9);
    EXPECT_NEAR(view.zoom(), 1.1, 1e-9);
}

TEST_F(View, EmptySceneKeepsTheScale)
{
    view.resetView();
    const double fit = view.fit_scale();
    QGraphicsScene empty;
    view.setScene(&empty);
    // With an empty scene, resetView and a resize keep the previous fit scale, and the transform
    // stays finite.
    view.resetView();
    view.resize(500, 400);
    test::process_events_until([&] { return view.viewport()->width() > 450; }, std::chrono::seconds(5));
    EXPECT_EQ(view.fit_scale(), fit);
    EXPECT_TRUE(std::isfinite(view.transform().m11()));
    // Puts the fixture's scene back before `empty`, local to this test, is destroyed while the
    // view still points at it.
    view.setScene(&scene);
}

TEST_F(View, PromptIsDrawnOverThePicture)
{
    QPixmap plain_shot = view.viewport()->grab();
    view.set_prompt(QStringLiteral("请您选择盖章位置。"));
    QPixmap prompt_shot = view.viewport()->grab();
    EXPECT_NE(plain_shot.toImage(), prompt_shot.toImage());
    // Red text near (20, 60) of the viewport, whatever the zoom.
    view.zoomIn();
    const QImage image = view.viewport()->grab().toImage();
    bool red = false;
    // Searches a band from x 20 to 119 and y 35 to 64, after a zoom, for one strongly red pixel,
    // the prompt's text.
    for (int y = 35; y < 65 && !red; ++y)
        for (int x = 20; x < 120 && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(red);
}

// ------------------------------------------------------------ pictures

// A picture in which every pixel tells where it is and which picture it
// belongs to, encoded as `format`.
std::vector<unsigned char> encoded_picture(int width, int height, int tag, const char* format,
                                           QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(width, height, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (tag * 40) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 90 for formats that take one; every test decodes the same bytes both ways, so the
    // loss does not matter.
    image.save(&buffer, format, 90);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The reference decoding, QPixmap::loadFromData on the same bytes; empty input skips loading and
// gives a null pixmap, whose image is null too.
QImage loaded(const std::vector<unsigned char>& bytes)
{
    QPixmap pixmap;
    if (!bytes.empty()) pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    return pixmap.toImage();
}

class PreviewPictures : public test::gui_fixture {};

// Pictures decoded into kept images come out as QPixmap::loadFromData gives
// them, pixel for pixel, whatever was decoded before; pixmaps still held
// (on show, or queued for the window) keep their pixels while later
// pictures are decoded.
TEST_F(PreviewPictures, EachPictureAsLoadedAndHeldOnesUntouched)
{
    // Sizes and formats vary (a grayscale JPEG, a PNG), and an empty input and a short byte list
    // sit between ordinary pictures; each must come out exactly as loadFromData gives it.
    const std::vector<std::vector<unsigned char>> inputs = {
        encoded_picture(640, 480, 1, "JPG"),
        encoded_picture(640, 480, 2, "JPG"),
        encoded_picture(640, 480, 3, "JPG"),
        encoded_picture(320, 200, 4, "JPG"),
        encoded_picture(640, 480, 5, "JPG", QImage::Format_Grayscale8),
        encoded_picture(300, 300, 6, "PNG"),
        encoded_picture(640, 480, 7, "JPG"),
        {},
        {0xFF, 0xD8, 0xFF, 0x00, 0x01},
        encoded_picture(640, 480, 8, "JPG"),
    };
    preview_pictures pictures;
    std::vector<QPixmap> held;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const QPixmap pixmap = pictures.decode(inputs[i]);
        EXPECT_EQ(pixmap.toImage(), loaded(inputs[i])) << i;
        held.push_back(pixmap);
    }
    // Checked again after all decodes: every pixmap returned earlier keeps its pixels though
    // decode ran again after it.
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(held[i].toImage(), loaded(inputs[i])) << i;

    // As the scene holds them: the picture on show until the next one comes.
    QPixmap on_show = held.back();
    // Only the picture on show is held while six more of the same size are decoded, and it must
    // keep its pixels each time.
    std::vector<unsigned char> on_show_bytes = inputs.back();
    held.clear();
    for (int tag = 10; tag < 16; ++tag) {
        const auto bytes = encoded_picture(640, 480, tag, "JPG");
        const QPixmap pixmap = pictures.decode(bytes);
        EXPECT_EQ(pixmap.toImage(), loaded(bytes)) << tag;
        EXPECT_EQ(on_show.toImage(), loaded(on_show_bytes)) << tag;
        on_show = pixmap;
        on_show_bytes = bytes;
    }
}

// Once nothing holds a picture, the next one of its size is decoded into
// its pixels: no new image is made.
TEST_F(PreviewPictures, APictureLetGoIsDecodedInto)
{
    preview_pictures pictures;
    QPixmap first = pictures.decode(encoded_picture(640, 480, 1, "JPG"));
    // The first picture's pixel data address, to compare with the next picture's.
    const uchar* const pixels = first.toImage().constBits();
    // Releasing the only holder lets decode reuse that buffer.
    first = QPixmap();
    const auto bytes = encoded_picture(640, 480, 2, "JPG");
    const QPixmap second = pictures.decode(bytes);
    // Same address: the second picture, of the same 640 × 480 size, was decoded into the first
    // one's pixels, and still equals loadFromData's result.
    EXPECT_EQ(second.toImage().constBits(), pixels);
    EXPECT_EQ(second.toImage(), loaded(bytes));
}

}  // namespace
}  // namespace kelo::gui
