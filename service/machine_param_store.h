#pragma once
// The service's one copy of the machine parameter block, with the lock that
// guards it.
//
// Threads: the worker reads it for each stamp, the operator's thread changes
// it from the maintenance window, a server thread replaces it when a task
// reloads the machine, and the hub's action thread changes it in a
// calibration. Each takes the lock for a moment, to copy or to change, and
// takes no other lock while holding it: never across a machine exchange or
// an operator box. A reader that needs several values together (a slot
// record and the conversion table for one stamp) takes one copy.
#include <mutex>
#include <utility>

#include "service/machine_param.h"

namespace kelo {

class machine_param_store {
public:
    explicit machine_param_store(const machine_param_block& start) : block_(start) {}
    machine_param_store(const machine_param_store&) = delete;
    machine_param_store& operator=(const machine_param_store&) = delete;

    machine_param_block copy() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return block_;
    }
    seal_slot_record slot(int n) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return block_.slot(n);
    }
    crop_margins margins() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return block_.margins();
    }
    coord_conv_entry conv_entry(int index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return block_.conv_entry(index);
    }
    // Runs `change` on the block under the lock; it only edits the block.
    template <class Change>
    void change(Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::forward<Change>(change)(block_);
    }

private:
    mutable std::mutex mutex_;
    machine_param_block block_;
};

}  // namespace kelo
