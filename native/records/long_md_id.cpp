#include "records/long_md_id.h"

#include <cstring>

namespace {

// Id data is only 4-byte aligned: read words through memcpy.
uint64_t load_u64(const uint8_t *at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename T> int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_128(const long_md_id *a, const long_md_id *b, bool high_signed) {
    const uint64_t ah = load_u64(a->id_data + 8), bh = load_u64(b->id_data + 8);
    if (ah != bh) {
        return high_signed ? three_way(static_cast<int64_t>(ah), static_cast<int64_t>(bh)) : three_way(ah, bh);
    }
    return three_way(load_u64(a->id_data), load_u64(b->id_data));
}

// Byte-wise as unsigned bytes up to and including the first NUL, never past
// the data bytes (a text that fills all of them has no NUL of its own).
int compare_text(const uint8_t *a, const uint8_t *b) {
    for (size_t i = 0; i < LONG_ID_DATA_SIZE; ++i) {
        if (a[i] != b[i]) return three_way(a[i], b[i]);
        if (a[i] == 0) return 0;
    }
    return 0;
}

} // namespace

extern "C" int c_compare_long_id(const long_md_id *a, const long_md_id *b) {
    if (a == nullptr || b == nullptr) return three_way(a != nullptr, b != nullptr);
    switch (a->id_type) {
    case LONG_ID_UINT128:
        return compare_128(a, b, false);
    case LONG_ID_INT128:
        return compare_128(a, b, true);
    case LONG_ID_UINT64:
        return three_way(load_u64(a->id_data), load_u64(b->id_data));
    case LONG_ID_INT64:
        return three_way(static_cast<int64_t>(load_u64(a->id_data)), static_cast<int64_t>(load_u64(b->id_data)));
    case LONG_ID_TEXT:
        return compare_text(a->id_data, b->id_data);
    default: {
        const int c = std::memcmp(a->id_data, b->id_data, LONG_ID_DATA_SIZE);
        return three_way(c, 0);
    }
    }
}
