// Who keeps the record of a calendar value object alive.
//
// One rule for every class of this module: a record that an object owns
// (owner 1) goes into a keeper (pyapi/keeper.h) the moment the object gets
// it. The owner and every view of the record hold that keeper in their
// `keeper` field: the stored views of a range or a date-time, forks, the
// dates of a range, views taken from views. The record is freed once, by
// whichever holder goes last, so a view may outlive the object it was taken
// from, and since a keeper holds no Python objects, parents and views form no
// reference cycle.
//
// A record kept alive outside Python (the profile library's records, a record
// a C caller lends with owner 0) has no keeper: its owner keeps it valid while
// objects over it live, and views of it hold no keeper either.
#pragma once

#include <Python.h>

#include "pyapi/keeper.h"
#include "pyapi/ref.h"

#include <cstdlib>

namespace venuecal {

inline void free_record(void *record) { std::free(record); }

// The keeper of a record handed over with `owner` 1, into `keeper`; false
// with the error set when none could be made, and the record is then freed.
// Owner 0 leaves `keeper` empty: the caller keeps the record alive.
inline bool keep_record(void *record, int owner, py::Ref &keeper) {
    if (!owner) return true;
    keeper = py::Ref::steal(py::keeper_new(record, free_record));
    return static_cast<bool>(keeper);
}

} // namespace venuecal
