#include "pelrin/pelrin_state.h"

namespace pelrin {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    // A protocol made before the import failed stays (nothing frees a root
    // protocol); the variables no longer point at it. Nothing here touches
    // the interpreter, so the pending exception stays as it is.
    the_state = State{};
}

} // namespace pelrin
