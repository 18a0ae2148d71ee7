// How orders and market data reach the matching context when called
// directly: launch_order, cancel_order, eod, clear, calling the object, and
// the publishing methods on_order / on_report of the Python wiring.
#include <cmath>

#include "backtest/fillwright_internal.h"

namespace fillwright {

using py::Ref;

namespace {

// Names interned by interned() on first use and kept for the life of the process.
PyObject *order_keyword_name = nullptr, *market_data_keyword_name = nullptr;
PyObject *put_name = nullptr, *topic_keyword_name = nullptr;

// These are the order_type_int values that call_with dispatches on; any other type is refused
// there.
constexpr long kOrderTypeLimit = 10;
constexpr long kOrderTypeCancel = 1;

// ValueError "Invalid instruction <order>, OrderId already in working or history".
PyObject *raise_invalid_instruction(PyObject *order) {
    // When formatting fails its exception stays set, and null is returned all the same.
    Ref text = format_object(order);
    if (text) {
        PyErr_Format(PyExc_ValueError, "Invalid instruction %U, OrderId already in working or history", text.get());
    }
    return nullptr;
}

// Tests membership through the `in` protocol, so any container works; the borrowed reference keeps
// the map alive while the check runs Python code. *found is written only on success.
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
    // This only logs; the order goes on to be launched unchanged. It returns false only when
    // reading an attribute, converting it or logging raised.
    Ref limit = Ref::steal(PyObject_GetAttrString(order, "limit_price"));
    if (!limit) return false;
    const double limit_price = PyFloat_AsDouble(limit.get());
    // PyFloat_AsDouble also returns -1.0 for a real -1.0, so only a pending exception marks a
    // failure.
    if (limit_price == -1.0 && PyErr_Occurred()) return false;
    // The order type is read only when the limit price is NaN.
    if (!std::isnan(limit_price)) return true;
    Ref type = Ref::steal(PyObject_GetAttrString(order, "order_type_int"));
    if (!type) return false;
    const long order_type = PyLong_AsLong(type.get());
    if (order_type == -1 && PyErr_Occurred()) return false;
    if (order_type != kOrderTypeLimit) return true;
    Ref text = format_object(order);
    return text && log_text("warning", Ref::steal(PyUnicode_FromFormat("order %U does not have a valid limit price!",
                                                                        text.get())).get());
}

// "[<market time>] " as the cancel log lines start.
Ref time_prefix(PyObject *self) {
    // market_time is passed through format() with a strftime-style pattern; any failure gives an
    // empty Ref with the exception set.
    Ref market_time = Ref::steal(PyObject_GetAttrString(self, "market_time"));
    Ref text = market_time ? format_object(market_time.get(), "%Y-%m-%d %H:%M:%S") : Ref();
    return text ? Ref::steal(PyUnicode_FromFormat("[%U] ", text.get())) : Ref();
}

// Each step runs only if the previous one succeeded, so the first error reaches the return through
// the chain of empty Refs.
bool log_cancel_failed(PyObject *self, PyObject *id) {
    Ref prefix = time_prefix(self);
    Ref id_text = prefix ? format_object(id) : Ref();
    return id_text && log_text("info", Ref::steal(PyUnicode_FromFormat("%Ufailed to cancel %U order!", prefix.get(),
                                                                       id_text.get())).get());
}

// Builds "[<time>] Sim-canceled <side name> <ticker> order!", reading the side's name attribute
// and the order's ticker.
bool log_canceled(PyObject *self, PyObject *order) {
    Ref prefix = time_prefix(self);
    Ref side = prefix ? Ref::steal(PyObject_GetAttrString(order, "side")) : Ref();
    Ref side_name = side ? Ref::steal(PyObject_GetAttrString(side.get(), "name")) : Ref();
    Ref side_text = side_name ? format_object(side_name.get()) : Ref();
    Ref ticker = side_text ? Ref::steal(PyObject_GetAttrString(order, "ticker")) : Ref();
    Ref ticker_text = ticker ? format_object(ticker.get()) : Ref();
    return ticker_text &&
           log_text("info", Ref::steal(PyUnicode_FromFormat("%USim-canceled %U %U order!", prefix.get(),
                                                            side_text.get(), ticker_text.get())).get());
}

// engine.put(**kwargs) with the engine and the kwargs dict given.
PyObject *put(PyObject *engine, PyObject *kwargs) {
    // put is looked up on each call and given no positionals, with kwargs as its keywords; its
    // result is dropped and None returned.
    Ref method = Ref::steal(PyObject_GetAttr(engine, interned("put", put_name)));
    if (!method) return nullptr;
    Ref no_args = Ref::steal(PyTuple_New(0));
    Ref result = no_args ? Ref::steal(PyObject_Call(method.get(), no_args.get(), kwargs)) : Ref();
    if (!result) return nullptr;
    Py_RETURN_NONE;
}

// {"topic": topic_set.<topic_name>, key: value}
Ref message_keywords(SimMatchExObject *self, const char *topic_name, const char *key, PyObject *value) {
    // The topic is fetched by name from the object's own topic_set, e.g. topic_set.on_order.
    Ref topic_set = Ref::borrow(self->topic_set);
    Ref topic = Ref::steal(PyObject_GetAttrString(topic_set.get(), topic_name));
    Ref kwargs = topic ? Ref::steal(PyDict_New()) : Ref();
    if (!kwargs || PyDict_SetItemString(kwargs.get(), "topic", topic.get()) < 0 ||
        PyDict_SetItemString(kwargs.get(), key, value) < 0) {
        return {};
    }
    return kwargs;
}

// self.<method>(order=order), looked up as an attribute.
PyObject *call_with_order(PyObject *self, const char *method, PyObject *order) {
    // Going through the attribute lets a subclass's override of launch_order or cancel_order run,
    // together with its argument checks.
    Ref bound = Ref::steal(PyObject_GetAttrString(self, method));
    Ref kwnames = bound ? Ref::steal(Py_BuildValue("(s)", "order")) : Ref();
    if (!kwnames) return nullptr;
    PyObject *args[] = {order};
    return PyObject_Vectorcall(bound.get(), args, 0, kwnames.get());
}

} // namespace

