/*
 * Builds the inputs and the clean-up the GUI tests share: iconv turns UTF-8 texts into GB2312,
 * QImage with QBuffer encodes a one-colour JPEG in memory, the fixture hides all top-level widgets
 * on teardown, and one empty event-loop pass follows a quit.
 */
#include "gui_test_support.h"

#include <cstring>

#include <iconv.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace kelo::test {

std::string to_gb2312(const std::string& utf8)
{
    iconv_t cd = iconv_open("gb2312", "utf-8");
    std::string out(utf8.size() * 2 + 1, '\0');
    char* in_ptr = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    // out_left is the part of the buffer iconv left unwritten, so this resize keeps only the
    // converted bytes.
    out.resize(out.size() - out_left);
    return out;
}

std::vector<unsigned char> jpeg_picture(int width, int height, const QColor& color)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

gui_fixture::~gui_fixture()
{
    // Nothing a test left open may answer the next test's operator.
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
}

void reset_after_quit()
{
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

}  // namespace kelo::test
