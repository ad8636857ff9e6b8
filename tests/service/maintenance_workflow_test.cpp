// The maintenance window end to end on the simulated machine: position
// calibration with three marks placed in any order, then an accuracy test
// through the entry it wrote; the door checks; the busy guard.
#include "workflow_rig.h"

#include <cmath>
#include <cstring>

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"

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

    void trigger(const char* text)
    {
        for (QAction* a : srv().findChildren<QAction*>()) {
            if (a->text() == QString::fromUtf8(text)) {
                QTimer::singleShot(0, a, &QAction::trigger);
                return;
            }
        }
        ADD_FAILURE() << "no action " << text;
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

    bool job_ended()
    {
        return process_events_until([&] { return service->current_state() == 1 && srv().pending_request() == nullptr; },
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
    EXPECT_EQ(service->current_state(), 2);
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
        trigger(action);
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
    EXPECT_EQ(service->current_state(), 1);
}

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

}  // namespace
}  // namespace kelo::test
