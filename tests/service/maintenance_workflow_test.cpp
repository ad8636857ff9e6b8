// The maintenance window end to end on the simulated machine: position
// calibration with three marks placed in any order, then an accuracy test
// through the entry it wrote; the door checks; the busy guard.
#include "workflow_rig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QSlider>
#include <QLineEdit>
#include <QTimer>

#include "app/error_category.h"
#include "gui/cfg_seal_stock_switch_dlg.h"
#include "gui/choose_slot_and_angle_dlg.h"
#include "gui/seal_shape_item.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t type_stamp_plain = 0x37;
constexpr std::uint8_t type_write = 0x41;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class MaintenanceWorkflow : public workflow_rig {
protected:
    void SetUp() override
    {
        workflow_rig::SetUp();
        if (HasFatalFailure()) return;
        // Slot 1's seal 5 mm wide and high, so that three marks fit on the
        // small test picture.
        const std::size_t at = machine_param_address + slot_records_offset + 4;
        machine->load_memory(at, {5, 5});
    }

    void start_maintenance()
    {
        task_record m = sealing_task(0, 0);
        m.mode = 1;
        ASSERT_NO_ERROR(start(m));
        ASSERT_TRUE(process_events_until([&] { return srv().isVisible(); }, 10s));
        forget_requests();
        backend->clear_requests();
    }

    void trigger(const char* text) { trigger_in(srv(), text); }
    // For a trigger meant to meet the busy warning of an action under way.
    void trigger_while_busy(const char* text) { trigger_in(srv(), text, true); }

    // Triggers the window's action once the one before has handed back: an
    // earlier action's box answered is not yet its end, and a trigger that
    // came before it would meet the busy warning, which the script did not
    // ask for. `while_busy` triggers at once.
    void trigger_in(QWidget& window, const char* text, bool while_busy = false)
    {
        if (!while_busy && !actions_idle()) ADD_FAILURE() << "the action before " << text << " did not hand back";
        if (QAction* a = action_in(window, text))
            QTimer::singleShot(0, a, &QAction::trigger);
        else
            ADD_FAILURE() << "no action " << text;
    }

    // Waits until no window action or job runs, its result handed back.
    bool actions_idle() { return process_events_until([&] { return !hub->actions().busy(); }, 30s); }

    // A window action's steps run off the GUI thread: waits until the last
    // has ended, the wait cursor gone.
    static bool action_ended()
    {
        return process_events_until([] { return QApplication::overrideCursor() == nullptr; }, 30s);
    }

    // The window's first action with this text; null when none.
    static QAction* action_in(QWidget& window, const char* text)
    {
        for (QAction* a : window.findChildren<QAction*>()) {
            if (a->text() == QString::fromUtf8(text)) return a;
        }
        return nullptr;
    }

    // Slot 1 at 0 degrees from the job's dialog, then the blank sheet.
    void expect_job_start()
    {
        op->expect({QStringLiteral("选择印章和角度"), QString(), QStringLiteral("确定")});
        expect_paper("请放入空白纸");
    }

    bool srv_request(int count)
    {
        return process_events_until(
            [&] { return srv().pending_request() != nullptr && srv().pending_request()->point_count == count; }, 30s);
    }

    // The job over and handed back by the window actions' thread.
    bool job_ended()
    {
        return process_events_until(
            [&] {
                return service->life().state() == 1 && srv().pending_request() == nullptr && !hub->actions().busy();
            },
            30s);
    }

    // The entry of slot 1 at 0 degrees as the machine holds it.
    std::array<float, 8> machine_entry() const
    {
        const std::vector<std::uint8_t> bytes = machine->memory(machine_param_address + conv_table_offset, 32);
        std::array<float, 8> e{};
        std::memcpy(e.data(), bytes.data(), 32);
        return e;
    }
};

