// Which thread is running: a number for the calling thread, read without a
// lookup of thread-local storage, unique among the threads that run (the
// number of a thread that ended may come round again). Never 0 or ~0.
#pragma once

#include <pthread.h>
#include <stdint.h>

static inline uint64_t platform_thread_id(void) { return (uint64_t)pthread_self(); }
