// The interpreter side of the bus coupling: the C handler that engine
// messages reach, the Python block of message payloads, and publishing order
// updates and trade reports into a registered context's engine queue.
#include <cstring>
#include <initializer_list>

#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/logger.h"
#include "busbridge/message_payload.h"

namespace fillwright {

using py::Ref;

namespace {

// The key of a published message as an interned str: the simulator
// publishes under two names; null for any other.
PyObject *key_name(const char *key) {
    const Names &names = state().names;
    if (std::strcmp(key, "order") == 0) return names.order;
    if (std::strcmp(key, "report") == 0) return names.report;
    return nullptr;
}

// Where a publish that failed is reported: the core ignores the result, and
// the operation that published goes on.
constexpr const char *kPublishContext = "velmora.backtest.fillwright publishing";

// kwargs[key] (borrowed), or null without an exception.
PyObject *message_value(PyObject *kwargs, PyObject *key) {
    PyObject *value = PyDict_GetItemWithError(kwargs, key);
    if (value == nullptr) PyErr_Clear();
    return value;
}

// "<class> ignored a message on <topic>: <reason>" through LOGGER.warning;
// a failing logger is the caller's to discard.
void log_refused_message(PyObject *simulator, const evt_message_payload *payload, PyObject *reason) {
    PyObject *topic = payload->args->topic != nullptr ? payload->args->topic : Py_None;
    Ref text = reason != nullptr ? Ref::steal(PyUnicode_FromFormat("%s ignored a message on %S: %S",
                                                                   py::short_type_name(Py_TYPE(simulator)), topic,
                                                                   reason))
                                 : Ref();
    if (text) py::log(state().module_dict, "warning", text.get());
}

// A message the simulator could not take because of its claim (rc, a
// c_sim_claim result): one that arrived on the thread running an operation
// on the context (a listener draining the queue, or Python code the
// operation runs while it reads its arguments), one whose wait would never
// end, one for a context a fork cut off.
void log_unclaimed_message(PyObject *simulator, sim_match_ctx *ctx, const evt_message_payload *payload, int rc) {
    Ref reason;
    if (rc == SIM_ERR_BUSY) {
        Ref situation = busy_situation(ctx);
        reason = situation ? Ref::steal(PyUnicode_FromFormat("it arrived %U", situation.get())) : Ref();
    } else {
        Ref why = claim_failure_text(ctx, rc);
        reason = why ? Ref::steal(PyUnicode_FromFormat("its handler %U", why.get())) : Ref();
    }
    log_refused_message(simulator, payload, reason.get());
}

// Logs the pending exception's text as the reason a message was refused.
void log_refusing_error(PyObject *simulator, const evt_message_payload *payload) {
    if (!PyErr_Occurred()) return;
    Ref error = Ref::steal(py::take_pending_exception());
    Ref reason = Ref::steal(PyObject_Str(error.get()));
    log_refused_message(simulator, payload, reason.get());
}

// A launch message gets the check that launch_order makes: an order whose
// id is in the simulator's `working` or `history` is not placed again (the
// core alone would place a filled or canceled one again). A refused launch
// is logged with the text of the ValueError launch_order raises.
int launch_from_message(sim_match_ctx *ctx, PyObject *simulator, const evt_message_payload *payload,
                        PyObject *order) {
    if (check_new_order_id(as_sim(simulator), order)) {
        // The check runs Python code (the order's id, the maps' keys) that
        // may have given the order another header: launch_held reads it now.
        if (instruction_header_of(order) == nullptr) return SIM_OK;
        const int rc = launch_held(ctx, order);
        if (rc == SIM_OK) return rc;
        if (rc != SIM_ERR_ALLOC) raise_invalid_instruction(order);
    }
    log_refusing_error(simulator, payload);
    return SIM_OK;
}

// Runs the core operation a message asks for: its result, or SIM_OK for a
// message without an instruction or record to act on, or a launch refused
// (and logged) here.
int dispatch_message(sim_match_ctx *ctx, PyObject *simulator, const evt_message_payload *payload,
                     PyObject *kwargs) {
    // Claimed before anything is read: from inside a running operation of
    // this thread (a listener draining the queue) the maps are being changed,
    // so the message is refused as busy before they are read; another
    // thread's operation is waited out first.
    OperationClaim claim(ctx, "handler of a bus message");
    if (claim.result() != SIM_OK) return claim.result();
    // The registration may have gone while this waited.
    const sim_registration *reg = ctx->registration;
    if (reg == nullptr) return SIM_OK;
    const evt_topic *topic = payload->topic;
    if (c_sim_same_key(topic, reg->cancel_topic)) {
        Ref order = Ref::borrow(message_value(kwargs, state().names.order));
        const int rc = cancel_held(ctx, order.get());
        return rc == SIM_ERR_NULL ? SIM_OK : rc;
    }
    if (c_sim_same_key(topic, reg->launch_topic)) {
        Ref order = Ref::borrow(message_value(kwargs, state().names.order));
        if (instruction_header_of(order.get()) == nullptr) return SIM_OK;
        return launch_from_message(ctx, simulator, payload, order.get());
    }
    Ref market_data = Ref::borrow(message_value(kwargs, state().names.market_data));
    const md_variant *header = market_data_header_of(market_data.get());
    return header != nullptr ? market_data_held(ctx, header) : SIM_OK;
}

} // namespace

void on_bus_message(evt_message_payload *payload, void *user) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    auto *ctx = static_cast<sim_match_ctx *>(user);
    if (ctx == nullptr || ctx->registration == nullptr || payload == nullptr || payload->args == nullptr ||
        payload->topic == nullptr) {
        return;
    }
    PyObject *kwargs = payload->args->kwargs;
    if (kwargs == nullptr || !PyDict_Check(kwargs)) return;
    with_pending_error_aside([&] {
        // The simulator stays alive through the core call (which may wait for
        // another thread's operation), whatever its listener or the released
        // objects do.
        Ref simulator = Ref::borrow(static_cast<PyObject *>(ctx->registration->simulator));
        Ref held_kwargs = Ref::borrow(kwargs);
        // A message that the context's claim keeps out (above) is logged
        // rather than lost silently; so is a wait a signal handler ended.
        const int rc = dispatch_message(ctx, simulator.get(), payload, kwargs);
        if (rc == SIM_ERR_BUSY || rc == SIM_ERR_DEADLOCK || rc == SIM_ERR_CUT_OFF) {
            log_unclaimed_message(simulator.get(), ctx, payload, rc);
        } else if (rc == SIM_ERR_INTERRUPTED) {
            log_refusing_error(simulator.get(), payload);
        }
    });
}

