// Minimal stand-in for the market-data base module `velmora.base.quenlo.quenlo`:
// the `MarketData` class and the C exports the record modules bind at import.
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "quenlo/quenlo_internal.h"

#include <type_traits>

// The published entries must have exactly the types importers cast them to.
static_assert(std::is_same_v<decltype(&quenlo::c_init_buffer), c_init_buffer_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_get_long_id), c_get_long_id_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_set_long_id), c_set_long_id_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_from_header), c_from_header_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_hold_record), c_hold_record_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_release_record), c_release_record_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_refuse_held_record), c_refuse_held_record_func>);
static_assert(std::is_same_v<decltype(&quenlo::c_copy_header), c_copy_header_func>);

namespace {

// Capacity of each order book a tick constructor builds (read at each use;
// C data published by address, outside the State: see quenlo_state.h).
size_t MD_CFG_BOOK_SIZE = 10;

bool publish_exports(PyObject *module) {
    static const py::CapiEntry exports[] = {
        {"c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_init_buffer)},
        {"c_get_long_id", QUENLO_GET_LONG_ID_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_get_long_id)},
        {"c_set_long_id", QUENLO_SET_LONG_ID_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_set_long_id)},
        {"MD_CFG_BOOK_SIZE", QUENLO_BOOK_SIZE_TYPE_TEXT, &MD_CFG_BOOK_SIZE},
    };
    // What a simulator holds and what must not be released under it.
    static const py::CapiEntry holds[] = {
        {"c_hold_record", QUENLO_HOLD_RECORD_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_hold_record)},
        {"c_release_record", QUENLO_RELEASE_RECORD_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_release_record)},
        {"c_refuse_held_record", QUENLO_REFUSE_HELD_RECORD_TYPE_TEXT,
         reinterpret_cast<void *>(&quenlo::c_refuse_held_record)},
        {"c_call_holds", QUENLO_CALL_HOLDS_TYPE_TEXT, quenlo::call_holds()},
    };
    // One-step copies of a header, for C code that keeps or publishes records.
    static const py::CapiEntry copies[] = {
        {"c_copy_header", QUENLO_COPY_HEADER_TYPE_TEXT, reinterpret_cast<void *>(&quenlo::c_copy_header)},
    };
    return py::capi_publish(module, exports) && quenlo::publish_decoder_variables(module) &&
           py::capi_publish(module, holds) && py::capi_publish(module, copies);
}

bool start_up(PyObject *module) {
    quenlo::State &s = quenlo::state();
    s.default_allocator = static_cast<allocator_protocol **>(
        py::capi_import(PELRIN_MODULE, "MD_DEFAULT_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    return s.default_allocator != nullptr && quenlo::init_state() &&
           py::add_type(module, &quenlo::MarketData_Type, &quenlo::market_data_vtable, QUENLO_VTABLE_TYPE_TEXT) &&
           publish_exports(module);
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, QUENLO_MODULE, "Minimal stand-in market-data base module.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_quenlo() noexcept { return py::init_module(module_def, start_up, quenlo::clear_state); }
