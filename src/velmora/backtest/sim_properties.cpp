// The properties of SimMatchEx: the context's clock, price, transaction
// count and seed, the settings as a dict, the clock as a wall-clock time at
// the active profile, and the object's own fields.
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "backtest/fillwright_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/arg_errors.h"
#include "pyapi/module_global.h"

namespace fillwright {

using py::Ref;

namespace {

// Python passes a null value to a setter on `del obj.attr`. The context-backed properties refuse
// that with NotImplementedError and return -1, which is the getset failure code.
int refuse_delete() {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
}

sim_match_ctx *context_of(PyObject *self) { return as_sim(self)->context; }

// The value is read from the core context itself, not from a Python-side copy, so a set through
// set_timestamp is what the core sees next.
PyObject *get_timestamp(PyObject *self, void *) { return PyFloat_FromDouble(context_of(self)->timestamp); }

int set_timestamp(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) return refuse_delete();
    const double timestamp = PyFloat_AsDouble(value);
    if (timestamp == -1.0 && PyErr_Occurred()) return -1;
    context_of(self)->timestamp = timestamp;
    return 0;
}

// NaN in the context means there is no price yet, and it reads back as None. A NaN set as a float
// also reads back as None.
PyObject *get_last_price(PyObject *self, void *) {
    const double price = context_of(self)->last_price;
    if (std::isnan(price)) Py_RETURN_NONE;
    return PyFloat_FromDouble(price);
}

// None is stored as NaN, so setting None and reading it back round-trips.
int set_last_price(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) return refuse_delete();
    double price = NAN;
    if (value != Py_None) {
        price = PyFloat_AsDouble(value);
        if (price == -1.0 && PyErr_Occurred()) return -1;
    }
    context_of(self)->last_price = price;
    return 0;
}

PyObject *get_last_transaction_count(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(context_of(self)->transaction_count);
}

// If the conversion as uint64_t fails, the setter returns before assigning, so the old count
// stays.
int set_last_transaction_count(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) return refuse_delete();
    uint64_t count = 0;
    if (!py::to_c_int(value, &count, "uint64_t")) return -1;
    context_of(self)->transaction_count = count;
    return 0;
}

PyObject *get_seed(PyObject *self, void *) { return PyLong_FromUnsignedLongLong(as_sim(self)->seed); }

// apply_seed does all the work: it reseeds the core and replaces the random field, so setting the
// seed affects both.
int set_seed(PyObject *self, PyObject *value, void *) {
    if (value == nullptr) return refuse_delete();
    return apply_seed(as_sim(self), value) ? 0 : -1;
}

// {"k1": v1, ...} from pairs of a key and a new reference (null: failed).
Ref dict_of(std::initializer_list<std::pair<const char *, PyObject *>> items) {
    // Every value is stolen into `held`, even after an earlier failure, so later items are still
    // released. A null value or a failed insert makes the whole result null. For example, if the
    // first float fails, the second object is still dropped and the function returns null.
    Ref dict = Ref::steal(PyDict_New());
    bool ok = static_cast<bool>(dict);
    for (const auto &[key, value] : items) {
        Ref held = Ref::steal(value);
        if (ok) ok = held && PyDict_SetItemString(dict.get(), key, held.get()) == 0;
    }
    return ok ? dict : Ref();
}

PyObject *get_matching_config(PyObject *self, void *) {
    const sim_match_ctx *ctx = context_of(self);
    // The nested dicts are built first. If either is null, the function returns before the outer
    // values are created. release() then hands their references to dict_of, which steals them.
    Ref lag = dict_of({{"ts", PyFloat_FromDouble(ctx->lag_ts)},
                       {"n_transaction", PyLong_FromUnsignedLongLong(ctx->lag_n_transaction)}});
    Ref hit = dict_of({{"prob", PyFloat_FromDouble(ctx->hit_prob)},
                       {"slippery", PyFloat_FromDouble(ctx->slippery_rate)}});
    if (!lag || !hit) return nullptr;
    return dict_of({{"fee_rate", PyFloat_FromDouble(ctx->fee_rate)},
                    {"instant_fill", PyBool_FromLong(ctx->instant_fill)},
                    {"lag", lag.release()},
                    {"hit", hit.release()},
                    {"incremental_order_volume", PyBool_FromLong(ctx->incremental_order_volume)}})
        .release();
}

PyObject *get_market_time(PyObject *self, void *) {
    // PROFILE is read through a pointer at each call, so a replaced profile applies at once. The
    // type check is what allows the cast below.
    Ref profile = Ref::borrow(*state().venuecal.PROFILE);
    if (!profile || !PyObject_TypeCheck(profile.get(), state().venuecal.ExchangeProfile)) {
        PyErr_SetString(PyExc_RuntimeError, "the active profile PROFILE is not an ExchangeProfile");
        return nullptr;
    }
    auto *active = reinterpret_cast<ExchangeProfileObject *>(profile.get());
    return active->vtable->c_timestamp_to_datetime(active, context_of(self)->timestamp);
}

// The object fields, by offset; the setter's type rule in the closure.
enum class FieldRule { any, str_or_none, dict_or_none };

// Each getset entry's closure points to one of these structs. The offset locates the PyObject*
// slot inside SimMatchExObject, and the rule decides what set_field accepts.
struct Field {
    size_t offset;
    FieldRule rule;
};

