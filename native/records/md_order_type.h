// Order-type codes of a trade instruction.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t md_order_type;

enum {
    ORDER_GENERIC = 0, // the default order type
    ORDER_CANCEL = 1,
    ORDER_LIMIT = 10,
    ORDER_LIMIT_MAKER = 11,
    ORDER_MARKET = 20,
    ORDER_FOK = 21,
    ORDER_FAK = 22,
    ORDER_IOC = 23,
};

// Display name ("limit", "fok", ...); "unknown" for any other code. Never null.
const char *md_order_type_name(md_order_type order_type);

#ifdef __cplusplus
}
#endif
