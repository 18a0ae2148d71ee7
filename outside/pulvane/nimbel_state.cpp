/*
 * Keeps nimbel's single process-wide State; clearing drops the Topic type reference first, then
 * resets every field to its default.
 */
#include "pulvane/nimbel_state.h"

#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace nimbel {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    py::replace_field(the_state.topic_type, nullptr);
    the_state = State{};
}

} // namespace nimbel
