// Scoped hold of a critical section that may be absent: a null lock means the
// caller keeps the back end to one thread and nothing is locked.
#pragma once

#include "platform/critical_section.h"

namespace velmora::alloc {

class OptionalLock {
public:
    explicit OptionalLock(CRITICAL_SECTION *lock) : lock_(lock) {
        if (lock_ != nullptr) EnterCriticalSection(lock_);
    }
    ~OptionalLock() { release(); }

    OptionalLock(const OptionalLock &) = delete;
    OptionalLock &operator=(const OptionalLock &) = delete;

    // Leaves the lock early (before zeroing a payload or calling hooks).
    void release() {
        if (lock_ != nullptr) LeaveCriticalSection(lock_);
        lock_ = nullptr;
    }

private:
    CRITICAL_SECTION *lock_;
};

} // namespace velmora::alloc
