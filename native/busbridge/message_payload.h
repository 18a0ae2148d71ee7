// The simulator's messages on the bus: laying out the 64-byte payload (the
// bus block, then the Python block) and the producer step that puts it into
// an engine's queue. The objects are opaque here; the binding makes them and
// hands their references over.
//
//     auto *message = static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), protocol));
//     c_evt_payload_fill(message, topic_record, my_free, topic, empty_args, kwargs, topic_kwargs);
//     int rc = c_evt_payload_publish(engine, &message->message);   // 0 queued; -6 dropped and freed
#pragma once

#include "bus/evt_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_PUBLISH_OK 0
#define SIM_PUBLISH_DROPPED (-6) // full queue or no queue: the payload was freed at once

// Fills every field of `message`: `args` points at its own Python block,
// `topic` is the topic record, the spare word 0, `free` the release function;
// the Python block takes the four objects (one reference each, handed over).
void c_evt_payload_fill(evt_pymessage *message, const evt_topic *topic, evt_payload_free_fn free_fn,
                        struct _object *topic_object, struct _object *args, struct _object *kwargs,
                        struct _object *topic_kwargs);

// Queues `payload` on `engine`: the queue lock is held only to store one slot
// and wake one waiter, and the producer never waits for room. When the queue
// is full or there is no engine, the payload's `free` runs at once and the
// result is SIM_PUBLISH_DROPPED. A null payload is dropped too.
int c_evt_payload_publish(evt_engine *engine, evt_message_payload *payload);

#ifdef __cplusplus
}
#endif
