// Applying a trade report to a trade instruction, split into the steps that
// the binding interleaves with its own work (warnings, state changes that a
// subclass may observe, keeping the report). Each step reads and writes only
// the two records; none allocates or fails.
#pragma once

#include <optional>

#include "records/md_trade_records.h"

namespace velmora::trades {

// Whether the report was made for this instruction: the two order ids are
// equal under c_compare_long_id, the instruction's id first (its kind
// decides how the ids are compared).
bool report_matches_order(const md_trade_instruction &order, const md_trade_report &report);

// A report amount that is NaN or infinite, by field name.
struct NonFiniteAmount {
    const char *field; // "volume", "price", "notional" or "fee"
    double value;
};

// The first of the report's volume, price, notional and fee that is not a
// finite number, if any. Added to the instruction's sums, such an amount
// would leave them NaN or infinite for good (an order whose filled volume is
// NaN can never fill), so neither fill path applies such a report.
std::optional<NonFiniteAmount> first_non_finite_amount(const md_trade_report &report);

enum class MultiplierCheck {
    taken,    // the instruction had none (NaN) and now has the report's
    agrees,   // both are the same number
    conflict, // they differ; a NaN on the report always differs
};

// What reconcile_multiplier would answer, without writing anything, so that
// a conflict can be refused before any other check.
MultiplierCheck compare_multiplier(const md_trade_instruction &order, const md_trade_report &report);

// Settles the instruction's multiplier against the report's. A multiplier
// taken here stays taken even if a later step refuses the report.
MultiplierCheck reconcile_multiplier(md_trade_instruction &order, const md_trade_report &report);

// True when the report's volume would take the filled volume strictly past
// the ordered volume (a NaN sum never does).
bool would_overfill(const md_trade_instruction &order, const md_trade_report &report);

// Adds the report to the running sums: volume, absolute notional and fee
// (with its sign), each a plain double addition.
void add_to_sums(md_trade_instruction &order, const md_trade_report &report);

enum class FillProgress {
    none,     // nothing filled yet (the state is left as it is)
    partial,  // 0 < filled volume, not equal to the volume
    complete, // the filled volume equals the volume exactly
};

// Where the sums leave the instruction.
FillProgress fill_progress(const md_trade_instruction &order);

} // namespace velmora::trades
