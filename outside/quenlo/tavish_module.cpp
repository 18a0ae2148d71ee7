// Minimal stand-in for the record module `velmora.base.quenlo.tavish`:
// `InternalData` (code 1), an internal message whose one body word is a code
// of the sender's choosing, with its decoder written into the base module's
// `internal_from_header` at import.
#include "pyapi/constructor_args.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"
#include "quenlo/record_base.h"
#include "quenlo/record_arguments.h"
#include "quenlo/tavish_state.h"

namespace {

using py::Ref;
using namespace quenlo;
using records::FieldSpec;
using records::FieldType;

// get_field reads this only from headers of kind DTYPE_INTERNAL and boxes the word as an unsigned
// 64-bit int.
const FieldSpec kCode{DTYPE_INTERNAL, offsetof(md_internal, word), FieldType::u64};

int internal_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"ticker", "timestamp", "code"};
    PyObject *v[3];
    Ref extra;
    // ticker and timestamp, the first two names, are required; code may be absent.
    if (!py::bind_tuple(record_signature(self, kNames, /*required=*/2), args, kwds, v, &extra)) return -1;
    uint64_t code;
    // code is converted before begin_record, so a bad value allocates nothing and leaves the
    // object's current header in place.
    if (!py::number_or(v[py::slot(kNames, "code")], 0, &code, "uint64_t")) return -1;
    md_variant *header =
        records::begin_record(self, DTYPE_INTERNAL, v[py::slot(kNames, "ticker")], v[py::slot(kNames, "timestamp")]);
    if (header == nullptr) return -1;
    header->internal.word = code;
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

PyGetSetDef internal_getset[] = {
    {"code", records::get_field, nullptr, "The message's code (int, unsigned 64-bit).", const_cast<FieldSpec *>(&kCode)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_base is left null here; add_record_class sets it to MarketData before the class is readied.
PyTypeObject InternalData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.tavish.InternalData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "InternalData(*, str ticker, double timestamp, int code=0, **kwargs)\n\n"
              "An internal message (data type 1); other keywords become attributes.",
    .tp_getset = internal_getset,
    .tp_init = internal_init,
};

// Every header given to this decoder becomes an InternalData, whichever class built it.
PyObject *internal_from_header(md_variant *header, int owner) {
    return records::decode_into(&InternalData_Type, header, owner);
}

// Size -1 means single-phase init with no per-module state; the state lives in tavish_state.cpp.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmora.base.quenlo.tavish", "Minimal stand-in record module (internal messages).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The order matters. add_record_class reads base_api(), which bind_base fills, and the decoder is
// published only after the class it builds is ready. && stops at the first failure.
bool start_up(PyObject *module) {
    return records::bind_base() && records::add_record_class(module, &InternalData_Type) &&
           records::register_decoder("internal_from_header", internal_from_header);
}

} // namespace

// clear_state is passed as the cleanup for a failed start_up, releasing what bind_base bound.
PyMODINIT_FUNC PyInit_tavish() noexcept {
    return py::init_module(module_def, start_up, quenlo::tavish::clear_state);
}
