// TickData.lite and TickData.__copy__: a light tick out of a full one (an
// owning copy or a view), and a full copy with books of its own.
#include <cstring>

#include "base/quenlo/quotebook_internal.h"
#include "orderbook/book_image.h"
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

// Gives the copy's side its own buffer holding the same levels as the book
// its header points at now (the source's), owned by the copy's book object.
bool own_book_copy(md_orderbook *&slot, PyObject *&book_field) {
    const md_orderbook *shared = slot;
    if (shared == nullptr) return true;
    md_orderbook *buffer = request_book_buffer(shared->capacity);
    if (buffer == nullptr) return false;
    size_t bytes = 0;
    book_buffer_bytes(shared->capacity, &bytes); // fits: the request above succeeded
    std::memcpy(buffer, shared, bytes);
    slot = buffer;
    if (book_field == nullptr || !PyObject_TypeCheck(book_field, &OrderBook_Type)) {
        Ref shell = Ref::steal(reinterpret_cast<PyObject *>(new_book_shell(&OrderBook_Type)));
        if (!shell) {
            slot = nullptr;
            c_ap_free(buffer);
            return false;
        }
        py::replace_field(book_field, shell.get());
    }
    book_adopt(as_book(book_field), buffer, 1, buffer->capacity, nullptr);
    return true;
}

} // namespace

PyObject *tick_c_lite(TickDataObject *self, const int *optional_copy) {
    const bool copy = optional_copy == nullptr || *optional_copy != 0;
    auto *object = reinterpret_cast<PyObject *>(self);
    md_variant *header = tick_header(object, false);
    if (header == nullptr) return nullptr;
    Ref lite = Ref::steal(new_bare_lite());
    if (!lite) return nullptr;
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

bool give_copy_its_books(TickDataObject *copy) {
    md_variant *header = tick_header(reinterpret_cast<PyObject *>(copy), false);
    return header != nullptr && own_book_copy(header->tick.bid_book, copy->bid) &&
           own_book_copy(header->tick.ask_book, copy->ask);
}

PyObject *tick_copy_method(PyObject *self, PyObject * /*unused*/) {
    // The base's own __copy__, not a subclass override that may call us.
    Ref result = Ref::steal(PyObject_CallOneArg(state().market_data_copy, self));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &TickData_Type)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to TickData", Py_TYPE(result.get())->tp_name);
        return nullptr;
    }
    return give_copy_its_books(as_tick(result.get())) ? result.release() : nullptr;
}

PyObject *tick_lite_copy_method(PyObject *self, PyObject * /*unused*/) {
    // A view over a code-32 header copies into a TickData whose header points
    // at the viewed tick's books; it takes books of its own, as a tick's copy
    // does, so that it does not depend on that tick staying alive.
    Ref result = Ref::steal(PyObject_CallOneArg(state().market_data_copy, self));
    if (!result) return nullptr;
    if (PyObject_TypeCheck(result.get(), &TickData_Type) && !give_copy_its_books(as_tick(result.get()))) {
        return nullptr;
    }
    return result.release();
}

} // namespace quotebook
