// How orders and market data reach the matching context when called
// directly: launch_order, cancel_order, eod, clear, calling the object, and
// the publishing methods on_order / on_report of the Python wiring.
#include <cmath>
#include <initializer_list>

#include "backtest/fillwright_internal.h"
#include "engine/topicbus_capi.h"
#include "pyapi/arg_errors.h"
#include "pyapi/keyword_call.h"
#include "pyapi/logger.h"
#include "pyapi/signature.h"

namespace fillwright {

using py::Ref;

namespace {

// obj.<name> by one of the state's names: these are read for every launch.
Ref attribute(PyObject *obj, PyObject *name) { return Ref::steal(PyObject_GetAttr(obj, name)); }

// Further keywords of launch_order, cancel_order and on_order are accepted
// and ignored; on_report passes its own on.
constexpr const char *kOrderName[] = {"order"};
constexpr const char *kOrderNames[] = {"order", "order_id"};
constexpr py::Signature kLaunchOrder{.function = "launch_order", .names = kOrderName, .required = 1,
                                     .var_keywords = true};
constexpr py::Signature kCancelOrder{.function = "cancel_order", .names = kOrderNames, .var_keywords = true};
constexpr py::Signature kOnOrder{.function = "on_order", .names = kOrderName, .required = 1, .var_keywords = true};
constexpr const char *kReportName[] = {"report"};
constexpr py::Signature kOnReport{.function = "on_report", .names = kReportName, .required = 1, .var_keywords = true};
// Calling the object takes keywords only; others than these two are ignored.
constexpr const char *kCallNames[] = {"order", "market_data"};
constexpr py::Signature kCall{.function = "__call__", .names = kCallNames, .positional = 0, .var_keywords = true};

constexpr long kOrderTypeLimit = 10;
constexpr long kOrderTypeCancel = 1;

bool contains(PyObject *map, PyObject *key, bool *found) {
    Ref held = Ref::borrow(map);
    const int rc = PySequence_Contains(held.get(), key);
    if (rc < 0) return false;
    *found = rc != 0;
    return true;
}

// A limit order without a limit price is launched as a market order, with a
// warning.
bool warn_if_limit_without_price(PyObject *order) {
    Ref limit = attribute(order, state().names.limit_price);
    if (!limit) return false;
    const double limit_price = PyFloat_AsDouble(limit.get());
    if (limit_price == -1.0 && PyErr_Occurred()) return false;
    if (!std::isnan(limit_price)) return true;
    Ref type = attribute(order, state().names.order_type_int);
    if (!type) return false;
    const long order_type = PyLong_AsLong(type.get());
    if (order_type == -1 && PyErr_Occurred()) return false;
    if (order_type != kOrderTypeLimit) return true;
    Ref text = format_object(order);
    Ref line = text ? Ref::steal(PyUnicode_FromFormat("order %U does not have a valid limit price!", text.get()))
                    : Ref();
    return py::log(state().module_dict, "warning", line.get());
}

// "[<market time>] " as the cancel log lines start.
Ref time_prefix(PyObject *self) {
    Ref market_time = Ref::steal(PyObject_GetAttrString(self, "market_time"));
    Ref text = market_time ? format_object(market_time.get(), "%Y-%m-%d %H:%M:%S") : Ref();
    return text ? Ref::steal(PyUnicode_FromFormat("[%U] ", text.get())) : Ref();
}

bool log_cancel_failed(PyObject *self, PyObject *id) {
    Ref prefix = time_prefix(self);
    Ref id_text = prefix ? format_object(id) : Ref();
    Ref line = id_text ? Ref::steal(PyUnicode_FromFormat("%Ufailed to cancel %U order!", prefix.get(), id_text.get()))
                       : Ref();
    return py::log(state().module_dict, "info", line.get());
}

bool log_canceled(PyObject *self, PyObject *order) {
    Ref prefix = time_prefix(self);
    Ref side = prefix ? Ref::steal(PyObject_GetAttrString(order, "side")) : Ref();
    Ref side_name = side ? Ref::steal(PyObject_GetAttrString(side.get(), "name")) : Ref();
    Ref side_text = side_name ? format_object(side_name.get()) : Ref();
    Ref ticker = side_text ? Ref::steal(PyObject_GetAttrString(order, "ticker")) : Ref();
    Ref ticker_text = ticker ? format_object(ticker.get()) : Ref();
    Ref line = ticker_text ? Ref::steal(PyUnicode_FromFormat("%USim-canceled %U %U order!", prefix.get(),
                                                             side_text.get(), ticker_text.get()))
                           : Ref();
    return py::log(state().module_dict, "info", line.get());
}

// engine.put(**kwargs) with the engine and the kwargs dict given.
PyObject *put(PyObject *engine, PyObject *kwargs) {
    Ref method = Ref::steal(PyObject_GetAttr(engine, state().names.put));
    if (!method) return nullptr;
    if (!py::call_with_keywords(method.get(), kwargs)) return nullptr;
    Py_RETURN_NONE;
}

// topic_set.<name>, read at each use (the set may be replaced or changed).
Ref message_topic(SimMatchExObject *self, PyObject *name) {
    Ref topic_set = Ref::borrow(self->topic_set);
    return Ref::steal(PyObject_GetAttr(topic_set.get(), name));
}

// {"topic": topic_set.<topic_name>, key: value}
Ref message_keywords(SimMatchExObject *self, PyObject *topic_name, PyObject *key, PyObject *value) {
    Ref topic = message_topic(self, topic_name);
    Ref kwargs = topic ? Ref::steal(PyDict_New()) : Ref();
    if (!kwargs || PyDict_SetItem(kwargs.get(), state().names.topic, topic.get()) < 0 ||
        PyDict_SetItem(kwargs.get(), key, value) < 0) {
        return {};
    }
    return kwargs;
}

// topic_set.on_order / topic_set.on_report: a TopicSet's field read as its
// getter reads it (its getters are data descriptors, so nothing in the
// instance dict hides them); any other set is asked by name.
Ref update_topic(SimMatchExObject *self, Update update) {
    const bool order = update == Update::order;
    Ref topic_set = Ref::borrow(self->topic_set);
    if (Py_TYPE(topic_set.get()) == state().topic_set) {
        const auto *set = reinterpret_cast<TopicSetObject *>(topic_set.get());
        PyObject *field = order ? set->on_order : set->on_report;
        return Ref::borrow(field != nullptr ? field : Py_None);
    }
    const Names &names = state().names;
    return message_topic(self, order ? names.on_order : names.on_report);
}

// self.<method>(order=order), looked up as an attribute.
PyObject *call_with_order(PyObject *self, const char *method, PyObject *order) {
    Ref bound = Ref::steal(PyObject_GetAttrString(self, method));
    if (!bound) return nullptr;
    PyObject *args[] = {order};
    return PyObject_Vectorcall(bound.get(), args, 0, state().order_keyword);
}

} // namespace

PyObject *put_update(SimMatchExObject *self, Update update, PyObject *value) {
    const bool order = update == Update::order;
    Ref topic = update_topic(self, update);
    if (!topic) return nullptr;
    const State &s = state();
    PyObject *key = order ? s.names.order : s.names.report;
    Ref engine = Ref::borrow(self->pulvane);
    if (PyObject_TypeCheck(engine.get(), s.pulvane)) {
        // What engine.put(topic=..., key=value) does, without the call.
        auto *c_engine = reinterpret_cast<PulvaneObject *>(engine.get());
        if (s.engine_table->c_put_one(c_engine, topic.get(), key, value) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    PyObject *kwnames = order ? s.topic_order_keywords : s.topic_report_keywords;
    PyObject *call[] = {engine.get(), topic.get(), value};
    Ref result =
        Ref::steal(PyObject_VectorcallMethod(s.names.put, call, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
    if (!result) return nullptr;
    Py_RETURN_NONE;
}

PyObject *raise_invalid_instruction(PyObject *order) {
    Ref text = format_object(order);
    if (text) {
        PyErr_Format(PyExc_ValueError, "Invalid instruction %U, OrderId already in working or history", text.get());
    }
    return nullptr;
}

bool check_new_order_id(SimMatchExObject *self, PyObject *order) {
    // The core only knows the orders that still work: `history` is the
    // object's, so an order filled or canceled here is refused here.
    Ref id = attribute(order, state().names.order_id);
    bool in_working = false, in_history = false;
    if (!id || !contains(self->working, id.get(), &in_working)) return false;
    if (!in_working && !contains(self->history, id.get(), &in_history)) return false;
    if (!in_working && !in_history) return true;
    raise_invalid_instruction(order);
    return false;
}

PyObject *sim_launch_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    PyObject *order = nullptr;
    if (!py::bind(kLaunchOrder, args, nargs, kwnames, &order)) return nullptr;
    if (!py::check_arg_type_short(order, state().trade_instruction, "order", false)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    // Claimed before the order is read: the checks below see the maps as
    // the launch leaves them, whatever their Python code or another thread
    // does (the id, a subclass's limit_price, the logger).
    OperationClaim claim(sim->context, "launch_order()");
    if (!check_claim(sim, claim.result(), "launch_order")) return nullptr;

    if (!check_new_order_id(sim, order) || !warn_if_limit_without_price(order)) return nullptr;

    Ref count = Ref::steal(PyLong_FromUnsignedLongLong(sim->context->transaction_count));
    if (!count || PyObject_SetAttr(order, state().names.transaction_count_at_placement, count.get()) < 0) {
        return nullptr;
    }
    const int rc = launch_held(sim->context, order);
    if (rc == SIM_ERR_ALLOC && PyErr_Occurred()) return nullptr;
    if (!check_claim(sim, rc, "launch_order")) return nullptr;
    if (rc != SIM_OK) return raise_invalid_instruction(order);
    Py_RETURN_NONE;
}

int launch_held(sim_match_ctx *ctx, PyObject *order) {
    // The header is the object's own (checked class and kind), never an
    // address from Python, read after the caller's last Python code.
    md_trade_instruction *header = instruction_header_of(order);
    OperationClaim::core_starts(ctx);
    RecordHold hold(header);
    if (!hold.taken()) return SIM_ERR_ALLOC;
    OperationRecord noted(ctx, header);
    return c_sim_launch_claimed(ctx, header, order);
}

PyObject *sim_cancel_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    PyObject *v[2];
    if (!py::bind(kCancelOrder, args, nargs, kwnames, v)) return nullptr;
    PyObject *order = v[kCancelOrder.slot("order")] != nullptr ? v[kCancelOrder.slot("order")] : Py_None;
    PyObject *order_id = v[kCancelOrder.slot("order_id")] != nullptr ? v[kCancelOrder.slot("order_id")] : Py_None;
    if (!py::check_arg_type_short(order, state().trade_instruction, "order", true)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    // Claimed before the working map is read (see launch_order); given back
    // before the outcome is logged.
    OperationClaim claim(sim->context, "cancel_order()");
    if (!check_claim(sim, claim.result(), "cancel_order")) return nullptr;
    if (order == Py_None && order_id == Py_None) {
        PyErr_SetString(PyExc_ValueError, "Must assign a order or order_id to cancel order");
        return nullptr;
    }

    Ref id = order_id != Py_None ? Ref::borrow(order_id) : attribute(order, state().names.order_id);
    Ref working = id ? Ref::borrow(sim->working) : Ref();
    Ref found = working ? Ref::steal(PyObject_CallMethod(working.get(), "get", "O", id.get())) : Ref();
    if (!found) return nullptr;
    const int rc = cancel_held(sim->context, found.get());
    claim.release();
    if (rc == SIM_ERR_ALLOC) return nullptr;
    if (rc == SIM_ERR_NULL) return log_cancel_failed(self, id.get()) ? Py_NewRef(Py_None) : nullptr;
    if (!check_claim(sim, rc, "cancel_order")) return nullptr;
    const bool logged = rc == SIM_OK ? log_canceled(self, found.get()) : log_cancel_failed(self, id.get());
    return logged ? Py_NewRef(Py_None) : nullptr;
}

int cancel_held(sim_match_ctx *ctx, PyObject *order) {
    // Whatever the working map holds is checked before the core sees it.
    md_trade_instruction *header = instruction_header_of(order);
    if (header == nullptr) return SIM_ERR_NULL;
    OperationClaim::core_starts(ctx);
    RecordHold hold(header);
    if (!hold.taken()) return SIM_ERR_ALLOC;
    OperationRecord noted(ctx, header);
    return c_sim_cancel_claimed(ctx, &header->order_id);
}

PyObject *sim_eod(PyObject *self, PyObject * /*unused*/) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "eod")) return nullptr;
    if (!check_claim(sim, c_sim_eod(sim->context), "eod")) return nullptr;
    Py_RETURN_NONE;
}

PyObject *sim_clear(PyObject *self, PyObject * /*unused*/) {
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "clear")) return nullptr;
    if (!check_claim(sim, c_sim_clear(sim->context), "clear")) return nullptr;
    for (PyObject *map : {sim->working, sim->history}) {
        Ref held = Ref::borrow(map);
        if (!Ref::steal(PyObject_CallMethod(held.get(), "clear", nullptr))) return nullptr;
    }
    Ref random = new_random(sim->seed);
    if (!random) return nullptr;
    py::replace_field(sim->random, random.get());
    Py_RETURN_NONE;
}

