// What the record modules (brivet, tavish) bind from the base module at
// import, and the pieces every record class over `MarketData` shares: the
// start of a constructor, the decoder body, table-driven field getters and
// byte access to header fields.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quenlo/quenlo_capi.h"

namespace quenlo::records {

// The base module's class, table and functions, bound by each record
// module's import into its State.
struct BaseApi {
    PyTypeObject *market_data = nullptr; // a strong reference
    MarketDataVtable *vtable = nullptr;
    c_init_buffer_func init_buffer = nullptr;
    c_get_long_id_func get_long_id = nullptr;
    c_set_long_id_func set_long_id = nullptr;
};

// The record module's own: the `base` of its State, defined beside it
// (brivet_state.cpp, tavish_state.cpp), since each record module carries
// these functions.
BaseApi &base_api();

// Binds base_api(); false with an exception set (the import then fails, and
// the module's clear_state lets go of what was bound).
bool bind_base();

// Readies a record class (its base defaults to `MarketData`), publishes the
// base's C-level table for it (record classes add no slots) and adds it to
// the module.
bool add_record_class(PyObject *module, PyTypeObject *type, PyTypeObject *base_type = nullptr);

// Writes `decoder` into the base module's decoder variable `name`.
bool register_decoder(const char *name, c_from_header_func decoder);

// First steps of a record constructor: a new header of `dtype` for the
// `ticker` (a str) and `timestamp` keyword values, given to `self` as its
// owner (a header it owned before is released). Null with an exception set:
// also the RuntimeError of a header it owns that a simulator holds.
md_variant *begin_record(PyObject *self, md_data_type dtype, PyObject *ticker, PyObject *timestamp);

// A decoder's work: an object of `type` made without `__init__` that holds
// `header` with the given owner flag (and `data_addr` equal to it).
PyObject *decode_into(PyTypeObject *type, md_variant *header, int owner);

// The header of `self` when it is of kind `dtype`; null with ValueError when
// the object has no header or one of another kind.
md_variant *header_of_kind(PyObject *self, md_data_type dtype);

// Header fields by byte offset (bodies are not always naturally aligned).
template <typename T>
T read_at(const md_variant *header, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t *>(header) + offset, sizeof(T));
    return value;
}
template <typename T>
void write_at(md_variant *header, size_t offset, T value) {
    std::memcpy(reinterpret_cast<uint8_t *>(header) + offset, &value, sizeof(T));
}

// A numeric field for the table-driven getter: its kind of record, offset
// and C type. Use as the closure of a PyGetSetDef with `get_field`.
enum class FieldType { f64, i32, u64 };
struct FieldSpec {
    md_data_type dtype;
    size_t offset;
    FieldType type;
};
PyObject *get_field(PyObject *self, void *field_spec);
// The closure pointer of a getter over `field`.
inline void *field_closure(const FieldSpec &field) { return const_cast<FieldSpec *>(&field); }

// Ids kept in a body's outside bytes in compact form: the id record's kind
// (int32) followed by its first `data_bytes` data bytes. Ids go through the
// base's id mapping. Preparing converts the Python id (ValueError naming
// `what` when it needs more than `data_bytes` bytes) before anything is
// allocated; writing cannot fail.
bool prepare_compact_id(PyObject *value, size_t data_bytes, const char *what, long_md_id *out);
void write_compact_id(md_variant *header, size_t offset, size_t data_bytes, const long_md_id &id);
PyObject *read_compact_id(const md_variant *header, size_t offset, size_t data_bytes);

} // namespace quenlo::records
