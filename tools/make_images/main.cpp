// Draws the program's icons and the preview's idle picture into a folder
// (by default the current one). Run once when a picture changes; the results
// are committed under res/.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor seal_red(200, 30, 40);
const QColor ink(40, 40, 48);

// Draws one 32x32 icon on a transparent ARGB image and saves it as ICO; the painter is ended
// before the save so all drawing is finished. The result is printed and returned for main's exit
// status.
bool save_icon(const QDir& dir, const char* name, const std::function<void(QPainter&)>& draw)
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    bool ok = img.save(dir.filePath(name), "ICO");
    std::printf("%s %s\n", name, ok ? "written" : "FAILED");
    return ok;
}

// Lens centred at (13,13) with radius 9; its rim along the diagonal sits near (19.4,19.4), so the
// round-capped handle from (20,20) to (28,28) starts just outside it.
void magnifier(QPainter& p)
{
    p.setPen(QPen(ink, 3));
    p.setBrush(QColor(220, 235, 250));
    p.drawEllipse(QPointF(13, 13), 9, 9);
    p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(28, 28));
}

// The text box from 4 to 22 is the lens's bounding square. Text longer than one character, such as
// "1:1", gets 8 px so it fits; "+" and "-" get 12 px.
void magnifier_text(QPainter& p, const QString& text)
{
    magnifier(p);
    p.setPen(ink);
    QFont f("Sans");
    f.setPixelSize(text.size() > 1 ? 8 : 12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(4, 4, 18, 18), Qt::AlignCenter, text);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The folder comes from the first argument or defaults to "."; a folder that doesn't exist
    // isn't created, so every save then reports FAILED.
    QDir dir(argc > 1 ? argv[1] : ".");
    // ok is combined with &=, which doesn't short-circuit, so every picture is still drawn after a
    // failure.
    bool ok = true;

    ok &= save_icon(dir, "seal.ico", [](QPainter& p) {
        p.setPen(QPen(seal_red, 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
        QPainterPath star;
        // Ten points alternate between radius 8.5 and 3.5, 36 degrees apart, starting at -90
        // degrees, which is straight up because y grows downward: point 0 is (16, 7.5).
        for (int i = 0; i < 10; ++i) {
            double r = i % 2 ? 3.5 : 8.5;
            double a = -M_PI / 2 + i * M_PI / 5;
            QPointF pt(16 + r * std::cos(a), 16 + r * std::sin(a));
            // The first point opens the path and the other nine extend it.
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(seal_red);
        p.drawPath(star);
    });
    ok &= save_icon(dir, "exit.ico", [](QPainter& p) {
        p.setPen(QPen(seal_red, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
    });
    ok &= save_icon(dir, "open.ico", [](QPainter& p) {
        p.setPen(QPen(QColor(150, 110, 20), 1.5));
        p.setBrush(QColor(240, 200, 80));
        p.drawRect(QRectF(3, 9, 26, 18));
        p.drawRect(QRectF(3, 6, 11, 4));
    });
    ok &= save_icon(dir, "zoom100.ico", [](QPainter& p) { magnifier_text(p, "1:1"); });
    ok &= save_icon(dir, "zoomfit.ico", [](QPainter& p) {
        magnifier(p);
        p.setPen(QPen(ink, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(8, 8, 10, 10));
    });
    ok &= save_icon(dir, "zoomin.ico", [](QPainter& p) { magnifier_text(p, "+"); });
    ok &= save_icon(dir, "zoomout.ico", [](QPainter& p) { magnifier_text(p, "-"); });
    ok &= save_icon(dir, "about.ico", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 100, 200));
        p.drawEllipse(QPointF(16, 16), 14, 14);
        p.setPen(Qt::white);
        QFont f("Serif");
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, "i");
    });
    ok &= save_icon(dir, "recapture.ico", [](QPainter& p) {
        p.setPen(QPen(ink, 1.5));
        p.setBrush(QColor(90, 90, 100));
        p.drawRoundedRect(QRectF(3, 9, 26, 18), 3, 3);
        p.drawRect(QRectF(11, 6, 10, 4));
        p.setBrush(QColor(200, 220, 240));
        p.drawEllipse(QPointF(16, 18), 6, 6);
        p.setPen(QPen(QColor(30, 150, 60), 2));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree: a 270-degree sweep starting at 30 degrees
        // leaves a 90-degree gap in the ring.
        p.drawArc(QRectF(12, 14, 8, 8), 30 * 16, 270 * 16);
    });

    // The preview's idle picture: a pale page with the seal mark.
    QImage bg(800, 600, QImage::Format_RGB32);
    // RGB32 has no alpha channel, matching the JPEG it is saved as.
    bg.fill(QColor(236, 238, 242));
    {
        // The painter lives in this block so it ends before bg is saved.
        QPainter p(&bg);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(210, 120, 120), 10));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(400, 270), 150, 150);
        p.setPen(QColor(170, 60, 60));
        QFont f("Sans");
        f.setPixelSize(40);
        f.setBold(true);
        p.setFont(f);
        // The text box from 240 to 300 is centred on y = 270, the ring's centre.
        p.drawText(QRectF(0, 240, 800, 60), Qt::AlignCenter, "KELO");
        f.setPixelSize(20);
        f.setBold(false);
        p.setFont(f);
        p.setPen(QColor(120, 120, 130));
        // The subtitle box from 460 to 500 lies below the ring's bottom edge at y = 420.
        p.drawText(QRectF(0, 460, 800, 40), Qt::AlignCenter, "seal stamping");
    }
    // Saved at JPEG quality 85.
    bool jpg = bg.save(dir.filePath("seal_logo_bg.jpg"), "JPG", 85);
    std::printf("seal_logo_bg.jpg %s\n", jpg ? "written" : "FAILED");
    // Exits 0 only if every icon and the background were written.
    return ok && jpg ? 0 : 1;
}
