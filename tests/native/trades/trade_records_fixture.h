// Zeroed trade records with the fields a test sets, as a constructor would
// leave them (pending, sums and stamps 0.0).
#pragma once

#include <cstring>

#include "records/md_trade_records.h"

namespace trades_test {

// The whole id is zeroed first, so every byte past the text is 0. At most LONG_ID_DATA_SIZE - 1
// characters are copied, so a longer text is cut short and the last byte stays 0.
inline long_md_id text_id(const char *text) {
    long_md_id id;
    std::memset(&id, 0, sizeof id);
    id.id_type = LONG_ID_TEXT;
    std::strncpy(reinterpret_cast<char *>(id.id_data), text, LONG_ID_DATA_SIZE - 1);
    return id;
}

// A buy instruction in the pending state, with every other field zero, for tests that need an
// order to match reports against.
inline md_trade_instruction instruction(double volume, double multiplier = 1.0, const char *order_id = "A") {
    md_trade_instruction order;
    std::memset(&order, 0, sizeof order);
    order.meta.dtype = DTYPE_TRADE_INSTRUCTION;
    order.volume = volume;
    order.multiplier = multiplier;
    order.side = SIDE_BUY;
    order.order_id = text_id(order_id);
    order.order_state = STATE_PENDING;
    return order;
}

inline md_trade_report report(double volume, double price = 10.0, double multiplier = 1.0,
                              const char *order_id = "A") {
    md_trade_report r;
    std::memset(&r, 0, sizeof r);
    r.meta.dtype = DTYPE_TRADE_REPORT;
    r.price = price;
    r.volume = volume;
    r.side = SIDE_BUY;
    r.multiplier = multiplier;
    // The notional is precomputed as price * volume * multiplier, grouped left to right, e.g.
    // volume 3 at price 10 with multiplier 1 gives 30.
    r.notional = price * volume * multiplier;
    r.order_id = text_id(order_id);
    return r;
}

} // namespace trades_test
