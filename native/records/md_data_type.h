// Record kinds: the code in front of every market-data header that says
// which member of the header union it is. Every code fits in one byte: byte
// images store it as one byte and the realtime-topic cache keys on the low
// byte, so a new code must stay below 256.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t md_data_type;

enum {
    DTYPE_GENERIC = 0,            // generic market data, no body
    DTYPE_INTERNAL = 1,           // internal message, one outside-defined word
    DTYPE_MARKET_DATA = 10,       // generic market data under its second code
    DTYPE_TRANSACTION = 20,       // a trade printed by the market
    DTYPE_ORDER = 30,             // an order seen in the market
    DTYPE_TICK_LITE = 31,         // best bid/ask and session totals
    DTYPE_TICK = 32,              // light tick plus depth books
    DTYPE_BAR = 40,               // a bar
    DTYPE_TRADE_REPORT = 50,      // one execution against our own order
    DTYPE_TRADE_INSTRUCTION = 51, // our own order
};

// Class name of a record kind ("TickData", ...), or null for a code that is
// not one of the ten kinds; the caller handles the null.
const char *md_dtype_name(md_data_type dtype);

#ifdef __cplusplus
}
#endif
