/*
 * Gives the byte size of a whole header for each data-type code by switching over the record
 * structs; any other code gives 0, which md_is_kind reads as no kind.
 */
#include "quenlo/md_kinds.h"

#include <cstddef>

#include "records/md_variant.h"

namespace quenlo {

size_t md_header_bytes(md_data_type dtype) noexcept {
    switch (dtype) {
    case DTYPE_GENERIC:
    // Both codes use the generic layout.
    case DTYPE_MARKET_DATA:
        return sizeof(md_generic);
    case DTYPE_INTERNAL:
        return sizeof(md_internal);
    case DTYPE_TRANSACTION:
        return sizeof(md_transaction);
    case DTYPE_ORDER:
        return sizeof(md_order);
    case DTYPE_TICK_LITE:
        return sizeof(md_tick_lite);
    case DTYPE_TICK:
        return sizeof(md_tick);
    case DTYPE_BAR:
        return sizeof(md_bar);
    case DTYPE_TRADE_REPORT:
        return sizeof(md_trade_report);
    case DTYPE_TRADE_INSTRUCTION:
        return sizeof(md_trade_instruction);
    default:
        return 0;
    }
}

} // namespace quenlo
