// The camera-settings dialog over a camera that the proxy finds on a
// umockdev testbed and that is fed from a generated image sequence; the
// capture keeps the properties the dialog sets. Runs under
// umockdev-wrapper, skipped (77) without it.
// umockdev brings glib, whose headers must come before Qt defines "signals".
#include "usb_testbed.h"

#include <atomic>
#include <future>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QSlider>

#include "camera_source.h"
#include "dev/camera_proxy.h"
#include "gui/camera_dialog.h"
#include "gui/main_widget.h"
#include "gui_test_support.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;

// The comma expression lets the skip check run during static initialization, before any test of
// this file starts.
const bool skip_registered = (test::usb_testbed::skip_unless_mocked(), true);

// What the dialog did to the capture, shared with the test.
struct capture_state {
    // Guards properties and settings, which the capture reads and writes from whichever thread
    // calls it while the test inspects them.
    std::mutex mutex;
    // The last value set for each property; the fixture seeds it so that get() answers the
    // dialog's first readings.
    std::map<int, double> properties;
    // Every set() call in order, repeats included, so a test can see intermediate values that
    // properties has already overwritten.
    std::vector<std::pair<int, double>> settings;
    // Atomic so the test can poll the read count without the mutex.
    std::atomic<int> reads{0};

    // Counts set() calls for the property, not distinct values: setting the same property twice
    // counts 2.
    int count(int property)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& s : settings)
            if (s.first == property) ++n;
        return n;
    }
    // operator[] makes an unset property read as 0 and inserts an entry for it.
    double value(int property)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return properties[property];
    }
};

// Frames from an image sequence (over and over, or none at all), properties
// kept as set.
class file_capture : public cv::VideoCapture {
public:
    file_capture(const std::string& pattern, capture_state& state) : state_(state)
    {
        // An empty pattern leaves frames_ unopened, so every read fails: the camera without
        // frames.
        if (!pattern.empty()) frames_.open(pattern, cv::CAP_IMAGES);
    }
    // Reports only open_, not frames_, so a capture with no sequence still counts as opened.
    bool isOpened() const override { return open_; }
    void release() override { open_ = false; }
    // Counts every attempt, failed ones included, before any check; at the end of the sequence it
    // rewinds to frame 0 and reads again, so the frames loop forever.
    bool read(cv::OutputArray image) override
    {
        ++state_.reads;
        if (!open_ || !frames_.isOpened()) return false;
        if (frames_.read(image)) return true;
        frames_.set(cv::CAP_PROP_POS_FRAMES, 0);
        return frames_.read(image);
    }
    // Always succeeds, recording the value both in the history and as the current property.
    bool set(int property, double value) override
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.settings.emplace_back(property, value);
        state_.properties[property] = value;
        return true;
    }
    // Unset properties read 0.0, without inserting, since this method is const.
    double get(int property) const override
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        auto it = state_.properties.find(property);
        return it == state_.properties.end() ? 0.0 : it->second;
    }

private:
    capture_state& state_;
    cv::VideoCapture frames_;
    bool open_ = true;
};

