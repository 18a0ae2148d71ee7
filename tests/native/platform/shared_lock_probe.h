// A check, with forked children, that a lock in memory shared with them
// survives a process that died while holding it.
#pragma once

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/critical_section.h"

namespace child_process {

// The first child enters `lock` twice and ends with _exit without leaving it.
// A second child must then take it (the dead owner's hold recovered), enter
// it once more and leave it as often; a third child must find it free.
// `lock` must lie in memory the children share with the caller.
inline ::testing::AssertionResult recovers_after_owner_died(CRITICAL_SECTION *lock) {
    const std::optional<int> owner = run([lock] {
        EnterCriticalSection(lock);
        EnterCriticalSection(lock);
        return 0; // dies holding it
    });
    if (owner != 0) return ::testing::AssertionFailure() << "the owner did not take the lock";
    const std::optional<int> heir = run([lock] {
        EnterCriticalSection(lock);
        EnterCriticalSection(lock);
        LeaveCriticalSection(lock);
        LeaveCriticalSection(lock);
        return 0;
    });
    if (heir != 0) return ::testing::AssertionFailure() << "no process could take the lock after its owner died";
    const std::optional<int> next = run([lock] {
        EnterCriticalSection(lock);
        LeaveCriticalSection(lock);
        return 0;
    });
    if (next != 0) return ::testing::AssertionFailure() << "the recovered lock was not left free";
    return ::testing::AssertionSuccess();
}

} // namespace child_process
