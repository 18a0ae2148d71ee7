/*
 * Checks a trade report against an instruction and folds it into the instruction's running sums,
 * one step per function so that the caller can order them. Only reconcile_multiplier and
 * add_to_sums write, and only to the instruction.
 */
#include "trades/instruction_fill.h"

#include <cmath>

namespace velmora::trades {

bool report_matches_order(const md_trade_instruction &order, const md_trade_report &report) {
    return c_compare_long_id(&order.order_id, &report.order_id) == 0;
}

std::optional<NonFiniteAmount> first_non_finite_amount(const md_trade_report &report) {
    const NonFiniteAmount amounts[] = {
        {"volume", report.volume},
        {"price", report.price},
        {"notional", report.notional},
        {"fee", report.fee},
    };
    for (const NonFiniteAmount &amount : amounts) {
        if (!std::isfinite(amount.value)) return amount;
    }
    return std::nullopt;
}

MultiplierCheck compare_multiplier(const md_trade_instruction &order, const md_trade_report &report) {
    if (std::isnan(order.multiplier)) return MultiplierCheck::taken;
    // `!=` is true for a NaN report multiplier, which therefore conflicts.
    return order.multiplier != report.multiplier ? MultiplierCheck::conflict : MultiplierCheck::agrees;
}

MultiplierCheck reconcile_multiplier(md_trade_instruction &order, const md_trade_report &report) {
    const MultiplierCheck check = compare_multiplier(order, report);
    if (check == MultiplierCheck::taken) order.multiplier = report.multiplier;
    return check;
}

bool would_overfill(const md_trade_instruction &order, const md_trade_report &report) {
    // There is no tolerance: with volume 10 and 7 already filled, a report of 3 passes but one of
    // 3.5 does not.
    return report.volume + order.filled_volume > order.volume;
}

void add_to_sums(md_trade_instruction &order, const md_trade_report &report) {
    order.filled_volume += report.volume;
    // Notional is summed as an absolute value, so a notional of -500 adds 500, while the fee keeps
    // its sign.
    order.filled_notional += std::fabs(report.notional);
    order.fee += report.fee;
}

FillProgress fill_progress(const md_trade_instruction &order) {
    // This is exact equality: fills of 0.1 and 0.2 against a volume of 0.3 stay partial, and a
    // negative or NaN filled volume reads as none.
    if (order.filled_volume == order.volume) return FillProgress::complete;
    if (order.filled_volume > 0.0) return FillProgress::partial;
    return FillProgress::none;
}

} // namespace velmora::trades