class CameraDialogWindow : public test::gui_fixture {
protected:
    // The directory name carries the process id, so runs in parallel processes write their frame
    // files apart.
    CameraDialogWindow()
        : dir_(std::filesystem::temp_directory_path() / ("gui_camera_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir_);
        // Focus 75 of 150 shows 0.50; automatic focus and exposure are on.
        state.properties = {{cv::CAP_PROP_FOCUS, 75}, {cv::CAP_PROP_AUTOFOCUS, 1}, {cv::CAP_PROP_AUTO_EXPOSURE, 0.75}};
    }
    // Removes the frame sequence written by open_camera.
    ~CameraDialogWindow() override { std::filesystem::remove_all(dir_); }

    // A proxy holding the opened camera; frames of 640 x 480 unless `blank`.
    camera_proxy open_camera(bool blank = false)
    {
        // A blank camera gets an empty pattern, so its reads fail; otherwise five 640 x 480 frames
        // are written and their pattern used.
        const std::string pattern = blank ? std::string() : test::write_frame_sequence(dir_.string(), 5, 640, 480);
        opener_.reset();  // the previous opener first, so that ours stays in force
        // Every device the proxy opens becomes a file_capture over the same pattern, reporting
        // into the fixture's shared state.
        opener_ = std::make_unique<test::scoped_opener>(
            [this, pattern](const std::string&) { return std::make_unique<file_capture>(pattern, state); });
        // The testbed is loaded only on the first call of a fixture; an empty returned text is
        // what the test expects when loading worked.
        if (!loaded_) {
            EXPECT_EQ(testbed_.load("rig.umockdev"), "");
            loaded_ = true;
        }
        camera_proxy proxy;
        EXPECT_FALSE(proxy.open());
        return proxy;
    }

    capture_state state;

private:
    std::filesystem::path dir_;
    test::usb_testbed testbed_;
    std::unique_ptr<test::scoped_opener> opener_;
    bool loaded_ = false;
};

// Focus 75 of a 150 range is 0.50, shown as slider 50 of 100, and both rows take that reading; the
// fetch thread runs from construction on.
TEST_F(CameraDialogWindow, RowsStartFromTheFocusReading)
{
    CameraDialog dialog(open_camera());
    for (auto row : {CameraDialog::focus_row, CameraDialog::exposure_row}) {
        EXPECT_DOUBLE_EQ(dialog.control_box(row)->value(), 0.5);
        EXPECT_EQ(dialog.control_slider(row)->value(), 50);
        EXPECT_EQ(dialog.control_slider(row)->maximum(), 100);
    }
    EXPECT_TRUE(dialog.fetching());
}

// Slider 40 gives 0.40 in the box; autofocus is switched off by exactly one set to 0, focus
// becomes 0.40 × 150 = 60, and exposure is left alone.
TEST_F(CameraDialogWindow, FocusSliderSetsSpinAndFocus)
{
    CameraDialog dialog(open_camera());
    dialog.control_slider(CameraDialog::focus_row)->setValue(40);
    EXPECT_DOUBLE_EQ(dialog.control_box(CameraDialog::focus_row)->value(), 0.40);
    EXPECT_EQ(state.count(cv::CAP_PROP_AUTOFOCUS), 1);
    EXPECT_EQ(state.value(cv::CAP_PROP_AUTOFOCUS), 0);
    EXPECT_DOUBLE_EQ(state.value(cv::CAP_PROP_FOCUS), 60);
    EXPECT_EQ(state.count(cv::CAP_PROP_EXPOSURE), 0);
}

TEST_F(CameraDialogWindow, ExposureSpinSetsSliderAndExposure)
{
    // 30 / 150 = 0.20, so both rows start away from both values set below.
    state.properties[cv::CAP_PROP_FOCUS] = 30;  // rows start at 0.20
    CameraDialog dialog(open_camera());
    dialog.control_box(CameraDialog::exposure_row)->setValue(0.5);
    dialog.control_box(CameraDialog::exposure_row)->setValue(0.29);
    // 0.29 × 100 is 28.999...: rounded, not cut.
    EXPECT_EQ(dialog.control_slider(CameraDialog::exposure_row)->value(), 29);
    EXPECT_EQ(state.count(cv::CAP_PROP_AUTO_EXPOSURE), 1);
    EXPECT_EQ(state.value(cv::CAP_PROP_AUTO_EXPOSURE), 0.25);
    // Exposure is 9 × value − 11: 0.29 gives −8.39, and 0.5 below gives −6.5.
    EXPECT_NEAR(state.value(cv::CAP_PROP_EXPOSURE), 9 * 0.29 - 11, 1e-9);
    // Held while walking the history, since set() may append to it from another thread.
    std::lock_guard<std::mutex> lock(state.mutex);
    bool saw_half = false;
    for (const auto& s : state.settings)
        if (s.first == cv::CAP_PROP_EXPOSURE && std::abs(s.second + 6.5) < 1e-9) saw_half = true;
    EXPECT_TRUE(saw_half);
}

// The scene rectangle becomes 640 x 480 only once a frame has replaced the logo.
TEST_F(CameraDialogWindow, FirstFrameReplacesTheLogoAndFitsOnce)
{
    CameraDialog dialog(open_camera());
    dialog.resize(500, 500);
    dialog.show();
    QGraphicsView* view = dialog.view();
    ASSERT_TRUE(test::process_events_until([&] { return view->sceneRect() == QRectF(0, 0, 640, 480); }, 20s));
    // One uniform scale that fitted the picture into the viewport of then.
    const QTransform fitted = view->transform();
    EXPECT_NE(fitted, QTransform());
    EXPECT_DOUBLE_EQ(fitted.m11(), fitted.m22());
    // After more than five further reads the transform must still equal the first fit, so later
    // frames never refit.
    const int reads = state.reads;
    ASSERT_TRUE(test::process_events_until([&] { return state.reads > reads + 5; }, 20s));
    EXPECT_EQ(view->transform(), fitted);
}

TEST_F(CameraDialogWindow, CloseButtonAndEscapeLeaveNoThread)
{
    {
        CameraDialog dialog(open_camera());
        dialog.show();
        dialog.close();
        EXPECT_FALSE(dialog.fetching());
    }
    {
        CameraDialog dialog(open_camera());
        op.expect({QString(), QString(), QString(), [](QDialog& d) {
                       QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                       QCoreApplication::sendEvent(&d, &escape);
                   }});
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    const int reads = state.reads;
    // The predicate never holds, so this just runs events for 300 ms, in which a live thread would
    // go on reading.
    test::process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(state.reads, reads);
}

TEST_F(CameraDialogWindow, ClosingEndsTheRetriesOfACameraWithoutFrames)
{
    CameraDialog dialog(open_camera(true));
    dialog.show();
    // Reads keep failing on the blank camera, so more than three shows the dialog retrying.
    ASSERT_TRUE(test::process_events_until([&] { return state.reads > 3; }, 10s));
    dialog.close();  // waits at most for the read under way
    EXPECT_FALSE(dialog.fetching());
    const int reads = state.reads;
    test::process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(state.reads, reads);
}

// The hub is asked from a worker thread and must show the dialog for it; the main thread keeps
// processing events until the future is ready.
TEST_F(CameraDialogWindow, HubRunsTheDialogForAnotherThread)
{
    MainWidget hub;
    camera_proxy proxy = open_camera();
    std::future<int> result = std::async(std::launch::async, [&] { return hub.camera_param_dlg(&proxy); });
    // The operator looks at a few frames, then leaves with Escape.
    op.expect({QString(), QString(), QString(), [&](QDialog& d) {
                   // The QPointer turns null if the dialog is gone before Escape is sent, so the
                   // event never goes to a destroyed window.
                   QPointer<QDialog> dialog = &d;
                   const int reads = state.reads;
                   test::process_events_until([&] { return state.reads > reads + 3; }, 10s);
                   QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                   if (dialog) QCoreApplication::sendEvent(dialog, &escape);
               }});
    ASSERT_TRUE(test::process_events_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_EQ(result.get(), QDialog::Rejected);
    const int reads = state.reads;
    test::process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(state.reads, reads);
}

// No open_camera call, so the testbed stays empty and the proxy has no camera.
TEST_F(CameraDialogWindow, NoCameraGivesAnEmptyDialog)
{
    camera_proxy proxy;  // an empty testbed: nothing to find
    CameraDialog dialog(proxy);
    EXPECT_FALSE(dialog.fetching());
    EXPECT_EQ(dialog.layout(), nullptr);
    EXPECT_EQ(dialog.control_box(CameraDialog::focus_row), nullptr);
    // Shown, the window has nothing in it: no widget, no part of the logo.
    dialog.show();
    QCoreApplication::processEvents();
    for (const QWidget* child : dialog.findChildren<QWidget*>()) EXPECT_FALSE(child->isVisible());
    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The top-left pixel is taken as the background; any pixel differing from it would be a
    // visible widget or part of the logo.
    const QRgb background = shot.pixel(0, 0);
    int other = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) other += shot.pixel(x, y) != background;
    EXPECT_EQ(other, 0);
    dialog.hide();
}

}  // namespace
}  // namespace kelo::gui