evt_message_payload *new_message_payload(PyObject *topic, PyObject *kwargs, allocator_protocol *allocator) {
    if (topic == nullptr) {
        PyErr_SetString(PyExc_ValueError, "topic must not be NULL");
        return nullptr;
    }
    if (kwargs == Py_None) kwargs = nullptr;
    if (kwargs != nullptr && !PyDict_Check(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "kwargs must be dict");
        return nullptr;
    }
    // The bus block carries the topic's record: only a Topic has one.
    State &s = state();
    if (!PyObject_TypeCheck(topic, s.topic)) {
        PyErr_Format(PyExc_TypeError, "topic must be a Topic, not %.200s", Py_TYPE(topic)->tp_name);
        return nullptr;
    }
    PyObject *keywords = kwargs != nullptr ? kwargs : s.empty_kwargs;
    auto *message = static_cast<evt_pymessage *>(c_ap_request(sizeof(evt_pymessage), allocator));
    if (message == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    Ref topic_kwargs = Ref::steal(PyDict_Copy(keywords));
    if (!topic_kwargs || PyDict_SetDefault(topic_kwargs.get(), s.names.topic, topic) == nullptr) {
        c_ap_free(message);
        return nullptr;
    }
    c_evt_payload_fill(message, reinterpret_cast<TopicObject *>(topic)->record, free_message_payload,
                       Py_NewRef(topic), Py_NewRef(s.empty_args),
                       Py_NewRef(keywords), topic_kwargs.release());
    return &message->message;
}

void free_message_payload(evt_message_payload *payload) {
    if (payload == nullptr) return;
    auto *message = reinterpret_cast<evt_pymessage *>(payload);
    for (struct _object **field : {&message->python.topic, &message->python.args, &message->python.kwargs,
                                   &message->python.topic_kwargs}) {
        py::replace_field(*field, nullptr);
    }
    c_ap_free(message);
}

int publish_on_bus(sim_match_ctx *ctx, const evt_topic *topic_record, PyObject *topic, const char *key,
                   PyObject *value) {
    if (ctx == nullptr || ctx->registration == nullptr || topic_record == nullptr || topic == nullptr) {
        return SIM_ERR_NULL;
    }
    if (ctx->allocator == nullptr) return SIM_ERR_ALLOC;
    py::PendingError shelter;
    // A message that cannot be made whole is not published: its error is
    // reported (the core, which ignores the result, goes on).
    Ref kwargs = Ref::steal(PyDict_New());
    bool made = static_cast<bool>(kwargs);
    if (made && key != nullptr && value != nullptr) {
        PyObject *name = key_name(key);
        made = (name != nullptr ? PyDict_SetItem(kwargs.get(), name, value)
                                : PyDict_SetItemString(kwargs.get(), key, value)) == 0;
    }
    evt_message_payload *payload = made ? new_message_payload(topic, kwargs.get(), ctx->allocator) : nullptr;
    if (payload == nullptr) {
        py::report_unraisable(kPublishContext, value);
        return SIM_ERR_ALLOC;
    }
    // The message's dicts are its own (kwargs is dropped here): out of the
    // collector's sight until the engine dispatches it.
    evt_payload_park(payload);
    return c_evt_payload_publish(ctx->registration->engine, payload) == SIM_PUBLISH_OK ? SIM_OK : SIM_ERR_ALLOC;
}

int publish_report_on_bus(sim_match_ctx *ctx, const md_trade_report *report) {
    if (ctx == nullptr || ctx->registration == nullptr || report == nullptr) return SIM_ERR_NULL;
    const sim_registration *reg = ctx->registration;
    py::PendingError shelter;
    // The record MarketData.from_bytes would rebuild from the report's byte
    // image (refused where it would refuse), made without the image.
    Ref rebuilt = owned_report_copy(report, true);
    if (!rebuilt) return SIM_ERR_ALLOC;
    return publish_on_bus(ctx, reg->on_report_topic, static_cast<PyObject *>(reg->on_report_topic_object), "report",
                          rebuilt.get());
}

} // namespace fillwright
