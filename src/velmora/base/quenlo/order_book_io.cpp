// OrderBook's buffer in and out: the buffer export (memoryview, NumPy), the
// NumPy structured view, the byte image and views over callers' buffers.
//
// Bytes and buffers from outside are checked before anything reads them as
// a book (orderbook/book_image.h): the head must be there, the capacity it
// states must fit the bytes, the size must fit the capacity. A view over a
// caller's buffer holds that buffer (its Py_buffer) until the view lets go
// of it, so the memory can neither go away nor be resized under it.
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/quenlo/quotebook_internal.h"
#include "orderbook/book_image.h"
#include "pyapi/arg_errors.h"
#include "pyapi/import_into.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quotebook {

namespace {

using py::Ref;

constexpr size_t kLevelBytes = sizeof(md_orderbook_entry);

// ---- buffer export ----

int book_getbuffer(PyObject *self, Py_buffer *view, int flags) {
    OrderBookObject *book = as_book(self);
    if (book->header == nullptr) {
        PyErr_SetString(PyExc_BufferError, "Uninitialized OrderBook has no buffer.");
        return -1;
    }
    if (book->readonly && (flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "Object is not writable.");
        return -1;
    }
    // Shape and strides in one block: [capacity, 3, 24, 8].
    auto *dims = static_cast<Py_ssize_t *>(PyMem_Malloc(4 * sizeof(Py_ssize_t)));
    if (dims == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "Failed to allocate memory for shape and strides");
        return -1;
    }
    const auto capacity = static_cast<Py_ssize_t>(book_capacity(book));
    dims[0] = capacity;
    dims[1] = 3;
    dims[2] = static_cast<Py_ssize_t>(kLevelBytes);
    dims[3] = 8;
    view->buf = book->header->entries;
    view->obj = Py_NewRef(self);
    view->len = capacity * static_cast<Py_ssize_t>(kLevelBytes);
    view->itemsize = 8;
    view->readonly = book->readonly;
    view->format = nullptr;
    view->ndim = 2;
    view->shape = dims;
    view->strides = dims + 2;
    view->suboffsets = nullptr;
    view->internal = dims;
    return 0;
}

void book_releasebuffer(PyObject * /*self*/, Py_buffer *view) { PyMem_Free(view->internal); }

// ---- NumPy ----

// numpy.ndarray and the level dtype into the state, at the first call.
bool bind_numpy() {
    State &s = state();
    if (s.level_dtype != nullptr) return true;
    Ref ndarray = py::import_attr("numpy", "ndarray");
    Ref dtype_class = ndarray ? py::import_attr("numpy", "dtype") : Ref();
    Ref fields = dtype_class ? Ref::steal(Py_BuildValue("[(ss)(ss)(ss)]", "price", "<f8", "volume", "<f8",
                                                        "n_orders", "<u8"))
                             : Ref();
    Ref dtype = fields ? Ref::steal(PyObject_CallOneArg(dtype_class.get(), fields.get())) : Ref();
    if (!dtype) return false;
    s.ndarray_type = ndarray.release();
    s.level_dtype = dtype.release();
    return true;
}

// ---- byte images ----

// ValueError describing why `length` bytes do not hold the book they state.
void raise_bad_image(const char *what, book_image_status status, size_t length, const book_image_head &head) {
    const auto capacity = static_cast<unsigned long long>(head.capacity);
    switch (status) {
    case BOOK_IMAGE_OK:
        return;
    case BOOK_IMAGE_EMPTY:
        PyErr_Format(PyExc_ValueError, "OrderBook %s is empty", what);
        return;
    case BOOK_IMAGE_SHORT_HEAD:
        PyErr_Format(PyExc_ValueError, "OrderBook %s of %zu bytes is shorter than its 24-byte head", what, length);
        return;
    case BOOK_IMAGE_CAPACITY_OVERFLOW:
        PyErr_Format(PyExc_ValueError, "OrderBook %s states capacity %llu, too large for any buffer", what, capacity);
        return;
    case BOOK_IMAGE_TRUNCATED:
        PyErr_Format(PyExc_ValueError, "OrderBook %s of %zu bytes is shorter than the %zu bytes of its capacity %llu",
                     what, length, head.needed_bytes, capacity);
        return;
    case BOOK_IMAGE_SIZE_OVER_CAPACITY:
        PyErr_Format(PyExc_ValueError, "OrderBook %s states size %llu above its capacity %llu", what,
                     static_cast<unsigned long long>(head.size), capacity);
        return;
    }
}

// ---- views over callers' buffers ----

// The Py_buffer of `source` on the heap, writable when the source allows
// it; null with the exporter's error when `source` is not a buffer.
Py_buffer *hold_buffer(PyObject *source) {
    auto *view = static_cast<Py_buffer *>(PyMem_Calloc(1, sizeof(Py_buffer)));
    if (view == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (PyObject_GetBuffer(source, view, PyBUF_RECORDS) < 0) {
        PyErr_Clear();
        if (PyObject_GetBuffer(source, view, PyBUF_RECORDS_RO) < 0) {
            PyMem_Free(view);
            return nullptr;
        }
    }
    return view;
}

// A held Py_buffer given back unless handed to a book.
struct HeldBuffer {
    Py_buffer *view;
    ~HeldBuffer() {
        if (view == nullptr) return;
        PyBuffer_Release(view);
        PyMem_Free(view);
    }
};

PyObject *raise_out_of_bounds() {
    PyErr_SetString(PyExc_IndexError, "Out of bounds on buffer access (axis 0)");
    return nullptr;
}

} // namespace

