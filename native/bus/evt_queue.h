// Operating an engine's message queue (the record is in evt_bus.h).
//
//     evt_engine engine;
//     c_evt_engine_init(&engine, 1024);
//     c_evt_engine_push(&engine, payload);                   // any thread; never waits
//     evt_message_payload *next = c_evt_engine_wait_pop(&engine); // consumer; null once stopped
//     uint64_t lost = c_evt_engine_dropped(&engine);          // what full pushes dropped so far
//     c_evt_engine_destroy(&engine);
#pragma once

#include "bus/evt_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVT_QUEUE_OK 0
#define EVT_QUEUE_ERR_ARGUMENT (-1)
#define EVT_QUEUE_ERR_FULL (-6)
#define EVT_QUEUE_ERR_NO_MEMORY (-7)

// The largest capacity whose slot array has a size in bytes that the C
// library can be asked for at all.
#define EVT_QUEUE_MAX_CAPACITY ((uint64_t)(PTRDIFF_MAX / sizeof(evt_message_payload *)))

// Initialises every field: an empty queue of `capacity` slots (1 to
// EVT_QUEUE_MAX_CAPACITY; EVT_QUEUE_ERR_ARGUMENT otherwise).
int c_evt_engine_init(evt_engine *engine, uint64_t capacity);
// Releases the slot array, the lock and the condition variable. Payloads
// still queued are not looked at: pop and release them first.
void c_evt_engine_destroy(evt_engine *engine);

// Queues a payload for a producer that drops what a full queue refuses:
// EVT_QUEUE_ERR_FULL (the payload stays the caller's, to release) when the
// queue is full, and the loss is counted in `dropped`. Never waits for room.
int c_evt_engine_push(evt_engine *engine, evt_message_payload *payload);
// The same for a producer that hands a refusal back to its own caller
// instead of losing the message: a full queue is not counted as a drop.
int c_evt_engine_try_push(evt_engine *engine, evt_message_payload *payload);
// The oldest payload, or null when the queue is empty (seen without taking
// the lock). Never waits.
evt_message_payload *c_evt_engine_pop(evt_engine *engine);
// Waits for a payload and returns it; returns null once a stop is requested
// (messages still queued stay queued).
evt_message_payload *c_evt_engine_wait_pop(evt_engine *engine);

// Messages queued now, and messages dropped since the queue was made (each
// read under the lock; 0 for a null engine).
uint64_t c_evt_engine_pending(evt_engine *engine);
uint64_t c_evt_engine_dropped(evt_engine *engine);

// Makes waiting consumers return null, now and until the request is cleared.
void c_evt_engine_request_stop(evt_engine *engine);
void c_evt_engine_clear_stop(evt_engine *engine);

// Crossing fork(). The child is a copy of the process with only the thread
// that forked: a consumer waiting on the queue is not in it, yet its marks
// are on the condition variable (destroying it there would wait for that
// waiter for ever, and a signal could go to it), and a lock its thread held
// would stay held. Around a fork, for each queue that another thread may be
// using:
//
//     c_evt_engine_fork_prepare(&engine);   // in the forking thread, before fork()
//     pid_t pid = fork();
//     if (pid == 0) c_evt_engine_fork_child(&engine); else c_evt_engine_fork_parent(&engine);
//
// The prepare step takes the lock, so that no slot or count is half written
// when the process is copied (a consumer waiting on the condition does not
// hold it); the parent step leaves it. The child step makes the lock and the
// condition variable afresh instead of leaving or destroying them, and
// clears a stop request, which was meant for consumers the child does not
// have: queued payloads, positions and `dropped` stay as they were. It only
// writes the record (no allocation, no wait), as code that runs in the
// child of a threaded process before it goes on must.
void c_evt_engine_fork_prepare(evt_engine *engine);
void c_evt_engine_fork_parent(evt_engine *engine);
void c_evt_engine_fork_child(evt_engine *engine);

#ifdef __cplusplus
}
#endif