TEST_F(MaintenanceWorkflow, CalibrationThenAccuracyTest)
{
    start_maintenance();
    expect_job_start();
    trigger("盖章位置校准");
    ASSERT_TRUE(srv_request(3));
    EXPECT_EQ(srv().view()->prompt(), QStringLiteral("请您选定已盖章的3个位置。"));

    // The three stamps, in their order, without ink.
    std::vector<std::pair<int, int>> stamps;
    for (const auto& p : payloads(type_stamp_plain))
        stamps.emplace_back(p[0] | (p[1] << 8), p[2] | (p[3] << 8));
    EXPECT_EQ(stamps, (std::vector<std::pair<int, int>>{{3500, 2500}, {1000, 6000}, {6000, 6000}}));

    // Placed lower right, top, lower left.
    operator_helper::place_markers(*srv().view(), {QPointF(180, 160), QPointF(110, 30), QPointF(40, 150)});
    const std::vector<seal_position> marks = srv().scene()->picked_positions();
    ASSERT_EQ(marks.size(), 3u);
    forget_requests();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    operator_helper::commit(*srv().view(), QPointF(100, 100));
    ASSERT_TRUE(job_ended());
    EXPECT_TRUE(operator_done());

    // The entry: 32 bytes at its place, then the time stamp.
    std::vector<std::pair<std::uint32_t, int>> writes;
    for (const auto& r : received())
        if (r.type == type_write) writes.emplace_back(le32(r.payload, 0), r.payload[4]);
    // 24 bytes up to the 32-byte boundary, 8 after it, then the time.
    EXPECT_EQ(writes,
              (std::vector<std::pair<std::uint32_t, int>>{{machine_param_address + 72, 24}, {4192, 8}, {272, 8}}));
    const std::array<float, 8> e = machine_entry();
    // Margins 100 and 50; [top, lower left, lower right] land on the stamps.
    const int want[3][2] = {{3500, 2500}, {6000, 6000}, {1000, 6000}};
    for (int i = 0; i < 3; ++i) {
        const float t = static_cast<float>(marks[i].x + 100);
        const float u = static_cast<float>(marks[i].y + 50);
        EXPECT_NEAR(e[0] * t + e[1] * u + e[4], want[i][0], 2.0) << i;
        EXPECT_NEAR(e[3] * t + e[2] * u + e[5], want[i][1], 2.0) << i;
    }

    // The accuracy test stamps through the new entry.
    expect_job_start();
    trigger("盖章准确度测试");
    ASSERT_TRUE(srv_request(1));
    operator_helper::place_markers(*srv().view(), {QPointF(110, 30)});
    const seal_position top = srv().scene()->picked_positions().at(0);
    forget_requests();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    operator_helper::commit(*srv().view(), QPointF(100, 100));
    ASSERT_TRUE(process_events_until([&] { return !payloads(type_stamp_plain).empty(); }, 30s));
    ASSERT_TRUE(job_ended());
    EXPECT_TRUE(operator_done());
    const auto test_stamp = payloads(type_stamp_plain).at(0);
    EXPECT_NEAR(test_stamp[0] | (test_stamp[1] << 8), 3500, 3) << top.x;
    EXPECT_NEAR(test_stamp[2] | (test_stamp[3] << 8), 2500, 3) << top.y;
    EXPECT_EQ(image_files(), 0);
}

TEST_F(MaintenanceWorkflow, OpenSafetyDoorRefusesTheJobUnlessStockIsOff)
{
    start_maintenance();
    machine->modify([](sim::machine_state& s) { s.status_byte &= static_cast<std::uint8_t>(~0x10); });
    op->expect({QStringLiteral("选择印章和角度"), QString(), QStringLiteral("确定")});
    expect_box("安全门开启，不允许此操作！");
    trigger("盖章位置校准");
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(service->life().state(), 2);
    EXPECT_TRUE(payloads(type_stamp_plain).empty());

    // With "UseStock" 0 nothing is asked of the door.
    write_config("[KeloSeal]\nUseStock=0\n");
    expect_job_start();
    trigger("盖章准确度测试");
    ASSERT_TRUE(srv_request(1));
    EXPECT_EQ(op->count_seen(QStringLiteral("安全门开启，不允许此操作！")), 1);
    // Open the paper door: take the picture again, on a new sheet.
    expect_paper("请放入空白纸");
    srv().on_seal_open_paper_door();
    EXPECT_EQ(srv().pending_request(), nullptr);
    EXPECT_TRUE(srv().view()->prompt().isEmpty());
    ASSERT_TRUE(process_events_until([&] { return srv().pending_request() != nullptr; }, 30s));
    EXPECT_EQ(op->count_seen(QStringLiteral("请放入空白纸，并关闭进纸托盘...")), 2);
    srv().cancel_position_choice();
    EXPECT_TRUE(operator_done());
}

TEST_F(MaintenanceWorkflow, BusyGuardWhileMarksAreAwaited)
{
    start_maintenance();
    expect_job_start();
    trigger("盖章准确度测试");
    ASSERT_TRUE(srv_request(1));
    EXPECT_TRUE(operator_done());
    for (const char* action : {"盖章位置校准", "盖章准确度测试", "退出系统", "设置印章信息", "开/关安全门", "印章归库",
                               "解锁印章", "清除异常信息", "结束维护"}) {
        SCOPED_TRACE(action);
        expect_box("当前状态下不允许该操作！");
        trigger_while_busy(action);
        EXPECT_TRUE(operator_done());
    }
    expect_box("当前状态下不允许该操作！");
    QTimer::singleShot(0, &srv(), &QWidget::close);
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(srv().isVisible());
    srv().cancel_position_choice();
}

TEST_F(MaintenanceWorkflow, EndMaintenanceWithTheDoorOpenKeepsTheWindow)
{
    start_maintenance();
    machine->modify([](sim::machine_state& s) { s.status_byte &= static_cast<std::uint8_t>(~0x10); });
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("维护流程结束，系统将退出！"), QStringLiteral("确定")});
    expect_box("请关闭安全门后再结束维护！");
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("结束维护失败：exit_door_not_close."), QStringLiteral("OK")});
    trigger("结束维护");
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(srv().isVisible());
    EXPECT_EQ(service->life().state(), 1);
}

