#include "platform/critical_section.h"

#include <cerrno>

namespace {

enum class Reach { this_process, shared };

void initialize(CRITICAL_SECTION *cs, Reach reach) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (reach == Reach::shared) {
        // Wake-ups must reach waiters in other processes, and the lock must
        // be recoverable when its owner dies (a killed process never leaves).
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    }
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

} // namespace

extern "C" {

void InitializeCriticalSection(CRITICAL_SECTION *cs) { initialize(cs, Reach::this_process); }

void InitializeSharedCriticalSection(CRITICAL_SECTION *cs) { initialize(cs, Reach::shared); }

void EnterCriticalSection(CRITICAL_SECTION *cs) {
    // Only a shared lock reports an owner that died while holding it; the
    // caller then holds it once. Marking it consistent keeps it usable after
    // this caller leaves: left as it is, nobody could ever take it again and
    // every process sharing the page would stop. What the dead owner was
    // updating may be half done; going on is preferred to stopping them all.
    if (pthread_mutex_lock(&cs->mutex) == EOWNERDEAD) pthread_mutex_consistent(&cs->mutex);
}

void LeaveCriticalSection(CRITICAL_SECTION *cs) { pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION *cs) { pthread_mutex_destroy(&cs->mutex); }

} // extern "C"
