/*
 * Puts a book side's levels best first with one comparison, shared by the qsort comparators and
 * the in-place std::sort. Sorting covers only min(size, capacity, slots) levels, and the sorted
 * flag makes it a one-time step per book.
 */
#include "orderbook/book_order.h"

#include <algorithm>
#include <cmath>

#include "orderbook/book_lookup.h"
#include "records/md_side.h"

namespace {

// -1 when `a` goes first, 1 when `b` does, 0 when either order is fine.
// `higher_first` picks the bid order.
int compare_levels(const md_orderbook_entry *a, const md_orderbook_entry *b, bool higher_first) {
    const bool a_filled = a->n_orders != 0;
    const bool b_filled = b->n_orders != 0;
    // Filled levels go before empty ones, whatever their prices.
    if (a_filled != b_filled) return a_filled ? -1 : 1;
    // Empty levels all compare equal, so their prices never affect order.
    if (!a_filled) return 0;
    const bool a_nan = std::isnan(a->price);
    const bool b_nan = std::isnan(b->price);
    // NaN goes after every number and ties with NaN, which keeps the ordering consistent.
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
    if (a->price == b->price) return 0;
    // On a bid book, 101 against 100 gives -1; on an ask book it gives 1.
    const bool a_better = higher_first ? a->price > b->price : a->price < b->price;
    return a_better ? -1 : 1;
}

} // namespace

extern "C" int c_book_cmp_bid(const void *a, const void *b) {
    return compare_levels(static_cast<const md_orderbook_entry *>(a), static_cast<const md_orderbook_entry *>(b),
                          true);
}

extern "C" int c_book_cmp_ask(const void *a, const void *b) {
    return compare_levels(static_cast<const md_orderbook_entry *>(a), static_cast<const md_orderbook_entry *>(b),
                          false);
}

extern "C" int c_book_sort_within(md_orderbook *book, uint64_t slots) {
    if (book == nullptr) return 0;
    const uint64_t filled = book_size_within(book, slots);
    // An empty book is left with its flag unset, so a later call with more levels still sorts.
    if (filled == 0 || book->sorted) return 0;
    if (book->direction != DIRECTION_LONG && book->direction != DIRECTION_SHORT) return -1;
    const bool higher_first = book->direction == DIRECTION_LONG;
    // In place, no allocation; equal levels end in no fixed order.
    std::sort(book->entries, book->entries + filled, [higher_first](const md_orderbook_entry &a,
                                                                     const md_orderbook_entry &b) {
        // Taking only a result below 0 as "less" gives std::sort the strict ordering it requires.
        return compare_levels(&a, &b, higher_first) < 0;
    });
    book->sorted = 1;
    return 0;
}

extern "C" int c_book_sort(md_orderbook *book) {
    // The book's own capacity is used as slots, so a size beyond it is capped at capacity.
    return book == nullptr ? 0 : c_book_sort_within(book, book->capacity);
}