PyBufferProcs order_book_buffer_procs = {
    .bf_getbuffer = book_getbuffer,
    .bf_releasebuffer = book_releasebuffer,
};

PyObject *book_to_numpy(PyObject *self, PyObject * /*unused*/) {
    OrderBookObject *book = as_book(self);
    if (book->header == nullptr) {
        PyErr_SetString(PyExc_BufferError, "Uninitialized OrderBook has no buffer.");
        return nullptr;
    }
    if (!bind_numpy()) return nullptr;
    Ref shape = Ref::steal(Py_BuildValue("(K)", static_cast<unsigned long long>(book_capacity(book))));
    if (!shape) return nullptr;
    // The array reads the buffer export in place and keeps the book alive.
    return PyObject_CallFunctionObjArgs(state().ndarray_type, shape.get(), state().level_dtype, self, nullptr);
}

PyObject *book_column(PyObject *self, const char *field) {
    OrderBookObject *book = as_book(self);
    const uint64_t size = book_size(book);
    if (size == 0) Py_RETURN_NONE;
    Ref levels = Ref::steal(PyObject_CallMethod(self, "to_numpy", nullptr));
    Ref name = levels ? Ref::steal(PyUnicode_FromString(field)) : Ref();
    if (!name) return nullptr;
    Ref column = Ref::steal(PyObject_GetItem(levels.get(), name.get()));
    if (!column || size == book_capacity(book)) return column.release();
    return PySequence_GetSlice(column.get(), 0, static_cast<Py_ssize_t>(size));
}

PyObject *book_c_to_bytes(OrderBookObject *self) {
    if (self->header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "Cannot convert uninitialized data to bytes");
        return nullptr;
    }
    const uint64_t capacity = book_capacity(self);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(self->header),
                                     static_cast<Py_ssize_t>((capacity + 1) * kLevelBytes));
}

PyObject *book_to_bytes(PyObject *self, PyObject * /*unused*/) {
    return as_book(self)->vtable->c_to_bytes(as_book(self));
}

PyObject *book_c_from_bytes(const void *image, size_t length) {
    book_image_head head{};
    const book_image_status status = book_image_check(image, length, &head);
    if (status != BOOK_IMAGE_OK) {
        raise_bad_image("image", status, length, head);
        return nullptr;
    }
    Ref book = Ref::steal(reinterpret_cast<PyObject *>(new_book_shell(&OrderBook_Type)));
    if (!book) return nullptr;
    md_orderbook *buffer = request_book_buffer(head.capacity);
    if (buffer == nullptr) return nullptr;
    std::memcpy(buffer, image, head.needed_bytes); // head, padding and every level as they are
    book_adopt(as_book(book.get()), buffer, 1, head.capacity, nullptr);
    return book.release();
}

PyObject *book_from_bytes(PyObject * /*cls*/, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"data"};
    static constexpr py::Signature kSignature{.function = "from_bytes", .names = kNames, .required = 1};
    PyObject *data;
    if (!py::bind(kSignature, args, nargs, kwnames, &data) ||
        !py::check_arg_type(data, &PyBytes_Type, "data", /*none_ok=*/false, /*exact=*/true)) {
        return nullptr;
    }
    return order_book_vtable.c_from_bytes(PyBytes_AS_STRING(data), static_cast<size_t>(PyBytes_GET_SIZE(data)));
}

PyObject *book_from_buffer(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"buffer"};
    static constexpr py::Signature kSignature{.function = "from_buffer", .names = kNames, .required = 1};
    PyObject *source;
    if (!py::bind(kSignature, args, nargs, kwnames, &source)) return nullptr;
    if (source == Py_None) return raise_out_of_bounds();
    HeldBuffer held{hold_buffer(source)};
    Py_buffer *view = held.view;
    if (view == nullptr) return nullptr;
    if (view->len == 0) return raise_out_of_bounds();
    if (!PyBuffer_IsContiguous(view, 'A')) {
        PyErr_SetString(PyExc_ValueError, "OrderBook.from_buffer needs a contiguous buffer");
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(view->buf) % alignof(md_orderbook) != 0) {
        PyErr_SetString(PyExc_ValueError, "OrderBook.from_buffer needs a buffer aligned to 8 bytes");
        return nullptr;
    }
    const auto length = static_cast<size_t>(view->len);
    book_image_head head{};
    const book_image_status status = book_image_check(view->buf, length, &head);
    if (status != BOOK_IMAGE_OK) {
        raise_bad_image("buffer", status, length, head);
        return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    Ref book = Ref::steal(reinterpret_cast<PyObject *>(new_book_shell(type)));
    if (!book) return nullptr;
    OrderBookObject *shown = as_book(book.get());
    book_adopt(shown, static_cast<md_orderbook *>(view->buf), 0, book_slots_in(length), nullptr);
    shown->readonly = view->readonly ? 1 : 0;
    shown->source = std::exchange(held.view, nullptr);
    return book.release();
}

} // namespace quotebook