// The cable pulled and put back: the end of maintenance's door-state read
// meets the dead line once and fails with its own box; the next attempt
// opens the machine again and reads the door.
TEST_F(MaintenanceWorkflow, DoorStateReadAfterTheLinkWasCutOpensTheMachineAgain)
{
    start_maintenance();
    machine->modify([](sim::machine_state& s) { s.status_byte &= static_cast<std::uint8_t>(~0x10); });
    link->cut();
    link->restore();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("维护流程结束，系统将退出！"), QStringLiteral("确定")});
    expect_box("检测安全门状态失败！");
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("结束维护失败"), QStringLiteral("OK")});
    trigger("结束维护");
    EXPECT_TRUE(operator_done());

    // The window does not wait for the opening: it fails once more while the
    // machine is opened again behind it.
    forget_requests();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("维护流程结束，系统将退出！"), QStringLiteral("确定")});
    expect_box("检测安全门状态失败！");
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("结束维护失败"), QStringLiteral("OK")});
    trigger("结束维护");
    EXPECT_TRUE(operator_done());
    // The probe's handshake, then the opened session's.
    ASSERT_TRUE(process_events_until(
        [&] {
            const auto types = received_types();
            return std::count(types.begin(), types.end(), 0x61) >= 2;
        },
        30s));

    op->expect({QStringLiteral("Sigmora"), QStringLiteral("维护流程结束，系统将退出！"), QStringLiteral("确定")});
    expect_box("请关闭安全门后再结束维护！");
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("结束维护失败：exit_door_not_close."), QStringLiteral("OK")});
    trigger("结束维护");
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(srv().isVisible());
    const auto types = received_types();
    EXPECT_NE(std::find(types.begin(), types.end(), 0x27), types.end());
}

// The cable pulled and put back while the blank sheet is asked for: the
// calibration opens the machine again and stamps its three points.
TEST_F(MaintenanceWorkflow, LinkCutUnderTheBlankSheetPromptCalibrationStampsAllTheSame)
{
    start_maintenance();
    op->expect({QStringLiteral("选择印章和角度"), QString(), QStringLiteral("确定")});
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("请放入空白纸"), QString(), [this](QDialog&) {
                    link->cut();
                    link->restore();
                    machine->modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
                }});
    trigger("盖章位置校准");
    ASSERT_TRUE(srv_request(3));
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(payloads(type_stamp_plain).size(), 3u);
    EXPECT_EQ(machine->stamps().size(), 3u);

    srv().cancel_position_choice();
    ASSERT_TRUE(process_events_until(
        [&] { return service->life().state() == 1 && !payloads(sim::command_type::paper_door).empty(); }, 30s));
}

// The machine goes away while the blank sheet is asked for: back after 3 s,
// the calibration stamps its three points; away for good, or released as
// "SealRelease" does, the job ends with its box and nothing polls the
// machine any more.
struct blank_sheet_case {
    const char* name;
    std::chrono::milliseconds back_after;  // negative: never back
    bool released;
    const char* box;  // the ending's box; none when the calibration goes on
};

void PrintTo(const blank_sheet_case& c, std::ostream* os)
{
    *os << c.name;
}

class BlankSheetFault : public MaintenanceWorkflow, public ::testing::WithParamInterface<blank_sheet_case> {
protected:
    void TearDown() override
    {
        if (releasing.joinable()) releasing.join();
        MaintenanceWorkflow::TearDown();
    }

    std::thread releasing;
};

TEST_P(BlankSheetFault, CalibrationRidesOutTheMachineAwayOrEndsWithTheBox)
{
    const blank_sheet_case& c = GetParam();
    if (c.back_after.count() < 0) service->machine().set_machine_away_limit(2s);
    start_maintenance();
    op->expect({QStringLiteral("选择印章和角度"), QString(), QStringLiteral("确定")});
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("请放入空白纸"), QString(), [this, c](QDialog&) {
                    if (c.released) {
                        // As a server thread would, while the prompt is up.
                        releasing = std::thread([this] { service->machine().release_device(); });
                        return;
                    }
                    link->cut();
                    if (c.back_after.count() < 0) return;
                    QTimer::singleShot(static_cast<int>(c.back_after.count()), &srv(), [this] {
                        link->restore();
                        machine->modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
                    });
                }});
    if (c.box != nullptr) expect_box(c.box);
    trigger("盖章位置校准");

    if (c.box == nullptr) {
        ASSERT_TRUE(srv_request(3));
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(payloads(type_stamp_plain).size(), 3u);
        EXPECT_EQ(machine->stamps().size(), 3u);
        EXPECT_LE(log->count("general detect failed"), 3);
        srv().cancel_position_choice();
        ASSERT_TRUE(job_ended());
        return;
    }
    ASSERT_TRUE(process_events_until([&] { return operator_done() && service->life().state() != 2; }, 30s));
    EXPECT_TRUE(payloads(type_stamp_plain).empty());
    EXPECT_EQ(machine->stamps().size(), 0u);
    // Nothing polls the machine once the job has ended.
    forget_requests();
    process_events_until([] { return false; }, 1500ms);
    EXPECT_TRUE(received_types().empty()) << ::testing::PrintToString(received_types());
    EXPECT_LE(log->count("general detect failed"), 3);
}

