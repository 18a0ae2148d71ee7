#include "quenlo/tavish_state.h"

#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace quenlo {

namespace tavish {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    py::replace_field(the_state.base.market_data, nullptr);
    the_state = State{}; // MarketData's table and the base module's functions
}

} // namespace tavish

records::BaseApi &records::base_api() { return tavish::state().base; }

} // namespace quenlo
