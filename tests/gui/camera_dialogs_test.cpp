// The live-video dialog over frame sources that give nothing or pictures,
// and the camera-settings dialog over a camera fed from a file.
#include <atomic>
#include <memory>

#include <QLabel>
#include <QPixmap>

#include "gui/video_view_dlg.h"
#include "gui_test_support.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;

using VideoView = test::gui_fixture;

TEST_F(VideoView, SourceWithoutPicturesSaysSoOnceAndStops)
{
    auto source = std::make_shared<test::picture_source>();
    VideoViewDlg dialog(video_interface_proxy{source, 1});
    dialog.show();
    const QSize logo = dialog.picture_label()->pixmap(Qt::ReturnByValue).size();
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("获取视频数据错误"), QStringLiteral("OK")});
    ASSERT_TRUE(op.wait_answered(10s));
    EXPECT_FALSE(dialog.fetching());
    const int fetches = source->fetches;
    EXPECT_GE(fetches, 5);
    // Nothing more is fetched, and no second box comes.
    test::process_events_until([] { return false; }, 1200ms);
    EXPECT_EQ(source->fetches, fetches);
    EXPECT_EQ(op.count_seen(QStringLiteral("获取视频数据错误")), 1);
    EXPECT_EQ(dialog.picture_label()->pixmap(Qt::ReturnByValue).size(), logo);
}

TEST_F(VideoView, PicturesAreShownUntilTheDialogIsHidden)
{
    auto source = std::make_shared<test::picture_source>(test::jpeg_picture(64, 48));
    VideoViewDlg dialog(video_interface_proxy{source, 0});
    dialog.show();
    ASSERT_TRUE(test::process_events_until(
        [&] { return dialog.picture_label()->pixmap(Qt::ReturnByValue).size() == QSize(64, 48); }, 10s));
    dialog.hide();
    // The next frame finds the dialog hidden and stops the thread.
    ASSERT_TRUE(test::process_events_until([&] { return !dialog.fetching(); }, 10s));
    dialog.show();
    test::process_events_until([] { return false; }, 300ms);
    EXPECT_FALSE(dialog.fetching());
    EXPECT_EQ(op.count_seen(QStringLiteral("获取视频数据错误")), 0);
}

TEST_F(VideoView, ClosingLeavesNoThread)
{
    auto source = std::make_shared<test::picture_source>();
    VideoViewDlg dialog(video_interface_proxy{source, 0});
    dialog.show();
    ASSERT_TRUE(test::process_events_until([&] { return source->fetches > 0; }, 10s));
    dialog.close();
    EXPECT_FALSE(dialog.fetching());
    const int fetches = source->fetches;
    test::process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(source->fetches, fetches);
}

}  // namespace
}  // namespace kelo::gui
