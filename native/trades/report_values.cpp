/*
 * Derives what a trade report stores and exposes: its notional, the check on its volume, and its
 * volume and notional signed by its side.
 */
#include "trades/report_values.h"

#include <cmath>

namespace velmora::trades {

double report_notional(double price, double volume, double multiplier, double given_notional) {
    if (!std::isnan(given_notional)) return given_notional;
    return (price * volume) * multiplier;
}

bool report_volume_acceptable(double volume) { return !(volume < 0.0); }

double volume_flow(const md_trade_report &report) { return md_side_sign_of(report.side) * report.volume; }

double notional_flow(const md_trade_report &report) { return md_side_sign_of(report.side) * report.notional; }

} // namespace velmora::trades
