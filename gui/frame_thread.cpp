#include "gui/frame_thread.h"

#include <algorithm>

namespace kelo::gui {

frame_thread::~frame_thread()
{
    stop();
}

void frame_thread::start(std::function<void()> body)
{
    stop();
    running_.store(1);  // sequentially consistent: a full fence
    thread_ = std::make_shared<std::thread>(std::move(body));
}

void frame_thread::stop()
{
    if (!thread_) return;
    running_.store(0);
    thread_->join();
    thread_.reset();
}

bool frame_thread::pause(std::chrono::milliseconds period) const
{
    // Short steps, so that a stop does not wait out the whole period.
    constexpr std::chrono::milliseconds step{20};
    const auto until = std::chrono::steady_clock::now() + period;
    while (running()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, until - now));
    }
    return false;
}

}  // namespace kelo::gui
