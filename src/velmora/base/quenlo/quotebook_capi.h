// The classes of `velmora.base.quenlo.quotebook` as other modules bind them:
// the object layouts of `OrderBook`, `TickDataLite` and `TickData` and their
// C-level method tables (each published under `__vtable__` in its class's
// dict with the type text below).
//
//     OrderBookVtable *table = nullptr;
//     PyTypeObject *book_type = py::class_import(QUOTEBOOK_MODULE, "OrderBook", sizeof(OrderBookObject),
//                                                ORDER_BOOK_VTABLE_TEXT, &table);
//
// Include roots: velmora/ (this file is "base/quenlo/quotebook_capi.h"),
// outside/ (quenlo_capi.h) and native/ (the record layouts).
#pragma once

#include <Python.h>

#include <stddef.h>
#include <stdint.h>

#include "quenlo/quenlo_capi.h"
#include "records/md_orderbook.h"

#define QUOTEBOOK_MODULE "velmora.base.quenlo.quotebook"

struct OrderBookObject;
struct TickDataLiteObject;
struct TickDataObject;

// C-level methods of OrderBook, in slot order. Entries that return nothing
// leave a Python exception set on failure; callers test for one right after.
struct OrderBookVtable {
    // Slot 0: sorts the filled levels best first unless the book is already
    // flagged sorted. RuntimeError for a shell, a direction other than 0 or
    // 2, or a view over read-only memory that would have to be written.
    void (*c_sort)(OrderBookObject *self);
    // Slot 1: the volume of the levels with p0 <= price < p1 (sorts first;
    // on error 0.0 with the exception set).
    double (*c_loc_volume)(OrderBookObject *self, double p0, double p1);
    // Slot 2: the whole buffer, (capacity + 1) * 24 bytes, as bytes.
    PyObject *(*c_to_bytes)(OrderBookObject *self);
    // Slot 3 (static): a new owning OrderBook holding a copy of the image of
    // `length` bytes at `image`; ValueError when the image does not hold the
    // book it states.
    PyObject *(*c_from_bytes)(const void *image, size_t length);
    // Slot 4: the first filled level whose price equals `price`, as a tuple
    // (price, volume, n_orders), without sorting; IndexError when none does.
    // Runs a Python subclass's override of `at_price`.
    PyObject *(*at_price)(OrderBookObject *self, double price);
    // Slot 5: level `idx` after sorting (negative counts back from size);
    // IndexError when out of range. Runs a Python subclass's override of
    // `at_level`.
    PyObject *(*at_level)(OrderBookObject *self, Py_ssize_t idx);
};

#define ORDER_BOOK_VTABLE_TEXT "struct OrderBookVtable *"

struct OrderBookObject {
    PyObject_HEAD
    OrderBookVtable *vtable;
    md_orderbook *header; // the buffer; null for a shell
    int owner;            // 1: the buffer is freed (c_ap_free) with the object
    Py_ssize_t iter_index; // position of the running iteration
    // The keeper (a reference-counted holder, no Python object inside) of the
    // tick header whose book this view shows; null for owning books, shells
    // and views of memory owned outside Python.
    PyObject *keeper;
    // Level slots the memory is known to hold. Readers never go past
    // min(capacity, slots), so a view's memory that someone else rewrites
    // cannot send them outside it.
    uint64_t slots;
    int readonly; // 1: a view over read-only memory (never sorted in place)
    // The caller's buffer a view made by from_buffer shows, held (so neither
    // freed nor resized) until the view lets go of it; null otherwise.
    Py_buffer *source;
};

// TickDataLite adds no C-level methods: its table is MarketData's, unchanged
// (QUENLO_VTABLE_TYPE_TEXT).
struct TickDataLiteObject {
    MarketDataObject base_object;
    // The keeper of the tick header a view reads (TickData.lite(copy=False)),
    // shared with that tick; null for an object that owns its header or was
    // decoded.
    PyObject *keeper;
};

// TickData's table: MarketData's five slots unchanged, then its own.
struct TickDataVtable {
    MarketDataVtable market_data;
    // Slot 5: writes the depth-level keywords of `kwargs` (a dict) into the
    // books and stores the other keys in the object's __dict__; leaves an
    // exception set on failure. Runs a Python subclass's override of `parse`.
    void (*parse)(TickDataObject *self, PyObject *kwargs);
    // Slot 6: a TickDataLite: with copy (null or *copy != 0) an owning copy
    // of the light-tick fields, else a view of this tick's header.
    PyObject *(*lite)(TickDataObject *self, const int *optional_copy);
};

#define TICK_DATA_VTABLE_TEXT "struct TickDataVtable *"

struct TickDataObject {
    MarketDataObject base_object;
    PyObject *bid; // OrderBook (direction 2) or None; the header's bid_book is its buffer
    PyObject *ask; // OrderBook (direction 0) or None; the header's ask_book is its buffer
    // The keeper of a header the tick owns (made, copied or decoded with
    // owner 1): views of the header (lite without copy, the book views of a
    // decoded tick) hold it too, and the header is freed when the last of
    // them goes. Null for a tick that shows a header owned elsewhere; the
    // C-level `owner` then says whether the base frees it.
    PyObject *keeper;
};

static_assert(offsetof(OrderBookObject, vtable) == 16, "OrderBook: the table follows the object head");
static_assert(offsetof(OrderBookObject, header) == 24, "OrderBook.header");
static_assert(offsetof(OrderBookObject, owner) == 32, "OrderBook.owner");
static_assert(offsetof(OrderBookObject, iter_index) == 40, "OrderBook.iter_index");
static_assert(offsetof(TickDataLiteObject, keeper) == sizeof(MarketDataObject), "TickDataLite.keeper");
static_assert(offsetof(TickDataObject, bid) == sizeof(MarketDataObject), "TickData.bid follows MarketData");
static_assert(offsetof(TickDataObject, ask) == sizeof(MarketDataObject) + 8, "TickData.ask");
