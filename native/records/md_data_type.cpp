/*
 * Maps each record kind code to its class name, or to null for any other code.
 */
#include "records/md_data_type.h"

extern "C" const char *md_dtype_name(md_data_type dtype) {
    switch (dtype) {
    // Both generic codes, 0 and 10, give the same name.
    case DTYPE_GENERIC:
    case DTYPE_MARKET_DATA:
        return "GenericMarketData";
    case DTYPE_INTERNAL:
        return "InternalData";
    case DTYPE_TRANSACTION:
        return "TransactionData";
    case DTYPE_ORDER:
        return "OrderData";
    case DTYPE_TICK_LITE:
        return "TickDataLite";
    case DTYPE_TICK:
        return "TickData";
    case DTYPE_BAR:
        return "BarData";
    case DTYPE_TRADE_REPORT:
        return "TradeReport";
    case DTYPE_TRADE_INSTRUCTION:
        return "TradeInstruction";
    // Any other code, including codes that fit in a byte, has no name; the image reader relies on
    // this to reject unknown kinds.
    default:
        return nullptr;
    }
}
