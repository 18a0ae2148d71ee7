// The decoders through which the market-data base module turns existing
// code-31 and code-32 headers into objects (written into its decoder
// variables at import). A decoded object holds the header with the owner
// flag it is given; a decoded TickData keeps a header it owns in a keeper
// and shows the header's books through two OrderBook views that never own
// them but hold that keeper.
#include "base/quenlo/quotebook_internal.h"
#include "pyapi/keeper.h"
#include "pyapi/ref.h"

namespace quotebook {

namespace {

using py::Ref;

// An object of `type` made without __init__, as the class's allocation
// makes it.
Ref bare_object(PyTypeObject *type) {
    Ref no_args = Ref::steal(PyTuple_New(0));
    return no_args ? Ref::steal(type->tp_new(type, no_args.get(), nullptr)) : Ref();
}

// One of the header's books as the decoder finds it.
struct BookAt {
    md_orderbook *book;
    uint64_t capacity;
};

BookAt book_at(md_orderbook *book) { return {book, book != nullptr ? book->capacity : 0}; }

// A view of one of the header's books holding the header's `keeper` (null
// for a header owned elsewhere), or a shell when there is no book.
Ref book_view(const BookAt &at, PyObject *keeper) {
    Ref view = Ref::steal(reinterpret_cast<PyObject *>(new_book_shell(&OrderBook_Type)));
    if (view && at.book != nullptr) book_adopt(as_book(view.get()), at.book, 0, at.capacity, Py_XNewRef(keeper));
    return view;
}

} // namespace

PyObject *tick_lite_from_header(md_variant *header, int owner) {
    if (header == nullptr || (header->meta.dtype != DTYPE_TICK_LITE && header->meta.dtype != DTYPE_TICK)) {
        PyErr_SetString(PyExc_ValueError, "tick_lite_from_header needs a header of data type 31 or 32");
        return nullptr;
    }
    Ref lite = bare_object(&TickDataLite_Type);
    if (!lite) return nullptr;
    attach_header(lite.get(), header, owner);
    return lite.release();
}

PyObject *tick_from_header(md_variant *header, int owner) {
    if (header == nullptr || header->meta.dtype != DTYPE_TICK) {
        PyErr_SetString(PyExc_ValueError, "tick_from_header needs a header of data type 32");
        return nullptr;
    }
    // The books are read before any object is made: making one may run the
    // collector, whose Python code may let go of the books of the record
    // this header was copied from (a copy replaces its views' books next).
    const BookAt bid_at = book_at(header->tick.bid_book);
    const BookAt ask_at = book_at(header->tick.ask_book);
    Ref tick = bare_object(&TickData_Type);
    Ref keeper = tick && owner ? Ref::steal(keep_header(header)) : Ref();
    if (!tick || (owner && !keeper)) return nullptr; // the header stays with the caller
    Ref bid = book_view(bid_at, keeper.get());
    Ref ask = bid ? book_view(ask_at, keeper.get()) : Ref();
    if (!ask) {
        py::keeper_forget(keeper.get()); // the header stays with the caller
        return nullptr;
    }
    TickDataObject *object = as_tick(tick.get());
    if (keeper) {
        attach_kept_header(tick.get(), keeper.release());
    } else {
        attach_header(tick.get(), header, 0);
    }
    py::replace_field(object->bid, bid.get());
    py::replace_field(object->ask, ask.get());
    return tick.release();
}

} // namespace quotebook
