// The datetime module's C API, for every translation unit of every module.
//
// datetime.h gives each file that includes it a private, null API pointer that
// its check and constructor macros read, to be filled per file. Instead, each
// extension module binds the API once at start-up (`py::import_datetime`) into
// one pointer, and the macros (PyDate_Check, PyDateTimeAPI->DateType, ...)
// read that pointer in every file:
//
//     if (!py::import_datetime()) return nullptr;     // module init
//     if (PyDate_Check(obj)) ...                      // anywhere after
#pragma once

#include <Python.h>

// The header's per-file pointer is kept under another name and never read.
#define PyDateTimeAPI velmora_datetime_api_per_file_
#include <datetime.h>
#undef PyDateTimeAPI
inline void *velmora_datetime_api_per_file_unused() { return velmora_datetime_api_per_file_; }

namespace py {

// The API bound by import_datetime(); null before.
extern PyDateTime_CAPI *datetime_capi;

// Binds the API (once per module); false with ImportError set on failure.
bool import_datetime();

} // namespace py

#define PyDateTimeAPI (::py::datetime_capi)