INSTANTIATE_TEST_SUITE_P(Machine, BlankSheetFault,
                         ::testing::Values(blank_sheet_case{"back_after_3s", 3000ms, false, nullptr},
                                           blank_sheet_case{"stays_away", -1ms, false, "用印机无响应！"},
                                           blank_sheet_case{"released", 0ms, true, "用印机已释放！"}),
                         kelo::test::case_name());

TEST_F(MaintenanceWorkflow, RefusedLoginLeavesTheDoorAlone)
{
    start_maintenance();
    answer refused;
    refused.code = 401;
    refused.message = "refused";
    backend->set_answer("UserAuthor", refused);
    op->expect({QStringLiteral("用户认证"), QString(), QStringLiteral("确定"), [](QDialog& d) {
                    for (QLineEdit* e : d.findChildren<QLineEdit*>()) e->setText(QStringLiteral("sup"));
                }});
    // The login check's own message, and no warning of the window.
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("refused"), QStringLiteral("OK")});
    trigger("开/关安全门");
    EXPECT_TRUE(operator_done());
    process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(op->count_seen(QStringLiteral("开/关安全门错误")), 0);
    EXPECT_EQ(machine->state().status_byte & 0x10, 0x10);
    for (const auto& r : received()) EXPECT_NE(r.type, 0x12);
}


// Marks on one line give no usable map: the supervisor is told why and asked
// again; nothing reaches the table. Cancelling then ends the job with the
// paper door opened and the table as it was.
TEST_F(MaintenanceWorkflow, CollinearMarksAreRefusedWithTheReasonThenCancelled)
{
    start_maintenance();
    const std::array<float, 8> before = machine_entry();
    expect_job_start();
    trigger("盖章位置校准");
    ASSERT_TRUE(srv_request(3));
    EXPECT_TRUE(operator_done());
    forget_requests();

    operator_helper::place_markers(*srv().view(), {QPointF(50, 40), QPointF(100, 80), QPointF(150, 120)});
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    expect_box("3个位置不能在同一直线上，请重新选定！");
    operator_helper::commit(*srv().view(), QPointF(100, 60));
    EXPECT_TRUE(operator_done());
    ASSERT_TRUE(srv_request(3));
    EXPECT_EQ(service->life().state(), 2);
    // The marks were cleared with a fresh copy of the picture.
    EXPECT_TRUE(srv().scene()->placed_markers().isEmpty());

    srv().cancel_position_choice();
    ASSERT_TRUE(process_events_until(
        [&] { return service->life().state() == 1 && !payloads(sim::command_type::paper_door).empty(); }, 30s));
    for (const auto& r : received()) EXPECT_NE(r.type, type_write);
    EXPECT_EQ(payloads(type_stamp_plain).size(), 0u);
    EXPECT_EQ(machine_entry(), before);
}

// The machine refuses the second of the three stamps: "盖章错误", the third
// is not stamped, and the cycle goes on to the picture and the marks.
TEST_F(MaintenanceWorkflow, FailedSecondStampEndsTheStampsButNotTheCycle)
{
    start_maintenance();
    const std::array<float, 8> before = machine_entry();
    machine->refuse(type_stamp_plain, 2, 0xFFFF0042);
    expect_job_start();
    expect_box("盖章错误");
    trigger("盖章位置校准");
    ASSERT_TRUE(srv_request(3));
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(payloads(type_stamp_plain).size(), 2u);
    EXPECT_EQ(machine->stamps().size(), 1u);
    EXPECT_EQ(service->life().state(), 2);

    srv().cancel_position_choice();
    ASSERT_TRUE(process_events_until(
        [&] { return service->life().state() == 1 && !payloads(sim::command_type::paper_door).empty(); }, 30s));
    for (const auto& r : received()) EXPECT_NE(r.type, type_write);
    EXPECT_EQ(machine_entry(), before);
}

// Taking the picture again twice: three blank sheets and nine stamps; the
// last three marks make the entry, whose last two values stay.
TEST_F(MaintenanceWorkflow, RetakeTwiceThenTheLastMarksMakeTheEntry)
{
    // Two values of the entry that the solve does not produce.
    const float kept[2] = {12.5f, -3.25f};
    std::vector<std::uint8_t> tail(8);
    std::memcpy(tail.data(), kept, 8);
    machine->load_memory(machine_param_address + conv_table_offset + 24, tail);
    start_maintenance();
    expect_job_start();
    trigger("盖章位置校准");
    for (int retake = 0; retake < 2; ++retake) {
        ASSERT_TRUE(srv_request(3));
        EXPECT_TRUE(operator_done());
        expect_paper("请放入空白纸");
        srv().on_seal_open_paper_door();
    }
    ASSERT_TRUE(srv_request(3));
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(payloads(type_stamp_plain).size(), 9u);
    EXPECT_EQ(op->count_seen(QStringLiteral("请放入空白纸，并关闭进纸托盘...")), 3);

    operator_helper::place_markers(*srv().view(), {QPointF(180, 160), QPointF(110, 30), QPointF(40, 150)});
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    operator_helper::commit(*srv().view(), QPointF(100, 100));
    ASSERT_TRUE(job_ended());
    EXPECT_TRUE(operator_done());
    const std::array<float, 8> e = machine_entry();
    EXPECT_NE(e[0], 0.0f);
    EXPECT_EQ(e[6], kept[0]);
    EXPECT_EQ(e[7], kept[1]);
}

