/*
 * Test-fixture steps that drive one sealing task end to end through the real hub and windows, then
 * read back what it left behind. SetUp hands the fixture's service to the hub and starts capturing
 * the log. start runs the task start away from the GUI thread. The expect_ helpers queue dialog
 * answers for the operator, while stand_by and close_on_stray_paper install 20 ms polling timers.
 * The inspectors then parse the captured log, the recorded back-end calls, the simulated machine's
 * memory and the files on disk. TearDown waits for the hub's actions to go idle before detaching
 * the service.
 */
#include "workflow_rig.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>


#include <QComboBox>
#include <QTimer>

#include "app/error_category.h"
#include "app/paths.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "service/task_start.h"

namespace kelo::test {

using namespace std::chrono_literals;

void workflow_rig::SetUp()
{
    machine_ops_rig::SetUp();
    // A fatal failure in the base setup can leave no usable hub, so nothing more is attached.
    if (HasFatalFailure()) return;
    hub->set_seal_service(service);
    log = std::make_unique<log_capture>();
}

void workflow_rig::TearDown()
{
    if (hub) {
        // A calibration job may still be closing: let it end, then take the
        // service from the windows, so that it goes with the test's own
        // reference while the hub is whole.
        process_events_until([&] { return !hub->actions().busy(); }, 60s);
        hub->set_seal_service(nullptr);
    }
    log.reset();
    machine_ops_rig::TearDown();
}

task_record workflow_rig::sealing_task(int first, int second, const std::string& id)
{
    task_record t;
    t.taskID = id;
    t.UserID = "U1";
    t.merchantNo = "M1";
    t.scmid = rig_machine_id;
    t.scmKey = "0123456789ABCDEF";
    t.mode = 0;
    t.taskState = 4;
    t.firstSealPos = rig_slot_inked;
    t.firstSealNum = first;
    t.secondSealPos = 1;
    t.secondSealNum = second;
    return t;
}

std::error_code workflow_rig::start(const task_record& t)
{
    return off_gui([&]() -> std::error_code {
        // When the life gate does not report idle, the busy error is returned and no task is
        // stored; otherwise the callback copies `t` into the record the start step supplies and
        // reports success.
        if (service->life().wait_idle() != 0) return seal_errc::error_system_busy;
        return service->start().start_new_task([&t](task_record& rec) {
            rec = t;
            return std::error_code();
        });
    });
}

bool workflow_rig::process_ended()
{
    // Both the state and the snapshot's started flag must read 0; after 60 s without that, the
    // result is false.
    return process_events_until(
        [&] { return service->life().state() == 0 && service->life().snapshot().process_started == 0; }, 60s);
}

void workflow_rig::expect_paper(const char* prompt)
{
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(prompt), QString(), [this](QDialog&) {
                    // The callback runs when the matching dialog is handled, and sets bit 0x20 in
                    // the simulated machine's status byte.
                    machine->modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
                }});
}

void workflow_rig::expect_answer(const char* text, const char* button)
{
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(text), QString::fromUtf8(button)});
}

std::shared_ptr<int> workflow_rig::stand_by(const char* text, const char* button, std::function<bool()> watching)
{
    auto answered = std::make_shared<int>(0);
    // Parented to the hub, the timer is destroyed with it; it keeps firing every 20 ms for the
    // rest of the test.
    auto* timer = new QTimer(hub.get());
    QObject::connect(timer, &QTimer::timeout,
                     [answered, watching = std::move(watching), wanted = QString::fromUtf8(text),
                      press = QString::fromUtf8(button)] {
                         // While `watching` is false a tick does nothing, but the timer keeps
                         // running.
                         if (!watching()) return;
                         for (QDialog* d : operator_helper::visible_dialogs()) {
                             if (!operator_helper::describe(*d).text.contains(wanted)) continue;
                             ++*answered;
                             operator_helper::press(*d, press);
                         }
                     });
    timer->start(20);
    return answered;
}

