/*
 * Caps every read of a book side at min(size, capacity, slots), so no loop here indexes beyond
 * memory known to exist. Each lookup builds its bound on book_size_within.
 */
#include "orderbook/book_lookup.h"

#include <algorithm>

extern "C" uint64_t book_capacity_within(const md_orderbook *book, uint64_t slots) {
    return book == nullptr ? 0 : std::min(book->capacity, slots);
}

extern "C" uint64_t book_size_within(const md_orderbook *book, uint64_t slots) {
    return book == nullptr ? 0 : std::min(book->size, book_capacity_within(book, slots));
}

extern "C" int64_t book_level_index(const md_orderbook *book, uint64_t slots, int64_t idx) {
    const uint64_t filled = book_size_within(book, slots);
    if (idx < 0) {
        // -idx as unsigned: well defined for INT64_MIN too.
        const uint64_t back = uint64_t{0} - static_cast<uint64_t>(idx);
        // With 5 filled levels, idx -1 gives 4, idx -5 gives 0, and idx -6 gives -1.
        return back <= filled ? static_cast<int64_t>(filled - back) : -1;
    }
    return static_cast<uint64_t>(idx) < filled ? idx : -1;
}

extern "C" int64_t book_find_price(const md_orderbook *book, uint64_t slots, double price) {
    const uint64_t filled = book_size_within(book, slots);
    for (uint64_t i = 0; i < filled; ++i) {
        // A linear scan in storage order works on unsorted books. NaN never equals itself, so a
        // NaN price returns -1.
        if (book->entries[i].price == price) return static_cast<int64_t>(i);
    }
    return -1;
}

extern "C" double book_loc_volume(const md_orderbook *book, uint64_t slots, double p0, double p1) {
    const uint64_t filled = book_size_within(book, slots);
    double volume = 0.0;
    for (uint64_t i = 0; i < filled; ++i) {
        const md_orderbook_entry &level = book->entries[i];
        // The walk stops at the first empty level, and filled levels after it are not read.
        if (level.n_orders == 0) break;
        if (p0 <= level.price && level.price < p1) volume += level.volume;
    }
    return volume;
}
