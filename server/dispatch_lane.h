#pragma once
// Which dispatches may wait for the seal service's lock. That lock can be
// held for as long as an operator leaves a box open, and the dispatches
// waiting for it must not take every dispatch thread: "SealGetState" and
// "SealGetVersion" are answered whatever waits.

namespace kelo {

enum class dispatch_lane {
    quick,    // never waits for the service's lock
    service,  // may wait for it; never given the last dispatch thread
};

}  // namespace kelo
