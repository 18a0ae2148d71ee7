// Best-first ordering of the levels of one book side.
//
// Filled levels (n_orders != 0) come before empty ones; among filled levels
// a bid book puts the higher price first and an ask book the lower. A NaN
// price sorts after every number (and equal to another NaN), so the
// comparison is a proper ordering: sorting is only defined for a consistent
// ordering, and a NaN that compared equal to everything would not give one.
//
// Sorting is lazy and happens once: a book whose `sorted` flag is set is left
// as it is, and the flag is never cleared here.
#pragma once

#include <stdint.h>

#include "records/md_orderbook.h"

#ifdef __cplusplus
extern "C" {
#endif

// The same ordering as qsort comparators over md_orderbook_entry (-1: a
// goes first, 1: b does, 0: either).
int c_book_cmp_bid(const void *a, const void *b);
int c_book_cmp_ask(const void *a, const void *b);

// Sorts the filled levels best first and sets `sorted`. A null book, an
// empty one or one already flagged sorted is left unchanged (0). A direction
// other than 2 (bid) or 0 (ask) gives -1 and changes nothing. Never touches a
// level at or beyond `capacity`, whatever `size` says.
int c_book_sort(md_orderbook *book);

// The same for a book whose memory holds only `slots` levels (a buffer that
// someone else can write to): never touches a level at or beyond
// min(capacity, slots).
int c_book_sort_within(md_orderbook *book, uint64_t slots);

#ifdef __cplusplus
}
#endif
