// A re-entrant lock stored inside shared records (allocator records, string
// maps, the bus queue). It keeps the role and size of the lock those records
// were laid out with: 40 bytes, exactly one pthread_mutex_t, so record layouts
// and sizes do not move.
//
// Two kinds share the one layout:
//   - InitializeCriticalSection: a lock of this process only (heap allocators,
//     the bus queue);
//   - InitializeSharedCriticalSection: a lock that lives in memory shared
//     between processes (a string map or an allocator context in shared
//     pages). It wakes waiters in every process, and a process that dies while
//     holding it does not shut the others out: the next one to enter takes it
//     over and goes on.
// Both are recursive, and the same Enter/Leave/Delete calls serve both.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRITICAL_SECTION {
    pthread_mutex_t mutex; // recursive: the owning thread may enter again
} CRITICAL_SECTION;

#ifdef __cplusplus
static_assert(sizeof(CRITICAL_SECTION) == sizeof(pthread_mutex_t), "the lock is exactly one mutex");
static_assert(sizeof(CRITICAL_SECTION) == 40, "record layouts assume a 40-byte lock");
#else
_Static_assert(sizeof(CRITICAL_SECTION) == sizeof(pthread_mutex_t), "the lock is exactly one mutex");
_Static_assert(sizeof(CRITICAL_SECTION) == 40, "record layouts assume a 40-byte lock");
#endif

void InitializeCriticalSection(CRITICAL_SECTION *cs);
void InitializeSharedCriticalSection(CRITICAL_SECTION *cs);
void EnterCriticalSection(CRITICAL_SECTION *cs);
void LeaveCriticalSection(CRITICAL_SECTION *cs);
void DeleteCriticalSection(CRITICAL_SECTION *cs);

#ifdef __cplusplus
}
#endif
