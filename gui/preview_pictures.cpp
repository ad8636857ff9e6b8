#include "gui/preview_pictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>

namespace kelo::gui {

namespace {

// A kept image about to take a new picture gets a new image's metadata, so
// that nothing of the last picture's outlives its pixels.
void clear_metadata(QImage& image)
{
    static const QImage fresh(1, 1, QImage::Format_RGB32);
    image.setDotsPerMeterX(fresh.dotsPerMeterX());
    image.setDotsPerMeterY(fresh.dotsPerMeterY());
    image.setDevicePixelRatio(fresh.devicePixelRatio());
    image.setOffset(fresh.offset());
    image.setColorSpace(QColorSpace());
    for (const QString& key : image.textKeys()) image.setText(key, QString());
}

}  // namespace

QPixmap preview_pictures::decode(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) return QPixmap();
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<int>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.format() != "jpeg") {
        // A decoder may paint a picture over what the image held (an
        // animation's frames do): those start from an empty one.
        QPixmap pixmap;
        pixmap.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
        return pixmap;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    QImage* target = nullptr;
    for (QImage& image : images_) {
        if (image.isNull() || image.isDetached()) {
            target = &image;
            break;
        }
    }
    if (target == nullptr) {
        // Both are on show or on their way there: they stay with their pixmaps.
        target = &images_[next_];
        next_ = (next_ + 1) % images_.size();
        *target = QImage();
    } else if (!target->isNull()) {
        clear_metadata(*target);
    }
    // Same reader and conversion as QPixmap::loadFromData; a picture of the
    // kept size and format is decoded into the kept pixels.
    if (!reader.read(target)) {
        *target = QImage();
        return QPixmap();
    }
    return QPixmap::fromImage(*target);
}

}  // namespace kelo::gui
