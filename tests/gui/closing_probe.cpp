// A program shaped like the real start-up, for the closing test: the hub on
// the main thread, other threads waiting on it, and a quit from outside (as
// the stop signal asks for it) while they wait. Prints what each waiting
// request was answered and ends; a hang is the failure.
//
// GUI_CLOSING_MODE=box     quit while a question box is open
// GUI_CLOSING_MODE=window  quit while only a window holds a request
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>


#include <QApplication>
#include <QTextCodec>
#include <QTimer>

#include "gui/main_widget.h"

int main()
{
    const char* mode = std::getenv("GUI_CLOSING_MODE");
    const bool with_box = mode != nullptr && std::strcmp(mode, "box") == 0;
    int qt_argc = 0;
    QApplication app(qt_argc, nullptr);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto hub = std::make_unique<kelo::gui::MainWidget>();
    hub->main_window(0);

    std::promise<int> question_answer;
    std::thread worker([&] {
        kelo::seal_process_context ctx;
        std::future<int> position = ctx.result.get_future();
        hub->start_seal_process(&ctx);
        const int position_answer = position.get();
        std::printf("position=%d\n", position_answer);
        // A request made after the loop ended is answered at once.
        std::printf("late_message=%d\n", hub->messagebox("late"));
        std::fflush(stdout);
    });
    std::thread server;
    if (with_box) {
        server = std::thread([&] { question_answer.set_value(hub->question_yesno("valid?")); });
        hub->actions().run(
            hub->ctrl_window(), nullptr,
            [&] {
                std::printf("job_message=%d\n", hub->messagebox("calibrated"));
                std::fflush(stdout);
                return 0;
            },
            [](int) {});
    }

    // Quit once everything waits, the way the stop signal asks for it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool window_waits = hub->ctrl_window().pending_request() != nullptr;
        const bool box_open = QApplication::activeModalWidget() != nullptr;
        if (window_waits && (box_open || !with_box)) {
            poll.stop();
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    });
    poll.start(20);
    const int rc = app.exec();

    worker.join();
    if (with_box) {
        server.join();
        std::printf("question=%d\n", question_answer.get_future().get());
    }
    hub.reset();
    std::printf("exit=%d\n", rc);
    return 0;
}
