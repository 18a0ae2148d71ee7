// Values of a trade report that its constructor and readers derive.
#pragma once

#include "records/md_trade_records.h"

namespace velmora::trades {

// The notional a report stores: the given one, or, when that is NaN,
// (price * volume) * multiplier, multiplied in that order.
double report_notional(double price, double volume, double multiplier, double given_notional);

// A report's volume must not be negative; NaN passes.
bool report_volume_acceptable(double volume);

// The sign with which the report moves the position times its volume / its
// notional (md_side_sign of the side code: -1, 0 or +1).
double volume_flow(const md_trade_report &report);
double notional_flow(const md_trade_report &report);

} // namespace velmora::trades
