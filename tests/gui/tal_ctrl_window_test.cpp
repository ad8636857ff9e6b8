// The sealing window with the real hub and a seal service without a machine:
// its menus, the clerk's ways out of a position request, the seal switch,
// closing, the angle box, the usage text and the pressure dialog.
#include "gui/tal_ctrl_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "gui/seal_shape_item.h"
#include "support/case_name.h"
#include "support/task_life_test_access.h"
#include "window_test_support.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;
using test::process_events_until;

// Every test reaches the window through the hub, so it acts on the same instance the hub shows and
// hands requests to.
class SealingWindow : public test::window_fixture {
protected:
    TalCtrlWindow& window() { return hub->ctrl_window(); }

    // Keeps the texts in order, so each tool bar is compared as one list, order included.
    static QStringList texts(const QList<QAction*>& actions)
    {
        QStringList out;
        for (QAction* a : actions) out << a->text();
        return out;
    }
};

TEST_F(SealingWindow, MenusToolBarsAndStatusBar)
{
    QStringList menus;
    for (QAction* a : window().menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"操作(&C)", "图像(&P)", "设置(&S)", "查看(&V)", "帮助(&H)"}));
    EXPECT_EQ(texts(window().zoom_toolbar()->actions()), QStringList({"原始尺寸", "适合尺寸", "图片放大", "图片缩小"}));
    EXPECT_EQ(texts(window().action_toolbar()->actions()), QStringList({"重新拍照", "强制中断用印", "暂停用印", "关于"}));
    // `findChildren` reaches every action, in menus and tool bars alike; the text printed on
    // failure names the one with a shortcut.
    for (QAction* a : window().findChildren<QAction*>()) EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
    EXPECT_EQ(window().switch_button()->text(), QStringLiteral("切换附属印章"));
    EXPECT_FALSE(window().coordinates_field()->isEnabled());
    EXPECT_FALSE(window().usage_label()->isEnabled());

    // One toggle entry hides both tool bars at once.
    action(window(), QStringLiteral("工具栏"))->setChecked(false);
    EXPECT_TRUE(window().zoom_toolbar()->isHidden());
    EXPECT_TRUE(window().action_toolbar()->isHidden());
    action(window(), QStringLiteral("工具栏"))->setChecked(true);
    EXPECT_FALSE(window().action_toolbar()->isHidden());
}

// Every way out of a request, with the answer it gives and whether the
// window stays.
struct way_out_case {
    const char* name;
    const char* action;
    const char* question;  // null: asks nothing
    // The `position_answer` value the request's future must yield.
    int answer;
    // Pause and interrupt end with the window hidden; retake leaves it up.
    bool stays_visible;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const way_out_case& c, std::ostream* os)
{
    *os << c.name;
}

class WayOut : public SealingWindow, public ::testing::WithParamInterface<way_out_case> {};

// The action is triggered from the event loop so that its modal box can be answered by the
// scripted operator. The checks then require that the prompt is cleared and that the window no
// longer holds a request.
TEST_P(WayOut, AnswersThePendingRequest)
{
    const way_out_case& c = GetParam();
    show_window(0);
    auto request = request_on(window());
    // Retake asks nothing, so nothing is scripted, and `expect_answered` then only confirms that
    // no box appeared.
    if (c.question) op.expect({QStringLiteral("Sigmora"), QString::fromUtf8(c.question), QStringLiteral("确定")});
    trigger_later(action(window(), QString::fromUtf8(c.action)));
    ASSERT_TRUE(process_events_until([&] { return request->answered(); }, 10s));
    EXPECT_EQ(request->result(), c.answer);
    EXPECT_EQ(window().isVisible(), c.stays_visible);
    EXPECT_TRUE(window().view()->prompt().isEmpty());
    EXPECT_EQ(window().pending_request(), nullptr);
    expect_answered();

    // Without a request the same action asks nothing.
    const std::size_t boxes = op.seen().size();
    trigger_later(action(window(), QString::fromUtf8(c.action)));
    // A predicate that never holds just runs the event loop for the full 200 ms, giving any box
    // time to appear.
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(op.seen().size(), boxes);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, WayOut,
    ::testing::Values(way_out_case{"pause", "暂停用印", "暂停用印，系统将退出！", position_answer::pause, false},
                      way_out_case{"interrupt", "强制中断用印", "强制中断，系统将退出！", position_answer::interrupt, false},
                      way_out_case{"interrupt_menu", "强制中断(&T)", "强制中断，系统将退出！", position_answer::interrupt,
                                   false},
                      way_out_case{"retake", "重新拍照", nullptr, position_answer::recapture, true}),
    kelo::test::case_name());

