// Life-cycle bookkeeping of a trade instruction: the state with its time
// stamps, the reset to an unfilled pending order, and the values derived
// from the running sums.
#pragma once

#include "records/md_trade_records.h"

namespace velmora::trades {

// Pending, with the six doubles from `filled_volume` to `finished_ts` at 0.0
// (what construction and reset leave). Nothing else changes.
void reset_progress(md_trade_instruction &order);

// Writes `state`, and `timestamp` into the stamp that state records:
// placed_ts for placed, finished_ts for filled, canceled_ts for canceled.
// Any other state writes no stamp. No transition is refused and a stamp is
// overwritten each time its state is set again.
void apply_state(md_trade_instruction &order, md_order_state state, double timestamp);

// filled_notional / filled_volume / multiplier when the filled volume and
// the multiplier are both non-zero (NaN counts as non-zero), else NaN.
double average_price(const md_trade_instruction &order);

// volume - filled_volume.
double working_volume(const md_trade_instruction &order);

// An instruction's ordered volume must be above 0; NaN passes.
bool instruction_volume_acceptable(double volume);

} // namespace velmora::trades
