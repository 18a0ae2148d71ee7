#include "quenlo/brivet_state.h"

#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace quenlo {

namespace brivet {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.base.market_data, nullptr);
    py::replace_field(s.TransactionSide, nullptr);
    py::replace_field(s.OrderType, nullptr);
    s = State{}; // MarketData's table and the base module's functions
}

} // namespace brivet

records::BaseApi &records::base_api() { return brivet::state().base; }

} // namespace quenlo
