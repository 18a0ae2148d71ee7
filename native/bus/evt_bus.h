// The event bus's shared records: the engine's message queue, hooks with
// their handler entries, and the 64-byte message payload. The bus package
// makes and consumes them; the back-test simulator produces into the same
// queue and hangs its own handler entries on hooks, so these layouts are a
// shared format and never move.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/critical_section.h"
#include "topics/topic_records.h"

#ifdef __cplusplus
extern "C" {
#define EVT_BUS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define EVT_BUS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

struct _object; // the interpreter's object type (PyObject), used only by pointer

typedef struct evt_message_payload evt_message_payload;
typedef struct evt_pypayload evt_pypayload;
typedef struct evt_hook_handler evt_hook_handler;
typedef struct evt_hook evt_hook;
typedef struct evt_engine evt_engine;

typedef void (*evt_payload_free_fn)(evt_message_payload *payload);
typedef void (*evt_handler_fn)(evt_message_payload *payload, void *user);

// ---- Message payload: one 64-byte buffer, this block then the Python block ----

struct evt_message_payload {
    evt_pypayload *args;      // the Python block right after this one
    const evt_topic *topic;   // the message topic's record
    uint64_t reserved;        // 0
    evt_payload_free_fn free; // called once the message was dispatched (interpreter lock held)
};

// Each field holds one reference.
struct evt_pypayload {
    struct _object *topic;        // the Topic object
    struct _object *args;         // the empty tuple
    struct _object *kwargs;       // the message's keywords (a dict)
    struct _object *topic_kwargs; // a copy of kwargs with "topic" set to the Topic unless present
};

typedef struct evt_pymessage {
    evt_message_payload message;
    evt_pypayload python;
} evt_pymessage;

EVT_BUS_STATIC_ASSERT(sizeof(evt_message_payload) == 32, "evt_message_payload is four words");
EVT_BUS_STATIC_ASSERT(offsetof(evt_message_payload, args) == 0, "evt_message_payload.args");
EVT_BUS_STATIC_ASSERT(offsetof(evt_message_payload, topic) == 8, "evt_message_payload.topic");
EVT_BUS_STATIC_ASSERT(offsetof(evt_message_payload, free) == 24, "evt_message_payload.free");
EVT_BUS_STATIC_ASSERT(sizeof(evt_pymessage) == 64, "a message payload is 64 bytes");
EVT_BUS_STATIC_ASSERT(offsetof(evt_pymessage, python.topic) == 32, "evt_pypayload.topic at 32");
EVT_BUS_STATIC_ASSERT(offsetof(evt_pymessage, python.args) == 40, "evt_pypayload.args at 40");
EVT_BUS_STATIC_ASSERT(offsetof(evt_pymessage, python.kwargs) == 48, "evt_pypayload.kwargs at 48");
EVT_BUS_STATIC_ASSERT(offsetof(evt_pymessage, python.topic_kwargs) == 56, "evt_pypayload.topic_kwargs at 56");

// ---- Hooks ----

// Handler kinds.
#define EVT_HANDLER_PYTHON 1 // `user` is a Python callable (one reference), `fn` null
#define EVT_HANDLER_C 12     // fn(payload, user), called with the interpreter lock held

struct evt_hook_handler {
    int32_t kind;
    evt_handler_fn fn;
    void *user;
};

// The handler array comes from malloc/realloc and is released with free():
// whoever appends or removes entries may grow or shrink it.
struct evt_hook {
    uint64_t reserved;
    evt_hook_handler *handlers;
    uint64_t n_handlers;
};

EVT_BUS_STATIC_ASSERT(sizeof(evt_hook_handler) == 24, "evt_hook_handler is three words");
EVT_BUS_STATIC_ASSERT(offsetof(evt_hook_handler, fn) == 8, "evt_hook_handler.fn");
EVT_BUS_STATIC_ASSERT(offsetof(evt_hook_handler, user) == 16, "evt_hook_handler.user");
EVT_BUS_STATIC_ASSERT(sizeof(evt_hook) == 24, "evt_hook is three words");
EVT_BUS_STATIC_ASSERT(offsetof(evt_hook, handlers) == 8, "evt_hook.handlers");
EVT_BUS_STATIC_ASSERT(offsetof(evt_hook, n_handlers) == 16, "evt_hook.n_handlers");

// ---- The engine's bounded message queue ----

// A producer takes `lock`, stores one payload at `tail` (refusing when
// `count` == `capacity`), advances `tail` and `count`, signals `not_empty`
// and leaves the lock; it never waits for room. The consumer reads from
// `head`. Messages refused by a full queue and lost by their producer are
// counted in `dropped` under the same lock, so that the engine can report
// them: the producer may be in C code that cannot log.
struct evt_engine {
    uint64_t capacity;
    uint64_t head;           // next slot to read
    uint64_t tail;           // next slot to write
    uint64_t count;          // messages queued
    uint64_t stop_requested; // tells a waiting consumer to return
    CRITICAL_SECTION lock;   // re-entrant
    pthread_cond_t not_empty;
    uint64_t dropped;        // messages a full queue refused and their producer dropped
    evt_message_payload **slots; // `capacity` payload pointers
};

EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, capacity) == 0, "evt_engine.capacity");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, head) == 8, "evt_engine read position");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, tail) == 16, "evt_engine.tail");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, count) == 24, "evt_engine.count");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, lock) == 40, "evt_engine.lock");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, not_empty) == 80, "evt_engine.not_empty");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, dropped) == 128, "evt_engine.dropped");
EVT_BUS_STATIC_ASSERT(offsetof(evt_engine, slots) == 136, "evt_engine.slots");
EVT_BUS_STATIC_ASSERT(sizeof(evt_engine) == 144, "evt_engine is 144 bytes");

#ifdef __cplusplus
}
#endif

#undef EVT_BUS_STATIC_ASSERT