std::shared_ptr<int> workflow_rig::close_on_stray_paper(int expected, const char* prompt)
{
    auto stray = std::make_shared<int>(0);
    auto* timer = new QTimer(hub.get());
    QObject::connect(timer, &QTimer::timeout, [this, timer, stray, expected, wanted = QString::fromUtf8(prompt)] {
        // The test let go of the count: the watch ends.
        if (stray.use_count() == 1) {
            timer->deleteLater();
            return;
        }
        // For example, with `expected` 1 and 3 prompts seen, beyond is 2: if the count already
        // holds 2, nothing happens; otherwise the count becomes 2 and the hub starts closing. Each
        // new stray prompt therefore triggers one more close.
        const int beyond = op->count_seen(wanted) - expected;
        if (beyond <= *stray) return;
        *stray = beyond;
        hub->begin_closing();
    });
    timer->start(20);
    return stray;
}

bool workflow_rig::request_pending()
{
    return process_events_until([&] { return ctrl().pending_request() != nullptr; }, 30s);
}

seal_position workflow_rig::place_stamp(const QPointF& at, const char* angle)
{
    // With no request within 30 s, the failure is recorded and a default position is returned.
    if (!request_pending()) {
        ADD_FAILURE() << "no position request";
        return {};
    }
    ctrl().angle_box()->setCurrentText(QString::fromUtf8(angle));
    operator_helper::place_markers(*ctrl().view(), {at});
    // The positions are read before the commit; the empty check below keeps front() off an empty
    // vector when the size expectation failed.
    const std::vector<seal_position> placed = ctrl().scene()->picked_positions();
    EXPECT_EQ(placed.size(), 1u);
    operator_helper::commit(*ctrl().view(), at);
    process_events_until([&] { return ctrl().pending_request() == nullptr; }, 30s);
    return placed.empty() ? seal_position{} : placed.front();
}

bool workflow_rig::last_stamp_valid()
{
    // These answers are queued before place_stamp, because its commit is what shows the boxes.
    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("本次用印机使用完成，系统将退出！");
    place_stamp(QPointF(110, 95));
    // The wait runs first so it is never skipped: with operator_done first, && would cut it short
    // on a false result.
    const bool ended = process_ended();
    return operator_done() && ended;
}

std::vector<int> workflow_rig::state_trace() const
{
    std::vector<int> states;
    const std::string mark = "seal process state ";
    for (const std::string& line : log->lines()) {
        const auto at = line.find(mark);
        // For example, "… seal process state 5" yields 5; stoi stops at the first non-digit and
        // throws when no number follows the mark.
        if (at != std::string::npos) states.push_back(std::stoi(line.substr(at + mark.size())));
    }
    return states;
}

std::vector<std::string> workflow_rig::operations() const
{
    std::vector<std::string> out;
    for (const backend_call& c : backend_calls()) out.push_back(c.operation);
    return out;
}

std::vector<backend_call> workflow_rig::calls_of(const std::string& operation) const
{
    std::vector<backend_call> out;
    for (const backend_call& c : backend_calls())
        if (c.operation == operation) out.push_back(c);
    return out;
}

std::string workflow_rig::machine_record_text() const
{
    const auto copy = machine->memory(2528, 64);
    const char* bytes = reinterpret_cast<const char*>(copy.data());
    // The text ends at the first zero byte, or spans all 64 bytes when there is none.
    return std::string(bytes, strnlen(bytes, copy.size()));
}

std::vector<std::string> workflow_rig::uploads() const
{
    std::vector<std::string> out;
    for (const backend_call& c : backend_calls()) {
        if (c.operation != "addImgInfo") continue;
        // An upload with imgTpye 3 is named "front"; otherwise it takes its first file name, or ""
        // when there are no files. A missing isValid prints -1.
        const bool front = c.body.value("imgTpye", 0) == 3;
        const std::string name = front ? std::string("front") : c.files.empty() ? std::string() : c.files[0];
        out.push_back(name + ":" + std::to_string(c.body.value("isValid", -1)));
    }
    return out;
}

int workflow_rig::image_files()
{
    std::error_code ec;
    int n = 0;
    // When the folder cannot be opened, ec is set and the count stays 0; an error partway through
    // stops the count without throwing.
    for (auto it = std::filesystem::directory_iterator(image_dir(), ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

std::string workflow_rig::record_file_text()
{
    std::ifstream in(beside_executable(std::to_string(rig_machine_id) + "_info.dat"), std::ios::binary);
    // A missing file leaves the stream failed, so the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelo::test
