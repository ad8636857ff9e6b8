#pragma once
// What the GUI tests share: the offscreen application in every fixture, an
// operator, and the inputs the core would hand over (GB2312 texts, JPEG
// pictures).
#include <atomic>
#include <string>
#include <vector>

#include <QColor>

#include <gtest/gtest.h>

#include "dev/video_interface_proxy.h"
#include "support/operator_helper.h"

namespace kelo::test {

// The GB2312 form of a UTF-8 text, as the core holds operator texts.
std::string to_gb2312(const std::string& utf8);

// An encoded JPEG picture of the given size, filled with one colour.
std::vector<unsigned char> jpeg_picture(int width, int height, const QColor& color = Qt::white);

// Gives `picture` (nothing when empty) and counts the fetches.
class picture_source : public video_frame_source {
public:
    explicit picture_source(std::vector<unsigned char> picture = {}) : picture_(std::move(picture)) {}
    int fetch_video_frame(int, std::vector<unsigned char>& bytes) override
    {
        ++fetches;
        bytes = picture_;
        return static_cast<int>(bytes.size());
    }
    std::atomic<int> fetches{0};

private:
    std::vector<unsigned char> picture_;
};

// Makes sure the application exists before any Qt object of a fixture.
struct offscreen_app {
    offscreen_app() { offscreen_application(); }
};

class gui_fixture : public ::testing::Test, protected offscreen_app {
protected:
    ~gui_fixture() override;
    operator_helper op;
};

// After QCoreApplication::quit() every new event loop returns at once until
// the application's loop has run again: run it once, empty.
void reset_after_quit();

}  // namespace kelo::test
