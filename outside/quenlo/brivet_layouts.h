// Where the record module `brivet` keeps the body bytes that the shared
// layouts leave to it. Offsets are from the start of the header; the fields
// the system reads (price, volume, side; a bar's high, low, close, volume,
// notional) stay where the shared layouts put them.
#pragma once

#include <cstddef>

#include "records/md_variant.h"

namespace quenlo::brivet {

// Code 20, `md_transaction`: bytes 92..183 after price, volume, side.
//   92  4 bytes zero
//   96  multiplier (f64)
//  104  notional (f64)
//  112  transaction id, compact: kind (int32), then 64 id bytes
//  180  4 bytes zero
inline constexpr size_t kTransactionMultiplier = 96;
inline constexpr size_t kTransactionNotional = 104;
inline constexpr size_t kTransactionId = 112;
inline constexpr size_t kTransactionIdBytes = 64;
static_assert(kTransactionId + 4 + kTransactionIdBytes + 4 == sizeof(md_transaction));

// Code 30, `md_order`: bytes 92..119 after price, volume, side.
//   92  order type (int32, an md_order_type code)
//   96  order id, compact: kind (int32), then 16 id bytes
//  116  4 bytes zero
inline constexpr size_t kOrderType = 92;
inline constexpr size_t kOrderId = 96;
inline constexpr size_t kOrderIdBytes = 16;
static_assert(kOrderId + 4 + kOrderIdBytes + 4 == sizeof(md_order));

// Code 40, `md_bar`: the three fields the shared layout leaves open.
inline constexpr size_t kBarOpenPrice = offsetof(md_bar, outside_0); // f64
inline constexpr size_t kBarSpan = offsetof(md_bar, outside_1);      // f64, seconds the bar covers
inline constexpr size_t kBarTradeCount = offsetof(md_bar, outside_2); // u64

} // namespace quenlo::brivet
