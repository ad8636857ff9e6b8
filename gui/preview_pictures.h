#pragma once
// The photographs for the document preview, decoded into images that are
// kept and used in turn: a 3840x2880 picture is a 44 MB image, which, made
// anew for every photograph, is mapped and faulted in afresh each time.
#include <array>
#include <mutex>
#include <vector>

#include <QImage>
#include <QPixmap>

namespace kelo::gui {

// Two images, because the one on show is still in use while the next
// picture is decoded. An image shared with a pixmap is never written to:
// when neither is free, a new one is made and kept in place of one of them.
// Only JPEG pictures (what the seal service sends) go into a kept image;
// any other format is decoded as it comes. Thread-safe: the service's
// threads call decode.
class preview_pictures {
public:
    // The picture as QPixmap::loadFromData gives it: null when the bytes
    // are empty or do not decode.
    QPixmap decode(const std::vector<unsigned char>& bytes);

private:
    std::mutex mutex_;
    std::array<QImage, 2> images_;
    std::size_t next_ = 0;  // the image given up when neither is free
};

}  // namespace kelo::gui