PyObject *&field_at(PyObject *self, void *closure) {
    // This returns a reference to the slot itself, so replace_field can swap the stored object in
    // place.
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + static_cast<Field *>(closure)->offset);
}

PyObject *get_field(PyObject *self, void *closure) { return Py_XNewRef(field_at(self, closure)); }

int set_field(PyObject *self, PyObject *value, void *closure) {
    if (value == nullptr) value = Py_None; // deleting stores None
    // Only str_or_none and dict_or_none check types. `any` takes every object, including the None
    // stored on delete.
    switch (static_cast<Field *>(closure)->rule) {
    case FieldRule::str_or_none:
        if (value != Py_None && !PyUnicode_Check(value)) {
            PyErr_Format(PyExc_TypeError, "Expected str, got %.200s", Py_TYPE(value)->tp_name);
            return -1;
        }
        break;
    case FieldRule::dict_or_none:
        if (value != Py_None && !PyDict_Check(value)) {
            PyErr_Format(PyExc_TypeError, "Expected dict, got %.200s", Py_TYPE(value)->tp_name);
            return -1;
        }
        break;
    case FieldRule::any:
        break;
    }
    // This is reached only after the type check passes, so a rejected value leaves the old object
    // in the slot.
    py::replace_field(field_at(self, closure), value);
    return 0;
}

// These are not const because the closure is a plain void*. ticker must be str or None; working
// and history must be dict or None; pulvane, topic_set and random take any object.
Field ticker_field{offsetof(SimMatchExObject, ticker), FieldRule::str_or_none};
Field pulvane_field{offsetof(SimMatchExObject, pulvane), FieldRule::any};
Field topic_set_field{offsetof(SimMatchExObject, topic_set), FieldRule::any};
Field working_field{offsetof(SimMatchExObject, working), FieldRule::dict_or_none};
Field history_field{offsetof(SimMatchExObject, history), FieldRule::dict_or_none};
Field random_field{offsetof(SimMatchExObject, random), FieldRule::any};

} // namespace

bool apply_seed(SimMatchExObject *self, PyObject *value) {
    uint64_t seed = 0;
    Ref as_int;
    // With None, 64 random bits come from Python's random module. Any other value goes through
    // int(), so 3.7 becomes seed 3.
    if (value == Py_None) {
        Ref random_module = py::module_global(state().module_dict, state().names.py_random);
        as_int = random_module ? Ref::steal(PyObject_CallMethod(random_module.get(), "getrandbits", "i", 64)) : Ref();
    } else {
        as_int = Ref::steal(PyNumber_Long(value));
    }
    if (!as_int || !py::to_c_int(as_int.get(), &seed, "uint64_t")) return false;
    // The seed and the core are updated before random.Random is made, so if new_random fails they
    // are already changed.
    self->seed = seed;
    c_sim_reseed(self->context, seed);
    Ref random = new_random(seed);
    if (!random) return false;
    py::replace_field(self->random, random.get());
    return true;
}

// The result is random.Random(seed) from the module's `random` global. It is null with a Python
// error set if the lookup, the int or the call fails.
Ref new_random(uint64_t seed) {
    Ref random_module = py::module_global(state().module_dict, state().names.py_random);
    Ref seed_object = random_module ? Ref::steal(PyLong_FromUnsignedLongLong(seed)) : Ref();
    if (!seed_object) return {};
    return Ref::steal(PyObject_CallMethod(random_module.get(), "Random", "O", seed_object.get()));
}

// matching_config and market_time have no setter, so they are read-only. The all-null entry ends
// the table.
PyGetSetDef sim_getset[] = {
    {"timestamp", get_timestamp, set_timestamp, "SimMatchEx.timestamp -> float: the simulated clock", nullptr},
    {"last_price", get_last_price, set_last_price,
     "SimMatchEx.last_price -> float: the latest market price, None before any", nullptr},
    {"last_transaction_count", get_last_transaction_count, set_last_transaction_count,
     "SimMatchEx.last_transaction_count -> int: transactions seen", nullptr},
    {"seed", get_seed, set_seed, "SimMatchEx.seed -> int: the random seed (setting it reseeds)", nullptr},
    {"matching_config", get_matching_config, nullptr, "SimMatchEx.matching_config -> dict: the matching settings",
     nullptr},
    {"market_time", get_market_time, nullptr,
     "SimMatchEx.market_time -> datetime: the simulated clock at the active profile", nullptr},
    {"ticker", get_field, set_field, "SimMatchEx.ticker -> str: the instrument", &ticker_field},
    {"pulvane", get_field, set_field, "SimMatchEx.pulvane -> object: the event engine", &pulvane_field},
    {"topic_set", get_field, set_field, "SimMatchEx.topic_set -> object: the topics used", &topic_set_field},
    {"working", get_field, set_field, "SimMatchEx.working -> dict: order id -> working TradeInstruction",
     &working_field},
    {"history", get_field, set_field, "SimMatchEx.history -> dict: order id -> finished TradeInstruction",
     &history_field},
    {"random", get_field, set_field, "SimMatchEx.random -> random.Random: made with the seed, for user code",
     &random_field},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace fillwright
