/*
 * Picks the one body field of a header that stands for its market price, choosing the union member
 * by `meta.dtype`.
 */
#include "records/md_variant.h"

extern "C" double c_md_get_price(const md_variant *header) {
    // Null is tested before `meta` is read, so no union member is touched.
    if (header == nullptr) return 0.0;
    switch (header->meta.dtype) {
    case DTYPE_TRANSACTION:
        return header->transaction.price;
    case DTYPE_ORDER:
        return header->order.price;
    case DTYPE_TICK_LITE:
        return header->tick_lite.last_price;
    case DTYPE_TICK:
        return header->tick.last_price;
    case DTYPE_BAR:
        return header->bar.close_price;
    case DTYPE_TRADE_REPORT:
        return header->trade_report.price;
    case DTYPE_TRADE_INSTRUCTION:
        // An instruction without a limit gives NaN here, not 0.0.
        return header->trade_instruction.limit_price;
    default:
        return 0.0;
    }
}
