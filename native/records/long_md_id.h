// Order and trade identifiers: a kind code and 128 bytes of identifier data,
// held by value inside trade records (4-byte aligned so that it sits at
// offsets 92 and 120/256 of the trade bodies).
#pragma once

#include <stdint.h>

#include "records/layout_check.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LONG_ID_UINT128 = 1, // unsigned 128-bit: low word at data 0, high at data 8
    LONG_ID_INT128 = 2,  // signed 128-bit, same layout
    LONG_ID_UINT64 = 3,  // unsigned 64-bit at data 0
    LONG_ID_INT64 = 4,   // signed 64-bit at data 0
    LONG_ID_TEXT = 5,    // NUL-terminated text
    LONG_ID_BYTES = 6,   // raw bytes
    LONG_ID_UUID = 7,    // raw bytes; the matching core's trade ids
};

#define LONG_ID_DATA_SIZE 128

typedef struct long_md_id {
    int32_t id_type;
    uint8_t id_data[LONG_ID_DATA_SIZE]; // comparisons read at most these bytes
    uint8_t rest[4];                    // copied with the record, never compared
} long_md_id;

MD_CHECK_SIZE(long_md_id, 136);
MD_LAYOUT_CHECK(MD_ALIGNOF(long_md_id) == 4, "long_md_id is 4-byte aligned");
MD_CHECK_OFFSET(long_md_id, id_type, 0);
MD_CHECK_OFFSET(long_md_id, id_data, 4);
MD_CHECK_OFFSET(long_md_id, rest, 132);

// Orders two ids by the first one's kind (the second id's kind is not looked
// at): 0 when equal, otherwise -1 or +1. Pure and allocation-free. A null id
// sorts before any id; two nulls are equal.
int c_compare_long_id(const long_md_id *a, const long_md_id *b);

#ifdef __cplusplus
}
#endif
