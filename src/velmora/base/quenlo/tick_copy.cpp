// TickData.lite and TickData.__copy__: a light tick out of a full one (an
// owning copy or a view), and a full copy with books of its own.
#include <cstring>
#include <initializer_list>

#include "alloc/ap_owned.h"
#include "base/quenlo/quotebook_internal.h"
#include "orderbook/book_image.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quotebook {

namespace {

using py::Ref;

// The ten light-tick fields, which a code-32 body starts with.
constexpr size_t kLiteFieldsAt = offsetof(md_tick_lite, bid_price);
constexpr size_t kLiteFieldsEnd = sizeof(md_tick_lite);

PyObject *new_bare_lite() {
    Ref no_args = Ref::steal(PyTuple_New(0));
    return no_args ? TickDataLite_Type.tp_new(&TickDataLite_Type, no_args.get(), nullptr) : nullptr;
}

// Copies of the books a tick header points at, taken before a copy of the
// header is made: until the copy has books of its own its header points at
// the source's, and making the copy object may run Python code (the
// collector) that re-initialises the source, which frees those books. The
// copies are made in C from the header as it is at the start of the call.
struct BookCopies {
    ApOwned<md_orderbook> bid;
    ApOwned<md_orderbook> ask;
};

// A buffer holding the same levels as `shared` (nothing for no book).
bool copy_book(const md_orderbook *shared, ApOwned<md_orderbook> &out) {
    if (shared == nullptr) return true;
    md_orderbook *buffer = request_book_buffer(shared->capacity);
    if (buffer == nullptr) return false;
    size_t bytes = 0;
    book_buffer_bytes(shared->capacity, &bytes); // fits: the request above succeeded
    std::memcpy(buffer, shared, bytes);
    out.reset(buffer);
    return true;
}

// The books of the code-32 header `source` holds now; none for another
// header (or none: the base's copy then raises for it).
bool copy_books_of(PyObject *source, BookCopies &out) {
    const md_variant *header = as_record(source)->header;
    if (header == nullptr || header->meta.dtype != DTYPE_TICK) return true;
    return copy_book(header->tick.bid_book, out.bid) && copy_book(header->tick.ask_book, out.ask);
}

// Points a fresh copy's header and book objects at `books`, owned by the
// book objects. The copy's header was duplicated from the source with no
// Python code run since the books were copied, so it pointed at the books
// copied (and at none where there were none).
bool give_copy_books(PyObject *copy, BookCopies &books) {
    TickDataObject *tick = as_tick(copy);
    // Book objects first: making one may run the collector.
    for (bool bid : {true, false}) {
        PyObject *&field = bid ? tick->bid : tick->ask;
        const ApOwned<md_orderbook> &buffer = bid ? books.bid : books.ask;
        if (!buffer || (field != nullptr && PyObject_TypeCheck(field, &OrderBook_Type))) continue;
        Ref shell = Ref::steal(reinterpret_cast<PyObject *>(new_book_shell(&OrderBook_Type)));
        if (!shell) return false;
        py::replace_field(field, shell.get());
    }
    md_variant *header = tick_header(copy, false);
    if (header == nullptr) return false;
    for (bool bid : {true, false}) {
        ApOwned<md_orderbook> &buffer = bid ? books.bid : books.ask;
        if (!buffer) continue;
        md_orderbook *taken = buffer.release();
        book_adopt(as_book(bid ? tick->bid : tick->ask), taken, 1, taken->capacity, nullptr);
        (bid ? header->tick.bid_book : header->tick.ask_book) = taken;
    }
    return true;
}

} // namespace

PyObject *tick_c_lite(TickDataObject *self, const int *optional_copy) {
    const bool copy = optional_copy == nullptr || *optional_copy != 0;
    auto *object = reinterpret_cast<PyObject *>(self);
    if (tick_header(object, false) == nullptr) return nullptr;
    // Making the object may run Python code (the collector) that
    // re-initialises this tick: its header and keeper are read after.
    Ref lite = Ref::steal(new_bare_lite());
    if (!lite) return nullptr;
    md_variant *header = tick_header(object, false);
    if (header == nullptr) return nullptr;
    // A view shares the keeper of this tick's header. A tick that shows a
    // header owned elsewhere (a decoder's owner-0 object) has none to share,
    // so it hands out a copy instead.
    PyObject *keeper = copy ? nullptr : tick_header_keeper(self);
    if (keeper == nullptr) {
        md_variant *own = state().init_buffer(DTYPE_TICK_LITE, header->meta.ticker, header->meta.timestamp);
        if (own == nullptr || PyErr_Occurred()) {
            if (own != nullptr) c_ap_free(own);
            return nullptr;
        }
        std::memcpy(reinterpret_cast<unsigned char *>(own) + kLiteFieldsAt,
                    reinterpret_cast<const unsigned char *>(header) + kLiteFieldsAt, kLiteFieldsEnd - kLiteFieldsAt);
        attach_header(lite.get(), own, 1);
        return lite.release();
    }
    // A view: it reads this header in place and keeps it alive.
    attach_header(lite.get(), header, 0);
    as_tick_lite(lite.get())->keeper = Py_NewRef(keeper);
    return lite.release();
}

PyObject *tick_lite_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"copy"};
    static constexpr py::Signature kSignature{.function = "lite", .names = kNames};
    PyObject *value;
    if (!py::bind(kSignature, args, nargs, kwnames, &value)) return nullptr;
    int copy = 1;
    if (value != nullptr && (copy = PyObject_IsTrue(value)) < 0) return nullptr;
    return tick_c_lite(as_tick(self), &copy);
}

PyObject *tick_copy_method(PyObject *self, PyObject * /*unused*/) {
    BookCopies books;
    if (!copy_books_of(self, books)) return nullptr;
    // The base's own __copy__, not a subclass override that may call us.
    Ref result = Ref::steal(PyObject_CallOneArg(state().market_data_copy, self));
    if (!result) return nullptr;
    if (!py::check_converts(result.get(), &TickData_Type, false, py::TypeNames::full, py::TypeNames::short_names)) {
        return nullptr;
    }
    return give_copy_books(result.get(), books) ? result.release() : nullptr;
}

PyObject *tick_lite_copy_method(PyObject *self, PyObject * /*unused*/) {
    // A view over a code-32 header copies into a TickData whose header points
    // at the viewed tick's books; it takes books of its own, as a tick's copy
    // does, so that it does not depend on that tick staying alive.
    BookCopies books;
    if (!copy_books_of(self, books)) return nullptr;
    Ref result = Ref::steal(PyObject_CallOneArg(state().market_data_copy, self));
    if (!result) return nullptr;
    if (PyObject_TypeCheck(result.get(), &TickData_Type) && !give_copy_books(result.get(), books)) {
        return nullptr;
    }
    return result.release();
}

} // namespace quotebook
