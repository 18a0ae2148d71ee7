// The bounded queue. The lock is held only to store or take one slot; the
// consumer waits on `not_empty` holding the lock exactly once (a recursive
// mutex held twice would stay locked through the wait).
#include <cstdlib>

#include "bus/evt_queue.h"

namespace {

class QueueLock {
public:
    explicit QueueLock(evt_engine *engine) : lock_(&engine->lock) { EnterCriticalSection(lock_); }
    ~QueueLock() { LeaveCriticalSection(lock_); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

private:
    CRITICAL_SECTION *lock_;
};

// The slot after `slot` in the ring (no division: this runs per message).
uint64_t next_slot(const evt_engine *engine, uint64_t slot) { return slot + 1 == engine->capacity ? 0 : slot + 1; }

// Takes the oldest payload; the lock is held and the queue is not empty.
evt_message_payload *take_head(evt_engine *engine) {
    evt_message_payload *payload = engine->slots[engine->head];
    engine->slots[engine->head] = nullptr;
    engine->head = next_slot(engine, engine->head);
    __atomic_store_n(&engine->count, engine->count - 1, __ATOMIC_RELEASE); // also read without the lock
    return payload;
}

enum class CountDrop { no, yes };

int push(evt_engine *engine, evt_message_payload *payload, CountDrop count_drop) {
    if (engine == nullptr || payload == nullptr) return EVT_QUEUE_ERR_ARGUMENT;
    QueueLock hold(engine);
    if (engine->count == engine->capacity) {
        if (count_drop == CountDrop::yes) __atomic_store_n(&engine->dropped, engine->dropped + 1, __ATOMIC_RELAXED);
        return EVT_QUEUE_ERR_FULL;
    }
    engine->slots[engine->tail] = payload;
    __atomic_store_n(&engine->count, engine->count + 1, __ATOMIC_RELEASE); // also read without the lock
    engine->tail = next_slot(engine, engine->tail);
    pthread_cond_signal(&engine->not_empty);
    return EVT_QUEUE_OK;
}

} // namespace

extern "C" {

int c_evt_engine_init(evt_engine *engine, uint64_t capacity) {
    if (engine == nullptr || capacity == 0 || capacity > EVT_QUEUE_MAX_CAPACITY) return EVT_QUEUE_ERR_ARGUMENT;
    auto **slots = static_cast<evt_message_payload **>(std::calloc(capacity, sizeof(evt_message_payload *)));
    if (slots == nullptr) return EVT_QUEUE_ERR_NO_MEMORY;
    *engine = evt_engine{};
    engine->capacity = capacity;
    engine->slots = slots;
    InitializeCriticalSection(&engine->lock);
    pthread_cond_init(&engine->not_empty, nullptr);
    return EVT_QUEUE_OK;
}

void c_evt_engine_destroy(evt_engine *engine) {
    if (engine == nullptr || engine->slots == nullptr) return;
    std::free(engine->slots);
    engine->slots = nullptr;
    engine->capacity = engine->count = engine->head = engine->tail = 0;
    pthread_cond_destroy(&engine->not_empty);
    DeleteCriticalSection(&engine->lock);
}

int c_evt_engine_push(evt_engine *engine, evt_message_payload *payload) {
    return push(engine, payload, CountDrop::yes);
}

int c_evt_engine_try_push(evt_engine *engine, evt_message_payload *payload) {
    return push(engine, payload, CountDrop::no);
}

evt_message_payload *c_evt_engine_pop(evt_engine *engine) {
    if (engine == nullptr) return nullptr;
    // An empty queue is seen without the lock: a drain ends with this look,
    // and a message stored meanwhile by another thread is simply the next
    // pop's (it could as well have come a moment later).
    if (__atomic_load_n(&engine->count, __ATOMIC_ACQUIRE) == 0) return nullptr;
    QueueLock hold(engine);
    return engine->count != 0 ? take_head(engine) : nullptr;
}

evt_message_payload *c_evt_engine_wait_pop(evt_engine *engine) {
    if (engine == nullptr) return nullptr;
    QueueLock hold(engine);
    while (engine->stop_requested == 0 && engine->count == 0) {
        pthread_cond_wait(&engine->not_empty, &engine->lock.mutex);
    }
    if (engine->stop_requested != 0) return nullptr;
    return take_head(engine);
}

uint64_t c_evt_engine_pending(evt_engine *engine) {
    if (engine == nullptr) return 0;
    QueueLock hold(engine);
    return engine->count;
}

uint64_t c_evt_engine_dropped(evt_engine *engine) {
    if (engine == nullptr) return 0;
    QueueLock hold(engine);
    return engine->dropped;
}

void c_evt_engine_request_stop(evt_engine *engine) {
    if (engine == nullptr) return;
    QueueLock hold(engine);
    engine->stop_requested = 1;
    pthread_cond_broadcast(&engine->not_empty);
}

void c_evt_engine_clear_stop(evt_engine *engine) {
    if (engine == nullptr) return;
    QueueLock hold(engine);
    engine->stop_requested = 0;
}

void c_evt_engine_fork_prepare(evt_engine *engine) {
    if (engine != nullptr && engine->slots != nullptr) EnterCriticalSection(&engine->lock);
}

void c_evt_engine_fork_parent(evt_engine *engine) {
    if (engine != nullptr && engine->slots != nullptr) LeaveCriticalSection(&engine->lock);
}

void c_evt_engine_fork_child(evt_engine *engine) {
    if (engine == nullptr || engine->slots == nullptr) return;
    // Held here by the forking thread under its parent's thread id, which a
    // recursive lock checks on leaving: a fresh lock is the one way out.
    InitializeCriticalSection(&engine->lock);
    pthread_cond_init(&engine->not_empty, nullptr);
    engine->stop_requested = 0;
}

} // extern "C"