// Cancelling the pause question leaves the request unanswered, the window up and the prompt shown;
// `cancel_position_choice` afterwards answers with pause.
TEST_F(SealingWindow, PauseCancelledKeepsTheRequest)
{
    show_window(0);
    auto request = request_on(window());
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("暂停用印，系统将退出！"), QStringLiteral("取消")});
    trigger_later(action(window(), QStringLiteral("暂停用印")));
    expect_answered();
    process_events_until([] { return false; }, 100ms);
    EXPECT_FALSE(request->answered());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().view()->prompt(), QStringLiteral("请您选择盖章位置。"));
    window().cancel_position_choice();
    EXPECT_EQ(request->result(), position_answer::pause);
}

TEST_F(SealingWindow, SwitchOutsideTheWaitingStateOnlyWarns)
{
    show_window(0);
    auto request = request_on(window());
    // The state is forced outside waiting for a position, where the switch is refused with a
    // warning.
    task_life_test_access::set_state(service->life(), service_state::calibrating);  // a calibration job, say
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("当前状态下不允许该操作！"), QStringLiteral("OK")});
    // The click goes through the event loop because the warning box is modal.
    QTimer::singleShot(0, window().switch_button(), &QPushButton::click);
    expect_answered();
    EXPECT_FALSE(request->answered());
    EXPECT_EQ(window().switch_button()->text(), QStringLiteral("切换附属印章"));
    // Answers the request before it is destroyed and its thread joined.
    window().cancel_position_choice();
}

TEST_F(SealingWindow, SwitchAtTwoSuccessiveRequests)
{
    show_window(0);
    // Only in this state does the switch answer a request; compare the warning test above.
    task_life_test_access::set_state(service->life(), service_state::waiting_for_position);
    const struct {
        int kind_before;
        int kind_after;
        const char* text;
    } steps[] = {{1, 2, "切换主印章"}, {2, 1, "切换附属印章"}};
    for (const auto& s : steps) {
        // Each step makes a fresh request with the seal kind before the switch: 1 becomes 2 and
        // the button offers the main seal, then 2 becomes 1 and it offers the secondary seal
        // again.
        auto request = request_on(window(), 1, s.kind_before);
        window().switch_button()->click();
        // No events are processed between click and check, so the switch answers the request
        // synchronously.
        ASSERT_TRUE(request->answered());
        EXPECT_EQ(request->result(), position_answer::seal_switched);
        EXPECT_EQ(request->ctx.seal_kind, s.kind_after);
        // The switched seal is asked for again at once: the prompt stays.
        EXPECT_EQ(window().view()->prompt(), QStringLiteral("请您选择盖章位置。"));
        EXPECT_EQ(window().switch_button()->text(), QString::fromUtf8(s.text));
        // A second click before the next request does nothing.
        window().switch_button()->click();
        EXPECT_EQ(window().switch_button()->text(), QString::fromUtf8(s.text));
    }
    // No box at all appears during the switches.
    EXPECT_TRUE(op.seen().empty());
}

TEST_F(SealingWindow, CloseWithARequestAsksAndPausesOnlyWhenConfirmed)
{
    show_window(0);
    task_life_test_access::set_state(service->life(), service_state::waiting_for_position);
    auto request = request_on(window());
    // A placed marker shows that a cancelled close keeps what the clerk had placed.
    test::operator_helper::place_markers(*window().view(), {QPointF(600, 450)});

    op.expect({QStringLiteral("Sigmora"), QStringLiteral("暂停用印，系统将退出！"), QStringLiteral("取消")});
    QTimer::singleShot(0, &window(), &QWidget::close);
    expect_answered();
    process_events_until([] { return false; }, 100ms);
    EXPECT_FALSE(request->answered());
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().scene()->placed_markers().size(), 1);
    // After the cancel, the life state is not reset to 0, unlike after the confirmation below.
    EXPECT_EQ(service->life().state(), 26);

    op.expect({QStringLiteral("Sigmora"), QStringLiteral("暂停用印，系统将退出！"), QStringLiteral("确定")});
    QTimer::singleShot(0, &window(), &QWidget::close);
    ASSERT_TRUE(process_events_until([&] { return request->answered(); }, 10s));
    EXPECT_EQ(request->result(), position_answer::pause);
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_FALSE(window().isVisible());
    expect_answered();
}

// Without a request, closing asks nothing: it sets the life state to 0 and the window stays
// visible.
TEST_F(SealingWindow, CloseWithoutARequestSetsIdleAndStays)
{
    show_window(0);
    task_life_test_access::set_state(service->life(), service_state::running);
    window().close();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_TRUE(op.seen().empty());
}