// The steps run in order: parse, type check, busy check, order_id absent from working and then
// history, limit-price warning, the transaction_count_at_placement stamp, then the core launch.
PyObject *sim_launch_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"order"};
    static const Signature signature{"launch_order", names, 1, 1, true};
    PyObject *order = nullptr;
    // var_keywords with no extra dict: unknown keywords are accepted and ignored.
    if (!parse_arguments(signature, args, nargs, kwnames, &order, nullptr)) return nullptr;
    if (!check_argument(order, outside.trade_instruction, "order", false)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "launch_order")) return nullptr;

    Ref id = Ref::steal(PyObject_GetAttrString(order, "order_id"));
    bool in_working = false, in_history = false;
    // The same ValueError is raised whether the id is found in working or in history.
    if (!id || !contains(sim->working, id.get(), &in_working)) return nullptr;
    if (in_working) return raise_invalid_instruction(order);
    if (!contains(sim->history, id.get(), &in_history)) return nullptr;
    if (in_history) return raise_invalid_instruction(order);
    if (!warn_if_limit_without_price(order)) return nullptr;

    Ref count = Ref::steal(PyLong_FromUnsignedLongLong(sim->context->transaction_count));
    // The stamp is written before the core call, so it stays on the order even when the launch
    // then fails.
    if (!count || PyObject_SetAttrString(order, "transaction_count_at_placement", count.get()) < 0) return nullptr;
    // The header is the object's own (checked class and kind), never an address from Python.
    const int rc = c_sim_launch(sim->context, instruction_header_of(order), order);
    if (!check_not_busy_result(sim, rc, "launch_order")) return nullptr;
    // Any other non-OK core result is reported as the duplicate-id ValueError.
    if (rc != SIM_OK) return raise_invalid_instruction(order);
    Py_RETURN_NONE;
}

