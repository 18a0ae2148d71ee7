// A re-entrant lock stored inside shared records (allocator records, string
// maps, the bus queue). It keeps the role and size of the lock those records
// were laid out with: 40 bytes, so record layouts and sizes do not move.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CRITICAL_SECTION {
    pthread_mutex_t mutex; // recursive: the owning thread may enter again
} CRITICAL_SECTION;

#ifdef __cplusplus
static_assert(sizeof(CRITICAL_SECTION) == 40, "record layouts assume a 40-byte lock");
#else
_Static_assert(sizeof(CRITICAL_SECTION) == 40, "record layouts assume a 40-byte lock");
#endif

void InitializeCriticalSection(CRITICAL_SECTION *cs);
void EnterCriticalSection(CRITICAL_SECTION *cs);
void LeaveCriticalSection(CRITICAL_SECTION *cs);
void DeleteCriticalSection(CRITICAL_SECTION *cs);

#ifdef __cplusplus
}
#endif