// The validator accepts −360 to 360 and takes a lone "-" as Intermediate, so a negative angle can
// be typed.
TEST_F(SealingWindow, AngleBoxTurnsTheMarkersWithinItsRange)
{
    show_window(0);
    auto request = request_on(window());
    QComboBox* box = window().angle_box();
    const struct {
        const char* text;
        QValidator::State state;
    } entries[] = {{"361", QValidator::Invalid},  {"400", QValidator::Invalid},    {"999", QValidator::Invalid},
                   {"-361", QValidator::Invalid}, {"-999", QValidator::Invalid},   {"360", QValidator::Acceptable},
                   {"-360", QValidator::Acceptable}, {"-", QValidator::Intermediate}};
    for (const auto& e : entries) {
        QString text = QString::fromUtf8(e.text);
        // The cursor is placed after the last character, as after typing.
        int pos = text.size();
        EXPECT_EQ(box->validator()->validate(text, pos), e.state) << e.text;
    }
    // Typed: the digit that would leave the range is refused.
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("999"));
    EXPECT_EQ(box->currentText(), QStringLiteral("99"));
    box->lineEdit()->clear();
    // Typing "-361" is refused at the "1", leaving "-36"; the "9" would give "-369", which is also
    // refused, so "-36" remains.
    QTest::keyClicks(box->lineEdit(), QStringLiteral("-3619"));
    EXPECT_EQ(box->currentText(), QStringLiteral("-36"));

    test::operator_helper::place_markers(*window().view(), {QPointF(300, 300)});
    ASSERT_NE(window().scene()->last_marker(), nullptr);
    // An angle turns both the cursor marker and the last placed marker.
    box->setCurrentText(QStringLiteral("-90"));
    EXPECT_EQ(window().scene()->cursor_marker()->angle(), -90);
    EXPECT_EQ(window().scene()->last_marker()->angle(), -90);
    // A lone "-" counts as 0 for the cursor marker.
    box->setCurrentText(QStringLiteral("-"));
    EXPECT_EQ(window().scene()->cursor_marker()->angle(), 0);

    box->setCurrentText(QStringLiteral("180"));
    // The idle picture (a null pixmap) resets the box to "0" and disarms the scene.
    window().show_image(QPixmap());
    EXPECT_EQ(box->currentText(), QStringLiteral("0"));
    EXPECT_FALSE(window().scene()->armed());
    window().cancel_position_choice();
}

TEST_F(SealingWindow, MouseOverThePictureFillsTheCoordinates)
{
    show_window(0);
    auto request = request_on(window());
    // The point is in view coordinates; the field shows integer "x,y", and a tolerance of 2 allows
    // for mapping and rounding between view and picture.
    test::operator_helper::move_mouse(*window().view(), QPointF(321.7, 123.2));
    const QStringList xy = window().coordinates_field()->text().split(',');
    ASSERT_EQ(xy.size(), 2);
    EXPECT_NEAR(xy[0].toInt(), 321, 2);
    EXPECT_NEAR(xy[1].toInt(), 123, 2);
    window().cancel_position_choice();
}

TEST_F(SealingWindow, UsageTextFollowsEveryPhotograph)
{
    task_record t;
    t.mode = 0;
    t.taskID = "T1";
    t.firstSealPos = 2;
    t.firstSealNum = 3;
    t.firstSealNumEx = 1;
    t.secondSealPos = 5;
    t.secondSealNum = 4;
    // The test requires `set_task` to return false for this task.
    ASSERT_FALSE(service->start().set_task(t));
    service->life().change([](task_record& t) { t.current_seal_kind = 2; });
    // The label stays empty until a picture is shown.
    EXPECT_TRUE(window().usage_label()->text().isEmpty());
    show_window(0);
    window().show_image(QPixmap::fromImage(QImage(200, 100, QImage::Format_RGB32)));
    // The text is built from the task: main seal 2 with 3 requested and 1 used (from
    // `firstSealNumEx`), secondary seal 5 with 4 requested and 0 used. The current kind 2 shows as
    // the secondary seal.
    EXPECT_EQ(window().usage_label()->text(),
              QStringLiteral("用印信息\n主印章:2号章\n申请用印数:3\n已用印数:1\n附属印章:5号章\n申请用印数:4\n已用印数:0\n当前印章:附属印章"));
    // The idle picture changes nothing.
    service->life().change([](task_record& t) { t.current_seal_kind = 1; });
    // A null pixmap does not rebuild the text, so the kind set to 1 above does not show.
    window().show_image(QPixmap());
    EXPECT_TRUE(window().usage_label()->text().endsWith(QStringLiteral("附属印章")));
}

TEST_F(SealingWindow, FailedPressureSaveIsReported)
{
    show_window(0);
    // No machine: the dialog shows the service's values, the save fails.
    op.expect({QStringLiteral("设置印章压力值"), QString(), QStringLiteral("确定")});
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("保存参数错误："), QStringLiteral("OK")});
    trigger_later(action(window(), QStringLiteral("设置盖章力度")));
    expect_answered();
}

TEST_F(SealingWindow, CameraMenuEntryDoesNothing)
{
    show_window(0);
    // Neither the camera entry nor the settings and about slots may show a box within 100 ms.
    action(window(), QStringLiteral("相机设置"))->trigger();
    window().on_settingscfg();
    window().on_about();
    process_events_until([] { return false; }, 100ms);
    EXPECT_TRUE(op.seen().empty());
}

}  // namespace
}  // namespace kelo::gui
