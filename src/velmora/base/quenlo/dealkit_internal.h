// What the binding files of `velmora.base.quenlo.dealkit` share with each
// other (other modules include dealkit_capi.h only).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "alloc/allocator_protocol.h"
#include "alloc/ap_owned.h"
#include "base/quenlo/dealkit_capi.h"
#include "base/quenlo/dealkit_state.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_capi.h"
#include "records/md_trade_records.h"

namespace dealkit {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

extern PyTypeObject TradeReport_Type;
extern PyTypeObject TradeInstruction_Type;
extern TradeReportVtable trade_report_vtable;
extern TradeInstructionVtable trade_instruction_vtable;

inline MarketDataObject *as_record(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }
inline TradeInstructionObject *as_instruction(PyObject *self) {
    return reinterpret_cast<TradeInstructionObject *>(self);
}
inline PyObject *as_object(void *self) { return static_cast<PyObject *>(self); }

// ---- start-up (dealkit.cpp, dealkit_imports.cpp) ----

// Readies each class (after the state has MarketData): base, own table
// (MarketData's five slots, then the class's), ready, `__vtable__`, module
// attribute.
bool ready_trade_report(PyObject *module);
bool ready_trade_instruction(PyObject *module);

// quenlo's MarketData with its table.
bool bind_market_data();
// venuecal's classes and profile variables, pelrin's allocators, quenlo's
// decoder variables, MD_CFG_BOOK_SIZE and functions.
bool bind_outside_c_level();
// enum, json, time, uuid, LOGGER, OrderType, TransactionSide (module
// attributes) and brivet's TransactionData.
bool import_python_names(PyObject *module);
// Imports OrderState from the package's _order_state.py, binds its state-table
// readers and adds it to the module (order_state.cpp).
bool define_order_state(PyObject *module);
// Writes the decoders into quenlo's variables: the import's last step,
// which cannot fail, so that a failed import leaves quenlo decoding with
// nothing of this module.
void register_decoders();
// The decoders (dealkit_decoders.cpp): a new TradeReport / TradeInstruction
// over an existing header of data type 50 / 51, made without __init__.
PyObject *report_from_header(md_variant *header, int owner);
PyObject *instruction_from_header(md_variant *header, int owner);

// ---- the module's namespace (dealkit_globals.cpp) ----

// getattr(obj, name) as a new reference, or empty with the exception set.
py::Ref get_attribute(PyObject *obj, PyObject *name);

// A new uuid4 value: the module's `uuid` attribute's `uuid4()`.
py::Ref fresh_uuid();
// `time.time()` as a double; false with the exception set.
bool time_now(double *out);
// LOGGER.warning(text); false when the logger raised.
bool log_warning(PyObject *text);
// The wall clock of Unix seconds by entry 9 of the active profile PROFILE.
PyObject *profile_datetime(double unix_seconds);

// Members of the module's enumerations for a code (their own ValueError
// for a code that is no member).
PyObject *transaction_side_member(int code);
PyObject *order_type_member(int code);
PyObject *order_state_member(int code);

// The constructors' ticker, numbers and undeclared keywords go through
// pyapi/constructor_args.h; the table entries that Python subclasses may
// override, through pyapi/override.h.

// ---- shared record plumbing (dealkit_records.cpp) ----

// The header of a TradeReport / TradeInstruction; null with ValueError when
// the object has none (made without __init__) or one of another kind.
md_trade_report *report_header(PyObject *self);
md_trade_instruction *instruction_header(PyObject *self);

// An object of `type` made as allocation makes it, without __init__.
py::Ref bare_object(PyTypeObject *type);

// Gives a freshly built header of `self`'s kind to `self` as its owner. When
// `self` already owns a header of that kind (a second __init__), the fresh
// content is copied into it and the fresh buffer released, so that nothing
// leaks and C readers that borrowed the old header never see freed memory.
// Otherwise the header is attached through MarketData's slot 1 (which
// releases a different header `self` owned). Neither while a simulator
// holds the header `self` owns: false with that RuntimeError, nothing
// changed. `fresh` is taken over either way.
bool install_header(PyObject *self, md_variant *fresh, size_t record_bytes);

// A header requested for a constructor and released unless handed over.
using PendingHeader = ApOwned<md_variant>;

// A new header of `dtype` from quenlo's c_init_buffer; null with the
// exception it set.
md_variant *request_header(md_data_type dtype, const char *ticker, double timestamp);

// Stores a Python id into an id record through quenlo's id mapping.
bool store_id(long_md_id *id, PyObject *value);

// The text of a float as repr() gives it ("100.0", "nan").
py::Ref float_text(double value);
// format(value, ".2f").
py::Ref fixed2_text(double value);
// "<Class>(Uninitialized)".
PyObject *uninitialized_repr(PyObject *self);

// ---- JSON forms (dealkit_json.cpp) ----

// The body of to_json(self, fmt='str', **kwargs) once the dict is made:
// the dict for "dict", json.dumps(dict, **kwargs) for "str", else
// ValueError. `fmt` null means the default 'str'.
PyObject *finish_to_json(PyObject *json_dict, PyObject *fmt, PyObject *kwargs);

// to_json(self, fmt='str', **kwargs) of a class whose JSON dict
// `make_dict` builds: `fmt` (str or None) checked first, then the dict made.
PyObject *to_json_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                       PyObject *(*make_dict)(PyObject *self));
// from_json(cls, json_data): the mapping below handed to `from_dict`.
PyObject *from_json_call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                         PyObject *(*from_dict)(PyObject *json_dict));

