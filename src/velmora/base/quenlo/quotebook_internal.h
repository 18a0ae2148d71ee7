// What the binding files of `velmora.base.quenlo.quotebook` share with each
// other (other modules include quotebook_capi.h only).
#pragma once

#include <Python.h>

#include <cstdint>
#include <limits>

#include "alloc/allocator_protocol.h"
#include "base/quenlo/quotebook_capi.h"
#include "base/quenlo/quotebook_state.h"
#include "orderbook/book_lookup.h"
#include "quenlo/quenlo_capi.h"

namespace quotebook {

// The NaN that stands for an unknown price or an absent level value.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

extern PyTypeObject OrderBook_Type;
extern PyTypeObject TickDataLite_Type;
extern PyTypeObject TickData_Type;
extern OrderBookVtable order_book_vtable;
extern TickDataVtable tick_data_vtable;

// Readying each class (after the state is bound): sets its base, readies it,
// publishes its table and adds it to the module.
bool ready_order_book(PyObject *module);
bool ready_tick_lite(PyObject *module);
bool ready_tick(PyObject *module);

// ---- OrderBook (order_book.cpp, order_book_io.cpp) ----

inline OrderBookObject *as_book(PyObject *self) { return reinterpret_cast<OrderBookObject *>(self); }

// Bounds every reader keeps to (see OrderBookObject::slots).
inline uint64_t book_capacity(const OrderBookObject *book) { return book_capacity_within(book->header, book->slots); }
inline uint64_t book_size(const OrderBookObject *book) { return book_size_within(book->header, book->slots); }

// A new shell of `type` (an OrderBook class), made as calling the class with
// no arguments would make it, without running a Python __init__.
OrderBookObject *new_book_shell(PyTypeObject *type);

// A zeroed buffer for `capacity` levels from MD_DEFAULT_ALLOCATOR; null
// with MemoryError "Failed to allocate memory for OrderBook".
md_orderbook *request_book_buffer(uint64_t capacity);

// Points `book` at `buffer`, letting go of the memory it showed before (an
// owned buffer is freed, a keeper or a caller's buffer released). `keeper`
// is stolen (may be null): the keeper of the tick header whose book a view
// shows.
void book_adopt(OrderBookObject *book, md_orderbook *buffer, int owner, uint64_t slots, PyObject *keeper);

// A new owning, empty OrderBook of capacity MD_CFG_BOOK_SIZE, flagged
// sorted (what OrderBook(direction=direction) makes).
OrderBookObject *new_empty_book(int direction);

// The level as a tuple (price, volume, n_orders).
PyObject *level_tuple(const md_orderbook_entry &level);

// Buffer export, byte images, NumPy views (order_book_io.cpp).
extern PyBufferProcs order_book_buffer_procs;
PyObject *book_c_to_bytes(OrderBookObject *self);
PyObject *book_c_from_bytes(const void *image, size_t length);
PyObject *book_to_numpy(PyObject *self, PyObject *unused);
PyObject *book_to_bytes(PyObject *self, PyObject *unused);
PyObject *book_from_bytes(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *book_from_buffer(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// Property `price`, `volume` or `n_orders`: None when empty, else the
// column of the object's to_numpy() over the filled levels.
PyObject *book_column(PyObject *self, const char *field);

// ---- ticks (tick_*.cpp) ----

inline MarketDataObject *as_record(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }
inline TickDataObject *as_tick(PyObject *self) { return reinterpret_cast<TickDataObject *>(self); }
inline TickDataLiteObject *as_tick_lite(PyObject *self) { return reinterpret_cast<TickDataLiteObject *>(self); }

// The object's header when it is a tick header this class can read: code 31
// or 32 (`allow_lite`), or 32 only; null with ValueError otherwise (an
// object made without __init__ has none).
md_variant *tick_header(PyObject *self, bool allow_lite);

// Attaches `header` to `self` through MarketData's table (releasing a
// different header it owned), setting `data_addr` too: 0, or -1 with the
// RuntimeError of an owned header a simulator holds (nothing changed). Only
// a header the object owns can be refused.
int attach_header(PyObject *self, md_variant *header, int owner);

// A new keeper that frees `header` when the last of its holders goes; null
// with the exception set (the header then stays with the caller).
PyObject *keep_header(md_variant *header);

// Gives the tick the header `keeper` (stolen) holds, as its owner: the tick
// holds the keeper and its views share it.
void attach_kept_header(PyObject *self, PyObject *keeper);

// The keeper of the tick's current header (borrowed), or null when the tick
// shows a header owned elsewhere or has none.
PyObject *tick_header_keeper(TickDataObject *tick);

// Lets go of the tick's books (dealloc, GC clear, a new __init__): the
// header's pointer to a book the tick owns is nulled, since the header may
// outlive the book; the fields become `replacement` (None or null).
void release_tick_books(TickDataObject *tick, PyObject *replacement);

// Lets go of the header too: after the books, the header leaves the object
// and the tick drops its keeper (which frees the header once no view holds
// it); `header` becomes null.
void release_tick_header(TickDataObject *tick);

// The C entries behind TickData's table slots 5 and 6.
void tick_c_parse(TickDataObject *self, PyObject *kwargs);
PyObject *tick_c_lite(TickDataObject *self, const int *optional_copy);
// Python methods: TickData.parse, TickData.lite, TickData.__copy__.
PyObject *tick_parse_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *tick_lite_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *tick_copy_method(PyObject *self, PyObject *unused);
// TickDataLite.__copy__: the base's copy; a copy that came out as a TickData
// (a view over a code-32 header) takes books of its own.
PyObject *tick_lite_copy_method(PyObject *self, PyObject *unused);

// The two decoders written into quenlo's variables (tick_decoders.cpp).
PyObject *tick_lite_from_header(md_variant *header, int owner);
PyObject *tick_from_header(md_variant *header, int owner);

} // namespace quotebook

namespace quotebook {

// ---- start-up (quotebook_imports.cpp) ----

// Binds what the state holds of the other modules but for the
// enumerations: false with an exception set.
bool bind_outside();
// Imports TransactionDirection, TransactionOffset and TransactionSide from
// the sibling module brivet, relatively to the package of `module` (this
// module).
bool bind_record_enums(PyObject *module);
// Writes the two decoders into quenlo's decoder variables: the import's last
// step, which cannot fail, so that a failed import leaves quenlo decoding
// with nothing of this module.
void register_decoders();

} // namespace quotebook
