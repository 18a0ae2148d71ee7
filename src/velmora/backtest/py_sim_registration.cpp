// Wiring a simulator to an event engine. On a C engine (a buscore.Pulvane)
// the context is registered directly: its hooks are filed in the engine's
// maps with a C handler entry, and the core publishes into the engine's
// queue itself. On any other engine the object registers Python handlers
// with the engine's register_handler. Either way the object remembers what
// it registered, and unregistering (or registering again) undoes exactly
// that, whatever its `pulvane` and `topic_set` have become since.
#include <array>
#include <cstdlib>
#include <utility>

#include "backtest/fillwright_internal.h"
#include "engine/topicbus_capi.h"
#include "pyapi/arg_errors.h"
#include "pyapi/keyword_call.h"
#include "pyapi/signature.h"

namespace fillwright {

using py::Ref;

namespace {

// The retain and release functions that c_sim_wire_hooks and c_sim_unwire_hooks are given, so the
// bus wiring takes and drops its object references through py::retain_object and
// py::release_object.
const sim_bridge_refs kObjectRefs = {py::retain_object, py::release_object};

constexpr const char *kRegisterNames[] = {"topic_set", "pulvane"};
// Binds register's two parameters by position or keyword; sim_register reads each result by name
// through kRegister.slot, so the order here only fixes positional use.
constexpr py::Signature kRegister{.function = "register", .names = kRegisterNames};

// The fields through which a registration holds objects of its own.
std::array<void **, 10> held_fields(sim_registration *reg) {
    // The one list of owning fields. register_on_bus retains through it, release_held releases
    // through it and traverse_registration visits through it, so a new owning field must be added
    // here for all three to see it.
    return {&reg->launch_hook_object,    &reg->cancel_hook_object,     &reg->realtime_hook_object,
            &reg->launch_topic_object,   &reg->cancel_topic_object,    &reg->realtime_topic_object,
            &reg->on_order_topic_object, &reg->on_report_topic_object, &reg->market_data_class,
            &reg->engine_object};
}

// Each field is nulled before its object is released, so code run by a release never finds the
// registration still pointing at an object being dropped.
void release_held(sim_registration *reg) {
    for (void **field : held_fields(reg)) {
        void *object = *field;
        *field = nullptr;
        if (object != nullptr) py::release_object(object);
    }
}

// The twelve pointers the wiring needs. The Python topic objects, the on_order and on_report
// topics, market_data_class, engine_object and simulator are not checked here.
bool required_fields_present(const sim_registration *r) {
    return r->engine != nullptr && r->exact_hooks != nullptr && r->generic_hooks != nullptr &&
           r->launch_topic != nullptr && r->cancel_topic != nullptr && r->realtime_topic != nullptr &&
           r->launch_hook != nullptr && r->cancel_hook != nullptr && r->realtime_hook != nullptr &&
           r->launch_hook_object != nullptr && r->cancel_hook_object != nullptr && r->realtime_hook_object != nullptr;
}

// template(ticker=ticker)
Ref filled_topic(PyObject *template_topic, PyObject *ticker) {
    // Builds {"ticker": ticker} and calls the template with it as keywords; on any failure the
    // result is empty with the exception set.
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs || PyDict_SetItemString(kwargs.get(), "ticker", ticker) < 0) return {};
    return py::call_with_keywords(template_topic, kwargs.get());
}

// EventHook.__new__(EventHook, topic, owner), which must give an EventHook.
Ref new_hook(PyObject *topic, PyObject *owner) {
    auto *hook_class = reinterpret_cast<PyObject *>(state().event_hook);
    // Calling the looked-up __new__ with the class, topic and owner creates the hook without
    // running __init__. check_converts then rejects a result that is not an EventHook, because its
    // record is read by layout.
    Ref constructor = Ref::steal(PyObject_GetAttrString(hook_class, "__new__"));
    Ref hook = constructor ? Ref::steal(PyObject_CallFunctionObjArgs(constructor.get(), hook_class, topic, owner,
                                                                     nullptr))
                           : Ref();
    if (!hook || !py::check_converts(hook.get(), state().event_hook, false, py::TypeNames::full,
                                     py::TypeNames::short_names)) {
        return {};
    }
    return hook;
}

// Both read the record pointer straight from the object's C layout, which relies on the caller
// having checked the type with check_converts first.
const evt_topic *topic_record(PyObject *topic) { return reinterpret_cast<TopicObject *>(topic)->record; }
evt_hook *hook_record(PyObject *hook) { return reinterpret_cast<EventHookObject *>(hook)->record; }

// The message names the short name of self's type (a subclass gives its own) and the core's
// numeric result.
PyObject *raise_register_failed(PyObject *self, int rc) {
    PyErr_Format(PyExc_RuntimeError, "Failed to register %s on the event engine, error code %d",
                 py::short_type_name(Py_TYPE(self)), rc);
    return nullptr;
}

PyObject *register_on_c_engine(SimMatchExObject *self, PyObject *engine, PyObject *topics) {
    // The set's fields are read through the TopicSet layout below, so anything else is refused
    // here with a TypeError.
    if (!py::check_arg_type_short(topics, state().topic_set, "topic_set", false)) return nullptr;
    auto *set = reinterpret_cast<TopicSetObject *>(topics);
    // The ticker and each template are held by their own references while filled_topic runs Python
    // code that could replace the object's or the set's fields.
    Ref ticker = Ref::borrow(self->ticker);
    // The set's fields are read straight from the object; each template
    // filled with the ticker must give a Topic.
    Ref topic[SIM_HOOK_COUNT];
    // Listed in the order of the SIM_HOOK_ indices, since the record below takes
    // topic[SIM_HOOK_LAUNCH] and the others by those indices.
    PyObject *templates[SIM_HOOK_COUNT] = {set->launch_order, set->cancel_order, set->realtime};
    for (int i = 0; i < SIM_HOOK_COUNT; ++i) {
        Ref held_template = Ref::borrow(templates[i]);
        topic[i] = filled_topic(held_template.get(), ticker.get());
        if (!topic[i] || !py::check_converts(topic[i].get(), state().topic, false, py::TypeNames::full,
                                             py::TypeNames::short_names)) {
            return nullptr;
        }
    }
    auto *c_engine = reinterpret_cast<PulvaneObject *>(engine);
    // The hooks are owned by the engine's owner when it has one, otherwise by the engine itself.
    Ref owner = Ref::borrow(c_engine->owner != nullptr ? c_engine->owner : engine);
    Ref hook[SIM_HOOK_COUNT];
    for (int i = 0; i < SIM_HOOK_COUNT; ++i) {
        hook[i] = new_hook(topic[i].get(), owner.get());
        if (!hook[i]) return nullptr;
    }
    // The update topics are used as they are, not filled with the ticker, but they must still be
    // Topics because their records are read.
    Ref on_order = Ref::borrow(set->on_order);
    Ref on_report = Ref::borrow(set->on_report);
    if (!py::check_converts(on_order.get(), state().topic, false, py::TypeNames::full, py::TypeNames::short_names) ||
        !py::check_converts(on_report.get(), state().topic, false, py::TypeNames::full, py::TypeNames::short_names)) {
        return nullptr;
    }

    // The record only borrows. register_on_bus copies it and retains every held field, so the
    // local references here can go at return.
    sim_registration record{};
    record.engine = c_engine->engine;
    record.exact_hooks = c_engine->exact_hooks;
    record.generic_hooks = c_engine->generic_hooks;
    record.launch_topic = topic_record(topic[SIM_HOOK_LAUNCH].get());
    record.launch_hook = hook_record(hook[SIM_HOOK_LAUNCH].get());
    record.launch_hook_object = hook[SIM_HOOK_LAUNCH].get();
    record.cancel_topic = topic_record(topic[SIM_HOOK_CANCEL].get());
    record.cancel_hook = hook_record(hook[SIM_HOOK_CANCEL].get());
    record.cancel_hook_object = hook[SIM_HOOK_CANCEL].get();
    record.realtime_topic = topic_record(topic[SIM_HOOK_REALTIME].get());
    record.realtime_hook = hook_record(hook[SIM_HOOK_REALTIME].get());
    record.realtime_hook_object = hook[SIM_HOOK_REALTIME].get();
    record.on_order_topic = topic_record(on_order.get());
    record.on_order_topic_object = on_order.get();
    record.on_report_topic = topic_record(on_report.get());
    record.on_report_topic_object = on_report.get();
    // quenlo's MarketData, the class whose byte images the published reports
    // are; the state has held it since the import.
    record.market_data_class = state().market_data;
    record.engine_object = engine;
    record.launch_topic_object = topic[SIM_HOOK_LAUNCH].get();
    record.cancel_topic_object = topic[SIM_HOOK_CANCEL].get();
    record.realtime_topic_object = topic[SIM_HOOK_REALTIME].get();
    record.simulator = as_object(self);

    // Undoing comes after every topic and hook is built, so a failure while building them leaves
    // the old wiring in place. It also keeps register_on_bus from refusing a context that is still
    // registered with SIM_ERR_DUPLICATE.
    if (!undo_registration(self, "register")) return nullptr;
    const int rc = register_on_bus(self->context, &record);
    // A busy, deadlocking or cut-off claim gets its own exception; any other non-OK core result
    // gets the generic RuntimeError.
    if (!check_claim(self, rc, "register")) return nullptr;
    if (rc != SIM_OK) return raise_register_failed(as_object(self), rc);
    Py_RETURN_NONE;
}

PyObject *register_through_python(SimMatchExObject *self, PyObject *engine, PyObject *topics) {
    if (!undo_registration(self, "register")) return nullptr;
    Ref wired = Ref::steal(PyList_New(0));
    if (!wired) return nullptr;
    // The engine and the list are recorded before any handler is registered. If a later step
    // fails, the pairs appended so far stay recorded, so unregister can still undo what the engine
    // accepted.
    py::replace_field(self->wired_engine, engine);
    py::replace_field(self->wired_handlers, wired.get());

    Ref ticker = Ref::borrow(self->ticker);
    const char *const template_names[] = {"launch_order", "cancel_order", "realtime"};
    // With no handler name, the realtime topic is handled by the object itself, called through
    // sim_call.
    const char *const handler_names[] = {"launch_order", "cancel_order", nullptr}; // realtime: the object itself
    for (int i = 0; i < SIM_HOOK_COUNT; ++i) {
        Ref template_topic = Ref::steal(PyObject_GetAttrString(topics, template_names[i]));
        Ref topic = template_topic ? filled_topic(template_topic.get(), ticker.get()) : Ref();
        if (!topic) return nullptr;
        Ref handler = handler_names[i] != nullptr ? Ref::steal(PyObject_GetAttrString(as_object(self), handler_names[i]))
                                                  : Ref::borrow(as_object(self));
        // Each step runs only if the previous one succeeded, so the single test below catches a
        // failure anywhere in the chain.
        Ref register_handler = handler ? Ref::steal(PyObject_GetAttrString(engine, "register_handler")) : Ref();
        Ref kwargs = register_handler ? Ref::steal(PyDict_New()) : Ref();
        if (!kwargs || PyDict_SetItemString(kwargs.get(), "topic", topic.get()) < 0 ||
            PyDict_SetItemString(kwargs.get(), "handler", handler.get()) < 0) {
            return nullptr;
        }
        if (!py::call_with_keywords(register_handler.get(), kwargs.get())) return nullptr;
        // A pair is recorded only after register_handler returned, so the list holds exactly what
        // the engine took.
        Ref pair = Ref::steal(PyTuple_Pack(2, topic.get(), handler.get()));
        if (!pair || PyList_Append(wired.get(), pair.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// engine.unregister_handler(topic=..., handler=...) for each recorded pair,
// in registration order. On an error the pairs not yet undone stay recorded.
bool undo_python_wiring(SimMatchExObject *self) {
    // Both fields are taken out first, so code that the unregister calls run sees no wiring. For
    // example, with three pairs where the second call raises, pairs two and three are put back and
    // retried on the next undo. This happens only if nothing new was wired meanwhile.
    Ref engine = Ref::steal(std::exchange(self->wired_engine, nullptr));
    Ref pairs = Ref::steal(std::exchange(self->wired_handlers, nullptr));
    if (!engine || !pairs) return true;
    const Py_ssize_t count = PyList_GET_SIZE(pairs.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *pair = PyList_GET_ITEM(pairs.get(), i);
        Ref unregister_handler = Ref::steal(PyObject_GetAttrString(engine.get(), "unregister_handler"));
        Ref kwargs = unregister_handler ? Ref::steal(PyDict_New()) : Ref();
        const bool done = kwargs && PyDict_SetItemString(kwargs.get(), "topic", PyTuple_GET_ITEM(pair, 0)) == 0 &&
                          PyDict_SetItemString(kwargs.get(), "handler", PyTuple_GET_ITEM(pair, 1)) == 0 &&
                          py::call_with_keywords(unregister_handler.get(), kwargs.get());
        if (!done) {
            Ref rest = Ref::steal(PyList_GetSlice(pairs.get(), i, count));
            if (rest && self->wired_engine == nullptr) {
                self->wired_engine = engine.release();
                self->wired_handlers = rest.release();
            }
            return false;
        }
    }
    return true;
}

} // namespace

int register_on_bus(sim_match_ctx *ctx, const sim_registration *record) {
    if (ctx == nullptr || record == nullptr) return SIM_ERR_NULL;
    // The running operation of another thread may be publishing through the
    // registration: wait for it; one of this thread's own is refused.
    velmora::sim::ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    if (ctx->registration != nullptr) return SIM_ERR_DUPLICATE;
    if (!required_fields_present(record)) return SIM_ERR_NULL;

    // References are retained before the hooks are wired, so no hook can be called while the
    // objects it borrows from are unheld.
    auto *reg = static_cast<sim_registration *>(std::calloc(1, sizeof(sim_registration)));
    if (reg == nullptr) return SIM_ERR_ALLOC;
    *reg = *record;
    // The registration's own references: what it borrows records from
    // stays alive as long as it does, whoever else lets go.
    for (void **field : held_fields(reg)) {
        if (*field != nullptr) py::retain_object(*field);
    }
    if (c_sim_wire_hooks(reg, on_bus_message, ctx, &kObjectRefs) != SIM_WIRE_OK) {
        // Whatever the wiring result was, the copy's references are dropped and the result is
        // reported as SIM_ERR_ALLOC.
        release_held(reg);
        std::free(reg);
        return SIM_ERR_ALLOC;
    }
    ctx->registration = reg;
    return SIM_OK;
}

int unregister_from_bus(sim_match_ctx *ctx) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    velmora::sim::ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    return unregister_claimed(ctx);
}

int unregister_claimed(sim_match_ctx *ctx) {
    if (ctx == nullptr || ctx->registration == nullptr) return SIM_ERR_NULL;
    sim_registration *reg = ctx->registration;
    ctx->registration = nullptr; // released objects may run code that looks at the context
    c_sim_unwire_hooks(reg, on_bus_message, ctx, &kObjectRefs);
    release_held(reg);
    std::free(reg);
    return SIM_OK;
}

bool undo_registration(SimMatchExObject *self, const char *method) {
    // Not being registered is no failure; a claim that failed is.
    if (self->context != nullptr && !check_claim(self, unregister_from_bus(self->context), method)) return false;
    return undo_python_wiring(self);
}

int traverse_registration(SimMatchExObject *self, visitproc visit, void *arg) {
    // The registration's strong references are visited as the object's own, so the collector can
    // account for cycles that run through the engine or its topics.
    if (self->context != nullptr && self->context->registration != nullptr) {
        for (void **field : held_fields(self->context->registration)) {
            Py_VISIT(static_cast<PyObject *>(*field));
        }
    }
    Py_VISIT(self->wired_engine);
    Py_VISIT(self->wired_handlers);
    return 0;
}

// Only the references are dropped; unregister_handler is not called, so the engine keeps whatever
// handlers it has.
void drop_python_wiring(SimMatchExObject *self) {
    py::replace_field(self->wired_engine, nullptr);
    py::replace_field(self->wired_handlers, nullptr);
}

PyObject *sim_register(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *v[2];
    if (!py::bind(kRegister, args, nargs, kwnames, v)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    // This is checked before any field is replaced, so a call from a listener or on_order changes
    // nothing.
    if (!ensure_not_busy(sim, "register")) return nullptr;
    PyObject *topic_set = v[kRegister.slot("topic_set")], *pulvane = v[kRegister.slot("pulvane")];
    // An omitted or None argument keeps the stored field.
    if (topic_set != nullptr && topic_set != Py_None) py::replace_field(sim->topic_set, topic_set);
    if (pulvane != nullptr && pulvane != Py_None) py::replace_field(sim->pulvane, pulvane);
    // These are held by their own references because undo_registration runs Python code that may
    // replace sim->pulvane or sim->topic_set.
    Ref engine = Ref::borrow(sim->pulvane);
    Ref topics = Ref::borrow(sim->topic_set);
    // PyObject_TypeCheck also accepts subclasses of the C engine type, which are registered
    // directly too.
    if (PyObject_TypeCheck(engine.get(), state().pulvane)) return register_on_c_engine(sim, engine.get(), topics.get());
    return register_through_python(sim, engine.get(), topics.get());
}

PyObject *sim_unregister(PyObject *self, PyObject * /*unused*/) {
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "unregister")) return nullptr;
    if (!undo_registration(sim, "unregister")) return nullptr;
    Py_RETURN_NONE;
}

} // namespace fillwright
