// Lifetimes of what a TickData shares: its header with TickDataLite views
// (lite without copy) and with the views of the header's books, and its own
// books with the header.
//
// A view never reads memory that is gone:
//   - The first time an owning tick shares its header, the header goes to a
//     keeper (a capsule that frees it through the allocator protocol) that
//     the tick and every view hold; the tick's `owner` then reads 0, so
//     neither the tick's end nor a later __init__ frees the header under a
//     view.
//   - Book views of a decoded tick show books that the header owns (or that
//     live outside Python); when such a view is handed out, or is still held
//     when the tick lets go of it, it takes the keeper too.
//   - Books the tick owns outlive the header's use of them only as books:
//     when the tick lets go of them, the header's pointers to them are nulled,
//     so a header kept alive by a view never points at a freed book.
#include "base/quenlo/quotebook_internal.h"
#include "pyapi/ref.h"

namespace quotebook {

namespace {

using py::Ref;

constexpr const char *kHeaderKeeperName = "velmora.base.quenlo.quotebook.header_keeper";

void free_kept_header(PyObject *capsule) {
    void *header = PyCapsule_GetPointer(capsule, kHeaderKeeperName);
    if (header != nullptr) c_ap_free(header);
}

md_variant *kept_header(PyObject *keeper) {
    return static_cast<md_variant *>(PyCapsule_GetPointer(keeper, kHeaderKeeperName));
}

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
    if (book->header == nullptr) return;
    if (book->owner) {
        md_orderbook **slot = book_slot(tick->base_object.header, bid);
        if (slot != nullptr && *slot == book->header) *slot = nullptr;
    } else if (book->base == nullptr && Py_REFCNT(book_object.get()) > 1) {
        book->base = share_tick_header(tick);
    }
}

} // namespace

void attach_header(PyObject *self, md_variant *header, int owner) {
    outside.market_data_table->c_attach_header(as_record(self), header, owner);
}

PyObject *share_tick_header(TickDataObject *tick) {
    md_variant *header = tick->base_object.header;
    if (header == nullptr) return nullptr;
    if (tick->keeper != nullptr && kept_header(tick->keeper) == header) return Py_NewRef(tick->keeper);
    if (!tick->base_object.owner) return nullptr;
    // This may run while an exception is being raised (during dealloc or a
    // failing call): keep it as it is.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *keeper = PyCapsule_New(header, kHeaderKeeperName, free_kept_header);
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    // Without a keeper the header stays allocated rather than freed under a view.
    tick->base_object.owner = 0;
    if (keeper == nullptr) return nullptr;
    Py_XSETREF(tick->keeper, keeper);
    return Py_NewRef(keeper);
}

void release_tick_books(TickDataObject *tick, PyObject *replacement) {
    release_side(tick, tick->bid, true, replacement);
    release_side(tick, tick->ask, false, replacement);
}

void release_tick_header(TickDataObject *tick) {
    release_tick_books(tick, nullptr);
    auto *self = reinterpret_cast<PyObject *>(tick);
    Ref keeper = Ref::steal(tick->keeper);
    tick->keeper = nullptr;
    // The keeper, when it holds this header, frees it once no view needs it;
    // otherwise an owned header is freed now.
    attach_header(self, nullptr, 0);
}

} // namespace quotebook