PyObject *sim_cancel_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"order", "order_id"};
    static const Signature signature{"cancel_order", names, 2, 0, true};
    PyObject *v[2];
    if (!parse_arguments(signature, args, nargs, kwnames, v, nullptr)) return nullptr;
    PyObject *order = v[0] != nullptr ? v[0] : Py_None;
    PyObject *order_id = v[1] != nullptr ? v[1] : Py_None;
    if (!check_argument(order, outside.trade_instruction, "order", true)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "cancel_order")) return nullptr;
    // The busy check comes first, so a busy object raises RuntimeError even when neither argument
    // was given.
    if (order == Py_None && order_id == Py_None) {
        PyErr_SetString(PyExc_ValueError, "Must assign a order or order_id to cancel order");
        return nullptr;
    }

    // An explicit order_id takes precedence over the order's own id.
    Ref id = order_id != Py_None ? Ref::borrow(order_id) : Ref::steal(PyObject_GetAttrString(order, "order_id"));
    Ref working = id ? Ref::borrow(sim->working) : Ref();
    // working.get returns None for an unknown id; instruction_header_of gives null for None, so an
    // unknown id is logged as a failed cancel rather than raised.
    Ref found = working ? Ref::steal(PyObject_CallMethod(working.get(), "get", "O", id.get())) : Ref();
    if (!found) return nullptr;
    // Whatever the working map holds is checked before the core sees it.
    md_trade_instruction *header = instruction_header_of(found.get());
    if (header == nullptr) return log_cancel_failed(self, id.get()) ? Py_NewRef(Py_None) : nullptr;

    // The core cancels by the id in the order's header, not by the Python id object.
    const int rc = c_sim_cancel(sim->context, &header->order_id);
    if (!check_not_busy_result(sim, rc, "cancel_order")) return nullptr;
    // SIM_OK logs the cancel and any other result logs a failure; both return None unless logging
    // raised.
    const bool logged = rc == SIM_OK ? log_canceled(self, found.get()) : log_cancel_failed(self, id.get());
    return logged ? Py_NewRef(Py_None) : nullptr;
}

PyObject *sim_eod(PyObject *self, PyObject * /*unused*/) {
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "eod")) return nullptr;
    // Only SIM_ERR_BUSY becomes an error here; any other core result is ignored.
    if (!check_not_busy_result(sim, c_sim_eod(sim->context), "eod")) return nullptr;
    Py_RETURN_NONE;
}

PyObject *sim_clear(PyObject *self, PyObject * /*unused*/) {
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "clear")) return nullptr;
    if (!check_not_busy_result(sim, c_sim_clear(sim->context), "clear")) return nullptr;
    // Once the core is cleared, the Python maps are emptied too, and random is rebuilt from the
    // stored seed so its draws start over from the same sequence.
    for (PyObject *map : {sim->working, sim->history}) {
        Ref held = Ref::borrow(map);
        if (!Ref::steal(PyObject_CallMethod(held.get(), "clear", nullptr))) return nullptr;
    }
    Ref random = new_random(sim->seed);
    if (!random) return nullptr;
    py::assign(sim->random, random.get());
    Py_RETURN_NONE;
}

// No busy or type check: it publishes {"topic": topic_set.on_order, "order": order} through the
// engine's put.
PyObject *sim_on_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"order"};
    static const Signature signature{"on_order", names, 1, 1, true};
    PyObject *order = nullptr;
    if (!parse_arguments(signature, args, nargs, kwnames, &order, nullptr)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    Ref engine = Ref::borrow(sim->pulvane);
    Ref kwargs = message_keywords(sim, "on_order", "order", order);
    return kwargs ? put(engine.get(), kwargs.get()) : nullptr;
}

PyObject *sim_on_report(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *const names[] = {"report"};
    static const Signature signature{"on_report", names, 1, 1, true};
    PyObject *report = nullptr;
    Ref further;
    // Because the signature has var_keywords and further is passed, further is a dict after a
    // successful parse.
    if (!parse_arguments(signature, args, nargs, kwnames, &report, &further)) return nullptr;
    SimMatchExObject *sim = as_sim(self);
    PyObject *topic_key = interned("topic", topic_keyword_name);
    // A caller's own topic keyword would clash with the fixed one, so it is refused with put()'s
    // own message.
    const int twice = topic_key != nullptr ? PyDict_Contains(further.get(), topic_key) : -1;
    if (twice < 0) return nullptr;
    if (twice > 0) {
        PyErr_SetString(PyExc_TypeError, "put() got multiple values for keyword argument 'topic'");
        return nullptr;
    }
    Ref engine = Ref::borrow(sim->pulvane);
    Ref kwargs = message_keywords(sim, "on_report", "report", report);
    // Extra keywords are merged after the fixed pair; "report" cannot be among them because it is
    // declared.
    if (!kwargs || PyDict_Update(kwargs.get(), further.get()) < 0) return nullptr;
    return put(engine.get(), kwargs.get());
}

