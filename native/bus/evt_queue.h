// Operating an engine's message queue (the record is in evt_bus.h).
//
//     evt_engine engine;
//     c_evt_engine_init(&engine, 1024);
//     c_evt_engine_push(&engine, payload);                   // any thread
//     evt_message_payload *next = c_evt_engine_wait_pop(&engine); // consumer; null once stopped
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

// Initialises every field: an empty queue of `capacity` (>= 1) slots.
int c_evt_engine_init(evt_engine *engine, uint64_t capacity);
// Releases the slot array, the lock and the condition variable. Payloads
// still queued are not looked at: pop and release them first.
void c_evt_engine_destroy(evt_engine *engine);

// Queues a payload; EVT_QUEUE_ERR_FULL (the payload stays the caller's) when
// the queue is full. Never waits for room.
int c_evt_engine_push(evt_engine *engine, evt_message_payload *payload);
// The oldest payload, or null when the queue is empty. Never waits.
evt_message_payload *c_evt_engine_pop(evt_engine *engine);
// Waits for a payload and returns it; returns null once a stop is requested
// (messages still queued stay queued).
evt_message_payload *c_evt_engine_wait_pop(evt_engine *engine);

// Makes waiting consumers return null, now and until the request is cleared.
void c_evt_engine_request_stop(evt_engine *engine);
void c_evt_engine_clear_stop(evt_engine *engine);

#ifdef __cplusplus
}
#endif
