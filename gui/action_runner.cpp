#include "gui/action_runner.h"

#include <QAction>
#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "gui/window_actions.h"

namespace kelo::gui {

struct action_runner::running_action {
    // The action that started it, while the run disabled it.
    QPointer<QAction> disabled;
};

action_runner::action_runner(std::function<bool()> abandoned) : abandoned_(std::move(abandoned))
{
    worker_ = std::thread([this] { loop(); });
    worker_id_.store(worker_.get_id());
}

action_runner::~action_runner()
{
    stop();
}

bool action_runner::start(QWidget& window, QObject* trigger, std::function<void()> work, std::function<void()> done)
{
    bool refused = running_ != nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused = refused || stopping_;
    }
    if (refused) {
        warn_busy(&window);
        return false;
    }

    running_ = std::make_unique<running_action>();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One action in the menu and on the tool bar alike.
    auto* action = qobject_cast<QAction*>(trigger);
    if (action != nullptr && action->isEnabled()) {
        action->setEnabled(false);
        running_->disabled = action;
    }

    // The window outlives the worker (the hub stops the runner first), and
    // a result posted to a window that has gone is dropped with its queue.
    QWidget* receiver = &window;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = [this, receiver, work = std::move(work), done = std::move(done)] {
            work();
            QMetaObject::invokeMethod(
                receiver, [this, done] { hand_back(done); }, Qt::QueuedConnection);
        };
    }
    wake_.notify_one();
    return true;
}

void action_runner::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
        if (stopping_) return;
        std::function<void()> step = std::move(*next_);
        next_.reset();
        lock.unlock();
        step();
        step = nullptr;
        lock.lock();
    }
}

void action_runner::hand_back(const std::function<void()>& done)
{
    // Ended by stop already.
    if (!running_) return;
    end_running();
    if (abandoned_ && abandoned_()) return;
    done();
}

void action_runner::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        next_.reset();
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    // A result still on its way is dropped by hand_back.
    if (running_) end_running();
}

void action_runner::end_running()
{
    const std::unique_ptr<running_action> ended = std::move(running_);
    QApplication::restoreOverrideCursor();
    if (ended->disabled) ended->disabled->setEnabled(true);
}

}  // namespace kelo::gui