namespace {

PyObject *refuse_positional(Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "__call__() takes exactly 0 positional arguments (%zd given)", given);
    return nullptr;
}

// The keywords `order` and `market_data` (borrowed, null when absent) of a
// call; other keywords are ignored.
bool call_keywords(PyObject *const *values, PyObject *kwnames, PyObject **order, PyObject **market_data) {
    PyObject *order_key = interned("order", order_keyword_name);
    PyObject *market_data_key = interned("market_data", market_data_keyword_name);
    if (order_key == nullptr || market_data_key == nullptr) return false;
    const Py_ssize_t count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        // Keyword names are usually the interned texts themselves.
        if (name == order_key || PyUnicode_Compare(name, order_key) == 0) {
            *order = values[i];
        } else if (name == market_data_key || PyUnicode_Compare(name, market_data_key) == 0) {
            *market_data = values[i];
        }
    }
    return true;
}

// Calling the object: an order first (launched or canceled by its type),
// then market data for the context.
PyObject *call_with(PyObject *self, PyObject *order, PyObject *market_data) {
    SimMatchExObject *sim = as_sim(self);
    if (!ensure_not_busy(sim, "__call__")) return nullptr;
    // None counts the same as an absent keyword.
    if (order != nullptr && order != Py_None) {
        // The order is held across calls that may run Python code and drop other references to it.
        Ref hold = Ref::borrow(order);
        Ref type = Ref::steal(PyObject_GetAttrString(order, "order_type_int"));
        if (!type) return nullptr;
        const long order_type = PyLong_AsLong(type.get());
        if (order_type == -1 && PyErr_Occurred()) return nullptr;
        Ref done;
        // A limit type goes to launch_order and a cancel type to cancel_order; any other type
        // raises ValueError and leaves done empty.
        if (order_type == kOrderTypeLimit) {
            done = Ref::steal(call_with_order(self, "launch_order", order));
        } else if (order_type == kOrderTypeCancel) {
            done = Ref::steal(call_with_order(self, "cancel_order", order));
        } else {
            Ref text = format_object(order);
            if (text) PyErr_Format(PyExc_ValueError, "Invalid order %U", text.get());
        }
        // When the order step failed, the market data is not applied.
        if (!done) return nullptr;
    }
    if (market_data != nullptr && market_data != Py_None) {
        Ref hold = Ref::borrow(market_data);
        if (!check_argument(market_data, outside.market_data, "market_data", false)) return nullptr;
        const int rc = c_sim_on_market_data(sim->context, market_data_header_of(market_data));
        // It also fails when an exception is pending after the core call, even when rc is fine.
        if (!check_not_busy_result(sim, rc, "__call__") || PyErr_Occurred()) return nullptr;
    }
    Py_RETURN_NONE;
}

} // namespace

PyObject *sim_call(PyObject *self, PyObject *args, PyObject *kwds) {
    // Positionals are refused before any keyword is looked at.
    if (PyTuple_GET_SIZE(args) != 0) return refuse_positional(PyTuple_GET_SIZE(args));
    PyObject *order = nullptr, *market_data = nullptr; // borrowed from kwds, which lives through the call
    if (kwds != nullptr) {
        PyObject *order_key = interned("order", order_keyword_name);
        PyObject *market_data_key = interned("market_data", market_data_keyword_name);
        if (order_key == nullptr || market_data_key == nullptr) return nullptr;
        // A null result without an exception means the keyword is absent.
        order = PyDict_GetItemWithError(kwds, order_key);
        if (order == nullptr && PyErr_Occurred()) return nullptr;
        market_data = PyDict_GetItemWithError(kwds, market_data_key);
        if (market_data == nullptr && PyErr_Occurred()) return nullptr;
    }
    return call_with(self, order, market_data);
}

PyObject *sim_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // PyVectorcall_NARGS removes the offset flag from nargsf.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs != 0) return refuse_positional(nargs);
    PyObject *order = nullptr, *market_data = nullptr; // borrowed from the caller's arguments
    if (!call_keywords(args, kwnames, &order, &market_data)) return nullptr;
    return call_with(self, order, market_data);
}

} // namespace fillwright
