#pragma once
// Which dispatches may wait for the seal service's lock. That lock can be
// held for as long as an operator leaves a box open, and the dispatches
// waiting for it must not take every dispatch thread: "SealGetState" and
// "SealGetVersion" are answered whatever waits. Picture reads take time and
// memory of their own, and never the places of the service actions.

namespace kelo {

enum class dispatch_lane {
    // Never waits for the service's lock ("SealGetState" waits for the
    // sealing process first, with no thread held).
    no_service_lock,
    // May wait for it; never given the last dispatch thread.
    service_lock,
    // Reads pictures into a reply; one thread, a count of places of its own.
    pictures,
};

}  // namespace kelo
