#pragma once
// The window actions' thread: the part of a window's action that talks to
// the machine or the back-end runs here, never on the GUI thread, so that a
// window answers the operator while the machine or the back-end is
// slow or silent. The maintenance jobs (calibration, accuracy test) and the
// camera settings run here too, as one step each, and may ask the operator
// meanwhile through the hub. The action's result comes back to the GUI
// thread, where the window shows its box.
//
// One action at a time for both windows: while one runs, its window shows
// the wait cursor and the menu entries and buttons that started it are
// disabled; a second action meanwhile gets the busy warning. An action of
// several steps (a dialog between two machine steps) runs each step through
// here on its own.
//
// Threads: the hub owns the runner. The constructor starts `worker_`; stop
// (the hub's end of its background jobs, and the destructor) joins it,
// dropping a step not yet begun and waiting for the one under way, whose
// operator boxes and position requests the hub's closing mode answers and
// whose machine exchanges the program's stop cuts short (machine_link.h). run, busy and each step's
// hand-back run on the GUI thread; the work runs on `worker_`, and its
// result is posted to the window's event queue. A result handed back once
// `abandoned_` holds (the hub closing) is dropped. `mutex_` guards `next_`
// and `stopping_`. `worker_` is the operator's thread as much as the GUI
// thread is (on_worker): it never waits for the service lock.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class QAction;
class QObject;
class QWidget;

namespace kelo::gui {

class action_runner {
public:
    explicit action_runner(std::function<bool()> abandoned);
    ~action_runner();
    action_runner(const action_runner&) = delete;
    action_runner& operator=(const action_runner&) = delete;

    // Runs `work` on the worker, then `done` with its result on the GUI
    // thread; `window` shows the wait cursor meanwhile and, when `trigger`
    // is an action, it is disabled (in the menu and on the tool bar, which
    // share it). While another action runs (or after stop): the busy warning
    // on `window`, nothing run, false. GUI thread.
    template <class Work, class Done>
    bool run(QWidget& window, QObject* trigger, Work work, Done done)
    {
        auto result = std::make_shared<std::optional<decltype(work())>>();
        return start(
            window, trigger, [work = std::move(work), result] { result->emplace(work()); },
            [done = std::move(done), result] { done(std::move(**result)); });
    }

    // Whether an action runs: from run until its result has been handed
    // back. GUI thread.
    bool busy() const { return running_ != nullptr; }
    // Whether the calling thread is the worker.
    bool on_worker() const { return std::this_thread::get_id() == worker_id_.load(); }
    // Drops a step not yet begun, waits for the one under way and joins the
    // worker; later runs are refused. GUI thread.
    void stop();

private:
    struct running_action;

    bool start(QWidget& window, QObject* trigger, std::function<void()> work, std::function<void()> done);
    void loop();
    // GUI thread: the window as it was, then `done` unless abandoned.
    void hand_back(const std::function<void()>& done);
    // The cursor and the disabled actions back as they were. GUI thread.
    void end_running();

    std::function<bool()> abandoned_;
    std::unique_ptr<running_action> running_;  // GUI thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::function<void()>> next_;
    bool stopping_ = false;
    std::thread worker_;
    std::atomic<std::thread::id> worker_id_;
};

}  // namespace kelo::gui
