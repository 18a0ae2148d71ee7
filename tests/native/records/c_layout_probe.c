/* Compiles the record headers as C: their layout checks run in C as well,
 * and the probe reports the sizes a C includer sees so the test can compare
 * them with the C++ ones. */
#include <stddef.h>

#include "records/md_records.h"

size_t c_probe_size(int which) {
    switch (which) {
    case 0: return sizeof(md_meta);
    case 1: return sizeof(md_variant);
    case 2: return sizeof(md_trade_report);
    case 3: return sizeof(md_trade_instruction);
    case 4: return sizeof(long_md_id);
    case 5: return sizeof(md_orderbook);
    case 6: return offsetof(md_tick, ask_book);
    default: return 0;
    }
}