// The back-end refuses the calibration picture: state 7, no position asked.
TEST_F(MaintenanceWorkflow, CalibrationPictureUploadFailureEndsInSeven)
{
    start_maintenance();
    answer refused;
    refused.close = true;
    backend->queue_answer("addImgInfo", refused);
    expect_job_start();
    expect_box("上传影像失败！");
    trigger("盖章位置校准");
    EXPECT_TRUE(operator_done());
    ASSERT_TRUE(process_events_until(
        [&] { return service->life().state() == 7 && !payloads(sim::command_type::paper_door).empty(); }, 30s));
    EXPECT_EQ(srv().pending_request(), nullptr);
    EXPECT_EQ(payloads(type_stamp_plain).size(), 3u);
    for (const auto& r : received()) EXPECT_NE(r.type, type_write);
}


// ------------------------------------------------------------ the window's own actions

constexpr std::uint8_t type_set_locks = 0x46;

// Every seal in its slot, unlocked.
void unlocked_seals(sim::machine& m)
{
    m.modify([](sim::machine_state& s) {
        for (int n = 1; n <= 6; ++n) s.rfid[static_cast<std::size_t>(n - 1)] = rig_first_id(n);
    });
}

TEST_F(MaintenanceWorkflow, UnlockSwitchesGiveOneMaskBitEach)
{
    unlocked_seals(*machine);
    start_maintenance();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        forget_requests();
        std::vector<int> shown;
        op->expect({QStringLiteral("解锁印章"), QString(), QStringLiteral("确定"), [&shown, i](QDialog& d) {
                        auto* dialog = qobject_cast<gui::CfgSealStockSwitchDlg*>(&d);
                        if (dialog == nullptr) return;
                        shown = dialog->values();
                        for (std::size_t k = 0; k < dialog->sliders().size(); ++k)
                            dialog->sliders()[k]->setValue(static_cast<int>(k) == i ? 1 : 0);
                    }});
        trigger("解锁印章");
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(shown, std::vector<int>(6, 0));
        ASSERT_TRUE(process_events_until([&] { return !payloads(type_set_locks).empty(); }, 10s));
        ASSERT_TRUE(action_ended());
        const unsigned bit = 1u << i;
        EXPECT_EQ(payloads(type_set_locks).at(0),
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(bit), static_cast<std::uint8_t>(bit >> 8)}));
    }
}

TEST_F(MaintenanceWorkflow, FailedLockReadWarnsAndShowsEverySealUnlocked)
{
    // Locked seals: a read that worked would show them set.
    machine->modify([](sim::machine_state& s) {
        for (int n = 1; n <= 6; ++n) s.rfid[static_cast<std::size_t>(n - 1)] = rig_second_id(n);
    });
    start_maintenance();
    machine->inject(sim::faults::status(0xFFFF0010u), 1);
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("获取印章锁定状态错误："), QStringLiteral("OK")});
    std::vector<int> shown;
    op->expect({QStringLiteral("解锁印章"), QString(), QStringLiteral("取消"), [&shown](QDialog& d) {
                    if (auto* dialog = qobject_cast<gui::CfgSealStockSwitchDlg*>(&d)) shown = dialog->values();
                }});
    trigger("解锁印章");
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(shown, std::vector<int>(6, 0));
    process_events_until([] { return false; }, 200ms);
    EXPECT_TRUE(payloads(type_set_locks).empty());
}

// The seal-information flow: the tags read, the back-end's list, the dialog
// and the save; each step's failure has its own prefix.
struct seal_info_case {
    const char* name;
    const char* failing;  // "tags", "list", "save" or null
    const char* warning;  // the window's box, null when none
};

void PrintTo(const seal_info_case& c, std::ostream* os)
{
    *os << c.name;
}

class SealInformation : public MaintenanceWorkflow, public ::testing::WithParamInterface<seal_info_case> {};

TEST_P(SealInformation, Flow)
{
    const seal_info_case& c = GetParam();
    start_maintenance();
    const std::string failing = c.failing ? c.failing : "";
    if (failing == "tags") machine->inject(sim::faults::status(0xFFFF0010u), 1);
    if (failing == "list") {
        answer closed;
        closed.close = true;
        backend->queue_answer("getSealInfo", closed);
        expect_box("获取印章信息列表失败！");
    }
    if (failing != "tags" && failing != "list") {
        std::function<void(QDialog&)> act;
        if (failing == "save") act = [this](QDialog&) { machine->inject(sim::faults::status(0xFFFF0010u), 1); };
        op->expect({QStringLiteral("设置印章参数"), QString(), QStringLiteral("确定"), act});
    }
    if (c.warning) op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(c.warning), QStringLiteral("OK")});
    trigger("设置印章信息");
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(action_ended());
    process_events_until([] { return false; }, 200ms);
    const std::vector<std::string> remarks = log_remarks();
    const bool saved = std::find(remarks.begin(), remarks.end(), "设置印章信息") != remarks.end();
    EXPECT_EQ(saved, c.failing == nullptr) << ::testing::PrintToString(remarks);
}

