/*
 * Runs each position request on its own thread, which sends a 1200×900 picture to the hub and then
 * starts the seal process on the request's context; the answer is read from the future of
 * `ctx.result`. The fixture builds the hub, binds a seal service to it and shows a window. It
 * waits until the window holds the request's context, and finds actions by their text with the
 * mnemonic ampersands dropped.
 */
#include "window_test_support.h"

#include <QTimer>

#include "gui/tal_ctrl_window.h"
#include "gui/tal_srv_window.h"

namespace kelo::test {

using namespace std::chrono_literals;

// The future is taken before the thread starts, so `answered()` can be polled at once; the thread
// keeps `this` and `hub` by reference, so both must outlive it.
position_request::position_request(gui::MainWidget& hub, int point_count, int seal_kind)
{
    ctx.point_count = point_count;
    ctx.seal_kind = seal_kind;
    ctx.width = 40;
    ctx.height = 40;
    result_ = ctx.result.get_future();
    asker_ = std::thread([this, &hub] {
        hub.view_img(jpeg_picture(1200, 900));
        hub.start_seal_process(&ctx);
    });
}

position_request::~position_request()
{
    // The destructor blocks until the asking thread has returned.
    if (asker_.joinable()) asker_.join();
}

bool position_request::answered() const
{
    // A zero wait only polls, so this never blocks the event loop the tests drive.
    return result_.wait_for(0s) == std::future_status::ready;
}

int position_request::result()
{
    // A `std::future` yields its value once, so this is meant for a single call per request.
    return result_.get();
}

window_fixture::window_fixture() : hub(std::make_unique<gui::MainWidget>())
{
    service = std::make_shared<seal_service>(*hub);
    hub->set_seal_service(service);
}

window_fixture::~window_fixture()
{
    // The service goes first, then the hub it was built on.
    service.reset();
    hub.reset();
}

void window_fixture::show_window(int mode)
{
    hub->main_window(mode);
    ASSERT_TRUE(process_events_until([&] { return hub->visible_window() != nullptr; }, 5s));
}

std::unique_ptr<position_request> window_fixture::request_on(QWidget& window, int point_count, int seal_kind)
{
    auto request = std::make_unique<position_request>(*hub, point_count, seal_kind);
    seal_process_context* ctx = &request->ctx;
    // Any window that is not the maintenance window is taken to be the sealing window.
    auto holds = [&] {
        if (auto* srv = qobject_cast<gui::TalSrvWindow*>(&window)) return srv->pending_request() == ctx;
        return static_cast<gui::TalCtrlWindow&>(window).pending_request() == ctx;
    };
    // The check is EXPECT, not ASSERT, so the request is still returned (and later joined) even on
    // a timeout.
    EXPECT_TRUE(process_events_until(holds, 10s));
    return request;
}

QAction* window_fixture::action(QWidget& window, const QString& text)
{
    QString wanted = text;
    // Ampersands are dropped on both sides, so "强制中断(&T)" and "强制中断(T)" match.
    wanted.remove(QLatin1Char('&'));
    for (QAction* a : window.findChildren<QAction*>()) {
        QString t = a->text();
        if (t.remove(QLatin1Char('&')) == wanted) return a;
    }
    // The missing action is reported, and the null result is ignored by `trigger_later`.
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

void window_fixture::trigger_later(QAction* action)
{
    if (action) QTimer::singleShot(0, action, &QAction::trigger);
}

void window_fixture::expect_answered()
{
    EXPECT_TRUE(op.wait_answered(10s));
    // All mismatches are joined one per line, so a single failure lists every divergence from the
    // script.
    EXPECT_TRUE(op.mismatches().isEmpty()) << op.mismatches().join('\n').toStdString();
}

}  // namespace kelo::test