PyObject *sim_on_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *order = nullptr;
    if (!py::bind(kOnOrder, args, nargs, kwnames, &order)) return nullptr;
    return put_update(as_sim(self), Update::order, order);
}

PyObject *sim_on_report(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *report = nullptr;
    Ref further;
    if (!py::bind(kOnReport, args, nargs, kwnames, &report, &further)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    // No further keywords (the binder may then leave `further` unmade): the
    // report goes as on_report(report=...) sends it.
    if (!further || PyDict_GET_SIZE(further.get()) == 0) return put_update(sim, Update::report, report);
    const Names &names = state().names;
    const int twice = PyDict_Contains(further.get(), names.topic);
    if (twice < 0) return nullptr;
    if (twice > 0) {
        PyErr_SetString(PyExc_TypeError, "put() got multiple values for keyword argument 'topic'");
        return nullptr;
    }
    Ref engine = Ref::borrow(sim->pulvane);
    Ref kwargs = message_keywords(sim, names.on_report, names.report, report);
    if (!kwargs || PyDict_Update(kwargs.get(), further.get()) < 0) return nullptr;
    return put(engine.get(), kwargs.get());
}

namespace {

// Calling the object: an order first (launched or canceled by its type),
// then market data for the context.
PyObject *call_with(PyObject *self, PyObject *order, PyObject *market_data) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    SimMatchExObject *sim = as_sim(self);
    // Refused from inside an operation on the context before anything else;
    // market data alone gets the same refusal from its claim.
    const bool with_order = order != nullptr && order != Py_None;
    const bool with_market_data = market_data != nullptr && market_data != Py_None;
    if ((with_order || !with_market_data) && !ensure_not_busy(sim, "__call__")) return nullptr;
    if (with_order) {
        Ref hold = Ref::borrow(order);
        Ref type = attribute(order, state().names.order_type_int);
        if (!type) return nullptr;
        const long order_type = PyLong_AsLong(type.get());
        if (order_type == -1 && PyErr_Occurred()) return nullptr;
        Ref done;
        if (order_type == kOrderTypeLimit) {
            done = Ref::steal(call_with_order(self, "launch_order", order));
        } else if (order_type == kOrderTypeCancel) {
            done = Ref::steal(call_with_order(self, "cancel_order", order));
        } else {
            Ref text = format_object(order);
            if (text) PyErr_Format(PyExc_ValueError, "Invalid order %U", text.get());
        }
        if (!done) return nullptr;
    }
    if (with_market_data) {
        Ref record = Ref::borrow(market_data);
        // Claimed before the header is read: a wait for another thread's
        // operation comes first.
        OperationClaim claim(sim->context, "__call__()");
        if (!check_claim(sim, claim.result(), "__call__")) return nullptr;
        if (!py::check_arg_type_short(market_data, state().market_data, "market_data", false)) return nullptr;
        const int rc = market_data_held(sim->context, reinterpret_cast<MarketDataObject *>(market_data)->header);
        if (!check_claim(sim, rc, "__call__") || PyErr_Occurred()) return nullptr;
    }
    Py_RETURN_NONE;
}

} // namespace

PyObject *sim_call(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *v[2]; // borrowed from the call's tuple and dict
    if (!py::bind_tuple(kCall, args, kwds, v)) return nullptr;
    return call_with(self, v[kCall.slot("order")], v[kCall.slot("market_data")]);
}

PyObject *sim_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // A subclass given the fast call (sim_match_ex.cpp) whose __call__ was
    // assigned afterwards: its own __call__ runs, through the interpreter's
    // way of calling, from now on.
    PyTypeObject *type = Py_TYPE(self);
    if (type->tp_call != sim_call) [[unlikely]] {
        type->tp_flags &= ~Py_TPFLAGS_HAVE_VECTORCALL;
        return PyObject_Vectorcall(self, args, nargsf, kwnames);
    }
    PyObject *v[2]; // borrowed from the caller's arguments
    if (!py::bind(kCall, args, static_cast<Py_ssize_t>(nargsf), kwnames, v)) return nullptr;
    return call_with(self, v[kCall.slot("order")], v[kCall.slot("market_data")]);
}

} // namespace fillwright