INSTANTIATE_TEST_SUITE_P(Steps, SealInformation,
                         ::testing::Values(seal_info_case{"saved", nullptr, nullptr},
                                           seal_info_case{"tags_unread", "tags", "读取电子标签错误："},
                                           seal_info_case{"list_refused", "list", "获取印章参数错误："},
                                           seal_info_case{"save_failed", "save", "设置印章参数错误："}),
                         kelo::test::case_name());

// "退出系统" and closing the window without a request ask the same question.
struct leave_case {
    const char* name;
    bool by_close;
    const char* button;
    bool left;
};

void PrintTo(const leave_case& c, std::ostream* os)
{
    *os << c.name;
}

class LeaveMaintenance : public MaintenanceWorkflow, public ::testing::WithParamInterface<leave_case> {};

TEST_P(LeaveMaintenance, AsksFirst)
{
    const leave_case& c = GetParam();
    start_maintenance();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("退出维护！"), QString::fromUtf8(c.button)});
    if (c.by_close)
        QTimer::singleShot(0, &srv(), &QWidget::close);
    else
        trigger("退出系统");
    EXPECT_TRUE(operator_done());
    process_events_until([] { return false; }, 100ms);
    EXPECT_EQ(srv().isVisible(), !c.left);
    EXPECT_EQ(service->life().state(), c.left ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveMaintenance,
                         ::testing::Values(leave_case{"exit_confirmed", false, "确定", true},
                                           leave_case{"exit_cancelled", false, "取消", false},
                                           leave_case{"close_confirmed", true, "确定", true},
                                           leave_case{"close_cancelled", true, "取消", false}),
                         kelo::test::case_name());


// The accuracy test stamps at the job's angle, whatever angle the mark has.
TEST_F(MaintenanceWorkflow, AccuracyTestStampsAtTheJobsAngle)
{
    // Slot 2's seal small enough for the test picture too.
    machine->load_memory(machine_param_address + slot_records_offset + slot_record_size + 4, {5, 5});
    start_maintenance();
    op->expect({QStringLiteral("选择印章和角度"), QString(), QStringLiteral("确定"), [](QDialog& d) {
                    if (auto* dialog = qobject_cast<gui::ChooseSlotAndAngleDlg*>(&d)) {
                        dialog->slot_box()->setCurrentIndex(rig_slot_inked - 1);
                        dialog->angle_box()->setCurrentText(QStringLiteral("90"));
                    }
                }});
    expect_paper("请放入空白纸");
    trigger("盖章准确度测试");
    ASSERT_TRUE(srv_request(1));
    EXPECT_TRUE(operator_done());
    operator_helper::place_markers(*srv().view(), {QPointF(110, 95)});
    ASSERT_NE(srv().scene()->last_marker(), nullptr);
    srv().scene()->last_marker()->set_angle(0);
    ASSERT_EQ(srv().scene()->picked_positions().at(0).angle, 0);
    forget_requests();
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    operator_helper::commit(*srv().view(), QPointF(100, 100));
    ASSERT_TRUE(process_events_until([&] { return !payloads(sim::command_type::stamp_ink).empty(); }, 30s));
    ASSERT_TRUE(job_ended());
    EXPECT_TRUE(operator_done());
    const std::vector<std::uint8_t> at_90{static_cast<std::uint8_t>(rig_slot_inked), 90, 0};
    EXPECT_EQ(payloads(sim::command_type::select_seal), std::vector<std::vector<std::uint8_t>>{at_90});
}

// A window's action against a machine that no longer answers, after
// "SealRelease" or with its session open: the window keeps answering the
// operator while the action waits on the machine (the GUI thread's event
// loop never stalls for long), and the action's boxes come when the machine
// has failed it, with the texts they always had.
struct silent_machine_case {
    const char* name;
    bool sealing_window;  // the action is the sealing window's, else the maintenance window's
    const char* action;
    bool released;  // "SealRelease" first, else the machine falls silent under its open session
    // The boxes and dialogs, in order, as {title, whole text or empty, button};
    // the login dialog gets "sup" in its fields.
    std::vector<std::array<const char*, 3>> boxes;
};

void PrintTo(const silent_machine_case& c, std::ostream* os)
{
    *os << c.name;
}

class SilentMachine : public MaintenanceWorkflow, public ::testing::WithParamInterface<silent_machine_case> {};

