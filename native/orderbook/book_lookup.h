// Reading the levels of one book side without ever leaving its buffer.
//
// Every reader takes `slots`, the number of level slots the book's memory is
// known to hold. For a book this system allocated that is its `capacity`;
// for a view over memory that others can write to it is what the memory held
// when the view was made, so a `capacity` or `size` written there later cannot
// send a reader past the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/md_orderbook.h"

#ifdef __cplusplus
extern "C" {
#endif

// Level slots a reader may touch: min(capacity, slots); 0 for a null book.
uint64_t book_capacity_within(const md_orderbook *book, uint64_t slots);

// Filled levels a reader may touch: min(size, capacity, slots).
uint64_t book_size_within(const md_orderbook *book, uint64_t slots);

// The storage index of level `idx` (negative counts back from the filled
// size), or -1 when idx < -size or idx >= size.
int64_t book_level_index(const md_orderbook *book, uint64_t slots, int64_t idx);

// The first filled level, in storage order, whose price equals `price`
// exactly; -1 when none does (a NaN price never matches). Does not sort.
int64_t book_find_price(const md_orderbook *book, uint64_t slots, double price);

// Sum of the volumes of the levels with p0 <= price < p1, walking from level
// 0 up to the filled size and stopping at the first empty level (a NaN price
// never counts). The walk goes on when prices leave the range.
double book_loc_volume(const md_orderbook *book, uint64_t slots, double p0, double p1);

#ifdef __cplusplus
}
#endif
