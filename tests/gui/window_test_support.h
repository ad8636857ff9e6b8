#pragma once
// The two main windows under test: the hub that holds them, a seal service
// without a machine behind both, and position requests made from a thread
// of their own, as the sealing process and the calibration make them.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <QAction>
#include <QList>
#include <QString>
#include <QWidget>

#include "gui/main_widget.h"
#include "gui_test_support.h"
#include "service/seal_process_context.h"
#include "service/seal_service.h"

namespace kelo::test {

// One position request waiting on a thread of its own.
class position_request {
public:
    explicit position_request(gui::MainWidget& hub, int point_count = 1, int seal_kind = 1);
    ~position_request();

    seal_process_context ctx;
    // The answer once given; nothing while it waits.
    bool answered() const;
    int result();

private:
    std::future<int> result_;
    std::thread asker_;
};

class window_fixture : public gui_fixture {
protected:
    window_fixture();
    ~window_fixture() override;

    // Shows the window of `mode` as a task start does.
    void show_window(int mode);
    // Makes the request and waits until `window` holds it; with a picture
    // first (as every workflow sends one).
    std::unique_ptr<position_request> request_on(QWidget& window, int point_count = 1, int seal_kind = 1);

    // The window's action with this text (mnemonics ignored); the first one.
    static QAction* action(QWidget& window, const QString& text);
    // Triggers it from the event loop, so that its boxes do not block the
    // test.
    static void trigger_later(QAction* action);
    // Lets the operator answer everything scripted and checks the script.
    void expect_answered();

    std::unique_ptr<gui::MainWidget> hub;
    std::shared_ptr<seal_service> service;
};

}  // namespace kelo::test
