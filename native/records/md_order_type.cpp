/*
 * Maps an order-type code to the fixed display text shown for it; the codes are sparse (0, 1, 10,
 * 11, 20 to 23).
 */
#include "records/md_order_type.h"

extern "C" const char *md_order_type_name(md_order_type order_type) {
    switch (order_type) {
    case ORDER_GENERIC:
        return "generic";
    case ORDER_CANCEL:
        return "cancel";
    case ORDER_LIMIT:
        return "limit";
    case ORDER_LIMIT_MAKER:
        return "limit_maker";
    case ORDER_MARKET:
        return "market";
    case ORDER_FOK:
        return "fok";
    case ORDER_FAK:
        return "fak";
    case ORDER_IOC:
        return "ioc";
    // Gaps in the code ranges, such as 2 or 12, land here.
    default:
        return "unknown";
    }
}
