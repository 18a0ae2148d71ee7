// Message payload layout and the queue producer step.
#include "busbridge/message_payload.h"

#include "bus/evt_queue.h"

extern "C" {

void c_evt_payload_fill(evt_pymessage *message, const evt_topic *topic, evt_payload_free_fn free_fn,
                        struct _object *topic_object, struct _object *args, struct _object *kwargs,
                        struct _object *topic_kwargs) {
    if (message == nullptr) return;
    message->message.args = &message->python;
    message->message.topic = topic;
    message->message.reserved = 0;
    message->message.free = free_fn;
    message->python.topic = topic_object;
    message->python.args = args;
    message->python.kwargs = kwargs;
    message->python.topic_kwargs = topic_kwargs;
}

int c_evt_payload_publish(evt_engine *engine, evt_message_payload *payload) {
    if (payload == nullptr) return SIM_PUBLISH_DROPPED;
    if (engine != nullptr && c_evt_engine_push(engine, payload) == EVT_QUEUE_OK) return SIM_PUBLISH_OK;
    // Dropped: the message is lost, its payload released by its own rule.
    if (payload->free != nullptr) payload->free(payload);
    return SIM_PUBLISH_DROPPED;
}

} // extern "C"