TEST_P(SilentMachine, WindowAnswersWhileTheActionWaits)
{
    const silent_machine_case& c = GetParam();
    // Exchanges short enough that a window that waits on them shows it
    // within seconds, and long enough that a GUI thread kept waiting for one
    // (a pause of at least the read time-out) is told apart from a GUI
    // thread starved on a loaded machine (pauses of up to 2 s seen): the
    // bound is half the read time-out. The machine's devices are all opened
    // after this.
    constexpr auto read_timeout = 6000ms;
    constexpr auto longest_pause = read_timeout / 2;
    service->machine().set_machine_read_timeout(static_cast<int>(read_timeout.count()));
    start_maintenance();
    if (c.released) service->machine().release_device();
    machine->inject(sim::faults::silent(), -1);

    for (const auto& box : c.boxes) {
        std::function<void(QDialog&)> act;
        if (QString::fromUtf8(box[0]) == QStringLiteral("用户认证")) {
            act = [](QDialog& d) {
                for (QLineEdit* e : d.findChildren<QLineEdit*>()) e->setText(QStringLiteral("sup"));
            };
        }
        op->expect({QString::fromUtf8(box[0]), QString::fromUtf8(box[1]), QString::fromUtf8(box[2]), act});
    }

    QWidget& window = c.sealing_window ? static_cast<QWidget&>(ctrl()) : static_cast<QWidget&>(srv());
    QAction* entry = action_in(window, c.action);
    ASSERT_NE(entry, nullptr);

    // A ping every 50 ms; the longest time between two is how long the
    // window ignored the operator. Meanwhile the window shows it is busy.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    bool shown_busy = false;
    const auto ping = [&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        const QCursor* cursor = QApplication::overrideCursor();
        if (cursor != nullptr && cursor->shape() == Qt::WaitCursor && !entry->isEnabled()) shown_busy = true;
    };
    QTimer pinger;
    pinger.setInterval(50);
    QObject::connect(&pinger, &QTimer::timeout, ping);
    pinger.start();
    trigger_in(window, c.action);
    EXPECT_TRUE(operator_done());
    ping();
    pinger.stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), longest_pause.count());
    EXPECT_TRUE(shown_busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(entry->isEnabled());

    // Each box with its whole text.
    ASSERT_GE(op->seen().size(), c.boxes.size());
    const std::size_t first = op->seen().size() - c.boxes.size();
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
        if (*c.boxes[i][1] == 0) continue;
        EXPECT_EQ(op->seen()[first + i].text.toStdString(), c.boxes[i][1]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SilentMachine,
    ::testing::Values(
        silent_machine_case{"paper_door", false, "开进纸门", true, {{"Sigmora", "打开进纸门错误：seal not do init.", "OK"}}},
        silent_machine_case{"safety_door",
                            false,
                            "开/关安全门",
                            true,
                            {{"用户认证", "", "确定"}, {"Sigmora", "开/关安全门错误：seal init failed.", "OK"}}},
        silent_machine_case{"seal_back", false, "印章归库", true, {{"Sigmora", "印章归库错误：end of file.", "OK"}}},
        silent_machine_case{"clear_exception", false, "清除异常信息", false, {{"Sigmora", "清除异常信息错误：end of file.", "OK"}}},
        silent_machine_case{"seal_info", false, "设置印章信息", true, {{"Sigmora", "读取电子标签错误：seal init failed.", "OK"}}},
        silent_machine_case{"pressures",
                            true,
                            "设置盖章力度",
                            true,
                            {{"设置印章压力值", "", "确定"}, {"Sigmora", "保存参数错误：seal init failed.", "OK"}}},
        silent_machine_case{"unlock",
                            false,
                            "解锁印章",
                            false,
                            {{"Sigmora", "获取印章锁定状态错误：end of file.", "OK"}, {"解锁印章", "", "取消"}}},
        silent_machine_case{"end_maintenance",
                            false,
                            "结束维护",
                            false,
                            {{"Sigmora", "维护流程结束，系统将退出！", "确定"},
                             {"Sigmora", "检测安全门状态失败！", "OK"},
                             {"Sigmora", "结束维护失败：end of file.", "OK"}}}),
    kelo::test::case_name());

// One window action at a time: a second one while the first waits on the
// machine gets the busy warning and reaches nothing; the first ends with its
// own box. Once the program closes, an action still waiting ends without a
// box.
struct second_action_case {
    const char* name;
    bool closing;  // the program closes while the first waits
};

void PrintTo(const second_action_case& c, std::ostream* os)
{
    *os << c.name;
}

class WhileAnActionWaits : public MaintenanceWorkflow, public ::testing::WithParamInterface<second_action_case> {};

TEST_P(WhileAnActionWaits, OthersAreRefused)
{
    const second_action_case& c = GetParam();
    service->machine().set_machine_read_timeout(1500);
    start_maintenance();
    service->machine().release_device();
    machine->inject(sim::faults::silent(), -1);
    forget_requests();

    trigger("印章归库");
    ASSERT_TRUE(process_events_until([] { return QApplication::overrideCursor() != nullptr; }, 10s));
    expect_box("当前状态下不允许该操作！");
    trigger_while_busy("开进纸门");
    EXPECT_TRUE(operator_done());
    if (c.closing) {
        hub->begin_closing();
    } else {
        expect_box("印章归库错误：end of file.");
        EXPECT_TRUE(operator_done());
    }
    EXPECT_TRUE(action_ended());
    process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(op->count_seen(QStringLiteral("印章归库错误")), c.closing ? 0 : 1);
    // The paper door's command never went out; the seal's return did not
    // either, the machine being silent from its first handshake.
    for (const auto& r : received()) EXPECT_EQ(r.type, 0x61) << static_cast<int>(r.type);
}

INSTANTIATE_TEST_SUITE_P(Ways, WhileAnActionWaits,
                         ::testing::Values(second_action_case{"first_ends", false},
                                           second_action_case{"program_closes", true}),
                         kelo::test::case_name());

// ------------------------------------------------------------ a job is a running process

// While a calibration's first stamp is answered late, the job runs: every
// way out of the maintenance, a second job and the window's other actions
// are refused as busy, the state stays the job's, and a start request is
// refused as busy. The job then goes on to its marks.
TEST_F(MaintenanceWorkflow, RunningJobRefusesTheWaysOutAndAStart)
{
    start_maintenance();
    machine->inject_on(type_stamp_plain, 1, sim::faults::late(12s));
    expect_job_start();
    trigger("盖章位置校准");
    EXPECT_TRUE(operator_done());
    ASSERT_TRUE(process_events_until([&] { return !payloads(type_stamp_plain).empty(); }, 30s));

    // The ways out are refused before they ask for a confirmation; one that
    // asks is confirmed here and counted.
    const std::shared_ptr<int> exit_asked = stand_by("退出维护！", "确定", [] { return true; });
    const std::shared_ptr<int> end_asked = stand_by("维护流程结束，系统将退出！", "确定", [] { return true; });
    for (const char* action : {"退出系统", "结束维护"}) {
        SCOPED_TRACE(action);
        expect_box("当前状态下不允许该操作！");
        trigger_while_busy(action);
        EXPECT_TRUE(operator_done());
    }
    expect_box("当前状态下不允许该操作！");
    QTimer::singleShot(0, &srv(), &QWidget::close);
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(*exit_asked + *end_asked, 0);
    EXPECT_TRUE(srv().isVisible());
    ASSERT_EQ(service->life().state(), 2) << "the maintenance was left while its job runs";
    EXPECT_TRUE(service->life().process_running());
    EXPECT_TRUE(static_cast<bool>(start(sealing_task(1, 0, "T2")))) << "a sealing task started beside the job";
    EXPECT_EQ(service->life().current().taskID, rig_task_id);
    // "SealShowWindow" likewise.
    EXPECT_EQ(off_gui([&] { return service->start().start_task(); }), seal_error(-1008));

    for (const char* action : {"盖章位置校准", "盖章准确度测试", "开进纸门"}) {
        SCOPED_TRACE(action);
        expect_box("当前状态下不允许该操作！");
        trigger_while_busy(action);
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(service->life().state(), 2);
    }

    // The late stamp comes; the job stamps on and asks for its marks.
    ASSERT_TRUE(srv_request(3));
    EXPECT_EQ(payloads(type_stamp_plain).size(), 3u);
    srv().cancel_position_choice();
    ASSERT_TRUE(process_events_until([&] { return !service->life().process_running(); }, 30s));
}

// The program's stop cuts short whatever a window action or a job waits on
// at the machine: 开进纸门 on a machine silent to handshakes after a
// release, or a calibration whose stamp is never answered. Stopped 1.5 s
// into the wait, the action's thread is joined within seconds, not after
// the exchanges' time-outs.
struct stop_case {
    const char* name;
    bool calibration;  // else 开进纸门 after a release
};

void PrintTo(const stop_case& c, std::ostream* os)
{
    *os << c.name;
}

class StopDuringAnAction : public MaintenanceWorkflow, public ::testing::WithParamInterface<stop_case> {};

TEST_P(StopDuringAnAction, EndsWithinTheBound)
{
    const stop_case& c = GetParam();
    start_maintenance();
    if (c.calibration) {
        machine->inject_on(type_stamp_plain, 1, sim::faults::silent());
        expect_job_start();
        trigger("盖章位置校准");
        EXPECT_TRUE(operator_done());
        ASSERT_TRUE(process_events_until([&] { return !payloads(type_stamp_plain).empty(); }, 30s));
    } else {
        service->machine().release_device();
        machine->inject(sim::faults::silent(), -1);
        trigger("开进纸门");
        ASSERT_TRUE(process_events_until([] { return QApplication::overrideCursor() != nullptr; }, 10s));
    }
    process_events_until([] { return false; }, 1500ms);

    // What the program does once its event loop has ended.
    const auto stopped = std::chrono::steady_clock::now();
    service->machine().end_machine_waits();
    hub->end_background_jobs();
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(took, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(service->life().process_running());
}

INSTANTIATE_TEST_SUITE_P(Waits, StopDuringAnAction,
                         ::testing::Values(stop_case{"paper_door_on_a_silent_machine", false},
                                           stop_case{"calibration_stamp_unanswered", true}),
                         kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
