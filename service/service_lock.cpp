// The service mutex held without waiting on the GUI thread.
#include "service/service_lock.h"

#include "service/operator_interface.h"

namespace kelo {

service_lock::service_lock(std::mutex& mutex, std::atomic<std::thread::id>& holder, bool may_wait)
    : mutex_(mutex), holder_(holder)
{
    const std::thread::id self = std::this_thread::get_id();
    if (holder_.load() == self) return;
    if (may_wait) {
        mutex_.lock();
    } else if (!mutex_.try_lock()) {
        return;
    }
    holder_.store(self);
    owns_ = true;
}

service_lock::~service_lock()
{
    if (!owns_) return;
    holder_.store(std::thread::id());
    mutex_.unlock();
}

service_lock service_guard::hold()
{
    // The operator's thread never waits here: the GUI thread runs every box
    // and must not wait for a thread that may be waiting for one, and the
    // action thread's window would wait as long (busy is answered instead).
    return service_lock(service_mutex, service_holder, !on_operator_thread());
}

bool service_guard::on_operator_thread() const
{
    return hub.on_operator_thread();
}

}  // namespace kelo
