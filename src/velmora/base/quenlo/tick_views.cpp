// Lifetimes of what a TickData shares: its header with TickDataLite views
// (lite without copy) and with the views of the header's books, and its own
// books with the header.
//
// One rule: a header the tick owns lives in a keeper from the moment the
// tick gets it (construction, copy, a decoder with owner 1). The tick and
// every view of the header hold that keeper, so the header is freed when the
// last of them goes, never under a view. A tick that shows a header owned
// elsewhere (a decoder's owner-0 object) has no keeper; what it hands out
// then copies instead of sharing.
//
// Books the tick owns outlive the header's use of them only as books: when
// the tick lets go of them, the header's pointers to them are nulled, so a
// header kept alive by a view never points at a freed book.
#include <initializer_list>

#include "base/quenlo/quotebook_internal.h"
#include "pyapi/keeper.h"
#include "pyapi/ref.h"

namespace quotebook {

namespace {

using py::Ref;

void free_header(void *header) { c_ap_free(header); }

// The header's slot for one side's book.
md_orderbook **book_slot(md_variant *header, bool bid) {
    if (header == nullptr || header->meta.dtype != DTYPE_TICK) return nullptr;
    return bid ? &header->tick.bid_book : &header->tick.ask_book;
}

void release_side(TickDataObject *tick, PyObject *&field, bool bid, PyObject *replacement) {
    Ref book_object = Ref::steal(field);
    field = Py_XNewRef(replacement);
    if (!book_object || !PyObject_TypeCheck(book_object.get(), &OrderBook_Type)) return;
    OrderBookObject *book = as_book(book_object.get());
    if (!book->owner || book->header == nullptr) return;
    // The tick's header, and the kept one should the object have been given
    // another header through MarketData's own paths since.
    for (md_variant *header : {tick->base_object.header, static_cast<md_variant *>(py::keeper_record(tick->keeper))}) {
        md_orderbook **slot = book_slot(header, bid);
        if (slot != nullptr && *slot == book->header) *slot = nullptr;
    }
}

} // namespace

int attach_header(PyObject *self, md_variant *header, int owner) {
    return state().market_data_table->c_attach_header(as_record(self), header, owner);
}

PyObject *keep_header(md_variant *header) { return py::keeper_new(header, free_header); }

void attach_kept_header(PyObject *self, PyObject *keeper) {
    py::Ref taken = py::Ref::steal(keeper);
    attach_header(self, static_cast<md_variant *>(py::keeper_record(keeper)), 0);
    py::replace_field(as_tick(self)->keeper, taken.get());
}

PyObject *tick_header_keeper(TickDataObject *tick) {
    md_variant *header = tick->base_object.header;
    if (header == nullptr || py::keeper_record(tick->keeper) != header) return nullptr;
    return tick->keeper;
}

void release_tick_books(TickDataObject *tick, PyObject *replacement) {
    release_side(tick, tick->bid, true, replacement);
    release_side(tick, tick->ask, false, replacement);
}

void release_tick_header(TickDataObject *tick) {
    release_tick_books(tick, nullptr);
    // The header goes from the object first (the base frees one it owns
    // itself); the keeper then frees a kept header unless a view holds it.
    attach_header(reinterpret_cast<PyObject *>(tick), nullptr, 0);
    py::replace_field(tick->keeper, nullptr);
}

} // namespace quotebook