// The mapping from_json reads: `json_data` itself when it is a dict (exactly
// a dict), else json.loads(json_data), which must give a dict or None.
py::Ref json_mapping(PyObject *json_data);

// A key of a dict read through the object's attribute of the paired name.
// `direct` reads the same value from the header: what the attribute gives
// on an object of the exact class (properties are data descriptors, so an
// instance dict cannot shadow them; only a subclass can override them).
using HeaderReader = PyObject *(*)(const md_variant *header);
struct JsonField {
    Name key;
    Name attribute;
    HeaderReader direct;
};
constexpr JsonField json_field(Name key, Name attribute = nullptr, HeaderReader direct = nullptr) {
    return {key, attribute != nullptr ? attribute : key, direct};
}
// The keys of a dict form in order, and where the state keeps the form's
// keys with None values (State::report_json_keys, ...).
struct JsonForm {
    const JsonField *fields;
    size_t count;
    PyObject *State::*keys;
};
template <size_t N>
constexpr JsonForm json_form(const JsonField (&fields)[N], PyObject *State::*keys) {
    return {fields, N, keys};
}
// The dict; `exact_header` is the header of an object of the exact class
// (fields with a `direct` reader are read from the object's header as it is
// at that field, while it is of the same kind), else null.
PyObject *json_dict_from_attributes(PyObject *self, const JsonForm &form, const md_variant *exact_header);

// A key from_json may leave out, and the value the constructor then gets:
// None, or `number` as an int or a float.
struct JsonDefault {
    enum class Kind { none, integer, real };
    Name key;
    Kind kind;
    double number;
};
inline constexpr size_t kMaxJsonDefaults = 8;
// What from_json of a class reads: the required keys by subscription
// (mapping[key]: KeyError when absent, TypeError for None), then the
// optional ones (mapping.get(key, default)), each in table order, handed
// to `type`'s constructor as keywords.
struct JsonFromForm {
    PyTypeObject *type;
    const Name *required;
    size_t required_count;
    const JsonDefault *optional;
    size_t optional_count;
};
template <size_t R, size_t O>
constexpr JsonFromForm json_from_form(PyTypeObject *type, const Name (&required)[R], const JsonDefault (&optional)[O]) {
    static_assert(O <= kMaxJsonDefaults, "more defaults than from_json makes room for");
    return {type, required, R, optional, O};
}
// type(**keywords) with the keywords the form reads from `json_dict`.
PyObject *object_from_json(const JsonFromForm &form, PyObject *json_dict);
// kwargs[key] = value.
bool set_keyword(PyObject *kwargs, PyObject *key, PyObject *value);

} // namespace dealkit
