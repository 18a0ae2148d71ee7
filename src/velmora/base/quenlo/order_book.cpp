// OrderBook: one side of a depth book over one flat md_orderbook buffer.
//
// Three kinds of object: an owning book (buffer from MD_DEFAULT_ALLOCATOR,
// freed with the object), a view (buffer owned elsewhere: a tick header's
// book, kept alive through the header's keeper, or a caller's buffer, held
// while the view shows it) and a shell (no buffer). Everything that needs
// the buffer reads a shell as an empty book, except sorting (and what sorts
// first), which refuses it.

#include "base/quenlo/quotebook_internal.h"
#include "orderbook/book_image.h"
#include "orderbook/book_order.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"
#include "records/md_side.h"

namespace quotebook {

namespace {

using py::Ref;

// The message for every failed book allocation, including a capacity whose byte size doesn't fit.
constexpr const char *kAllocFailed = "Failed to allocate memory for OrderBook";

// ---- making books ----

OrderBookObject *alloc_book(PyTypeObject *type) {
    // Only the vtable is set; header, owner, keeper and source stay zero, so the object is a shell
    // until book_adopt hands it a buffer.
    auto *book = reinterpret_cast<OrderBookObject *>(type->tp_alloc(type, 0));
    if (book != nullptr) book->vtable = &order_book_vtable; // the rest is zeroed: a shell
    return book;
}

// ValueError "Invalid Direction <n>. expecting <DIRECTION_SHORT> or <DIRECTION_LONG>".
void raise_invalid_direction(int direction) {
    // Both enum members are looked up only to put them in the message; if either lookup fails,
    // that error stands in place of the ValueError.
    Ref shorts = Ref::steal(PyObject_GetAttrString(state().transaction_direction, "DIRECTION_SHORT"));
    Ref longs = shorts ? Ref::steal(PyObject_GetAttrString(state().transaction_direction, "DIRECTION_LONG")) : Ref();
    if (!longs) return;
    PyErr_Format(PyExc_ValueError, "Invalid Direction %d. expecting %S or %S", direction, shorts.get(), longs.get());
}

// len() of a level list; None counts as empty.
bool list_length(PyObject *list, Py_ssize_t *length) {
    *length = list == Py_None ? 0 : PyObject_Length(list);
    // PyObject_Length gives -1 on failure, so false always means an exception is set.
    return *length >= 0;
}

// list[i] as a new reference (lists and tuples directly, other sequences
// through integer indexing).
PyObject *list_item(PyObject *list, Py_ssize_t i) {
    // The fast paths index without a bounds check; callers pass only indexes below the length they
    // read earlier.
    if (PyList_CheckExact(list)) return Py_NewRef(PyList_GET_ITEM(list, i));
    if (PyTuple_CheckExact(list)) return Py_NewRef(PyTuple_GET_ITEM(list, i));
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    return index ? PyObject_GetItem(list, index.get()) : nullptr;
}

// Past the end of a list, a slot gets a NaN price or volume and list_count gives 0 orders, so
// short or None lists leave the tail of the buffer as empty slots.
bool list_double(PyObject *list, Py_ssize_t length, Py_ssize_t i, double *out) {
    if (i >= length) {
        *out = kNaN;
        return true;
    }
    Ref item = Ref::steal(list_item(list, i));
    return item && py::to_c_double(item.get(), out);
}

bool list_count(PyObject *list, Py_ssize_t length, Py_ssize_t i, uint64_t *out) {
    if (i >= length) {
        *out = 0;
        return true;
    }
    Ref item = Ref::steal(list_item(list, i));
    return item && py::to_c_int(item.get(), out, "uint64_t");
}

// Fills every level slot from the lists, then sorts.
bool fill_levels(OrderBookObject *book, PyObject *price, PyObject *volume, PyObject *n_orders) {
    Py_ssize_t n_price, n_volume, n_count;
    if (!list_length(price, &n_price) || !list_length(volume, &n_volume) || !list_length(n_orders, &n_count)) {
        return false;
    }
    md_orderbook *buffer = book->header;
    const uint64_t capacity = buffer->capacity;
    for (uint64_t slot = 0; slot < capacity; ++slot) {
        // Entries past the capacity are ignored. The slot index fits: the
        // buffer holding `capacity` levels exists.
        const auto i = static_cast<Py_ssize_t>(slot);
        md_orderbook_entry &level = buffer->entries[slot];
        if (!list_double(price, n_price, i, &level.price) || !list_double(volume, n_volume, i, &level.volume) ||
            !list_count(n_orders, n_count, i, &level.n_orders)) {
            return false;
        }
        // size counts slots with a nonzero order count, wherever they lie: price [10, 11, 12],
        // n_orders [3, 0, 2] and capacity 4 give size 2. With n_orders None, every count is 0, so
        // size stays where it started.
        if (level.n_orders != 0) ++buffer->size;
    }
    // c_sort reports failure only through the exception state, which is why the result is
    // PyErr_Occurred and not a return code.
    book->vtable->c_sort(book);
    return !PyErr_Occurred();
}

constexpr const char *kBookKeywords[] = {"direction", "price", "volume", "n_orders", "is_sorted"};
// positional 0 makes every argument keyword-only.
constexpr py::Signature kBookSignature{.function = "OrderBook", .names = kBookKeywords, .positional = 0};

PyObject *book_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *values[5];
    if (!py::bind_tuple(kBookSignature, args, kwds, values)) return nullptr;
    // These are references into values, so the None substitution below writes back into the array.
    PyObject *&price = values[kBookSignature.slot("price")], *&volume = values[kBookSignature.slot("volume")];
    PyObject *&n_orders = values[kBookSignature.slot("n_orders")];
    for (PyObject **list : {&price, &volume, &n_orders}) {
        if (*list == nullptr) *list = Py_None;
    }
    int direction;
    // A missing direction becomes DIRECTION_UNKNOWN, which leads to the shell case below.
    if (!py::number_or(values[kBookSignature.slot("direction")], DIRECTION_UNKNOWN, &direction, "int")) return nullptr;
    PyObject *is_sorted_arg = values[kBookSignature.slot("is_sorted")];
    // PyObject_IsTrue gives -1 when the argument's truth test raises.
    int is_sorted = is_sorted_arg != nullptr ? PyObject_IsTrue(is_sorted_arg) : 0;
    if (is_sorted < 0) return nullptr;

    Ref self = Ref::steal(reinterpret_cast<PyObject *>(alloc_book(type)));
    if (!self) return nullptr;
    // Direction 1 makes a shell; 0 and 2 a side; anything else is refused.
    if (direction == DIRECTION_UNKNOWN) return self.release();
    if (direction != DIRECTION_SHORT && direction != DIRECTION_LONG) {
        raise_invalid_direction(direction);
        return nullptr;
    }
    // An owning, empty buffer.
    const uint64_t capacity = *state().book_size;
    md_orderbook *buffer = request_book_buffer(capacity);
    if (buffer == nullptr) return nullptr;
    buffer->capacity = capacity;
    buffer->direction = direction;
    buffer->sorted = is_sorted ? 1 : 0;
    // Owner 1 with no keeper: the buffer is freed with the book. slots is the full capacity.
    book_adopt(as_book(self.get()), buffer, 1, capacity, nullptr);
    // Without prices and volumes the book is empty, and so sorted.
    if (price == Py_None && volume == Py_None) {
        buffer->sorted = 1;
        return self.release();
    }
    // On failure the Ref drops self, and book_dealloc frees the buffer it owns.
    if (!fill_levels(as_book(self.get()), price, volume, n_orders)) return nullptr;
    return self.release();
}

// What a view made by from_buffer shows is the one strong reference a book
// can be part of a cycle through (the caller's buffer object may refer back
// to the book); keepers hold no Python objects.
int book_traverse(PyObject *self, visitproc visit, void *arg) {
    OrderBookObject *book = as_book(self);
    Py_VISIT(book->keeper);
    if (book->source != nullptr) Py_VISIT(book->source->obj);
    return 0;
}

// Breaks a cycle through a caller's buffer: the view lets go of it and
// becomes a shell. Other books keep their memory: an owning book's buffer may
// still be a live tick header's book, and the tick unhooks it when it lets
// go of the book.
int book_clear(PyObject *self) {
    OrderBookObject *book = as_book(self);
    if (book->source != nullptr) book_adopt(book, nullptr, 0, 0, nullptr);
    return 0;
}

void book_dealloc(PyObject *self) {
    // The object is untracked first so the collector can't traverse it while book_adopt releases
    // the buffer, the keeper and any caller's buffer.
    PyObject_GC_UnTrack(self);
    book_adopt(as_book(self), nullptr, 0, 0, nullptr);
    Py_TYPE(self)->tp_free(self);
}

// ---- C-level methods ----

void c_sort(OrderBookObject *self) {
    // Null header: a shell can't be sorted, which also makes loc_volume, at_level, indexing and
    // iteration fail on a shell.
    md_orderbook *buffer = self->header;
    if (buffer == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Uninitialized OrderBook cannot be sorted.");
        return;
    }
    // A read-only view is refused only when sorting would have to write to it: it is not marked
    // sorted and it holds levels.
    if (self->readonly && !buffer->sorted && book_size(self) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "OrderBook over a read-only buffer cannot be sorted.");
        return;
    }
    // A nonzero code from the sort becomes RuntimeError; the function returns nothing, so callers
    // check PyErr_Occurred.
    const int code = c_book_sort_within(buffer, self->slots);
    if (code != 0) PyErr_Format(PyExc_RuntimeError, "OrderBook sorting failed with error code %d.", code);
}

// The book is sorted before the volume is summed; on failure 0.0 comes back with the exception
// set, so callers must check PyErr_Occurred, as py_loc_volume does.
double c_loc_volume(OrderBookObject *self, double p0, double p1) {
    self->vtable->c_sort(self);
    if (PyErr_Occurred()) return 0.0;
    return book_loc_volume(self->header, self->slots, p0, p1);
}

// Unlike level_at, this doesn't sort first; a negative index from book_find_price means no level
// has that price.
PyObject *at_price_impl(OrderBookObject *self, double price) {
    const int64_t i = book_find_price(self->header, self->slots, price);
    if (i >= 0) return level_tuple(self->header->entries[i]);
    Ref value = Ref::steal(PyFloat_FromDouble(price));
    // If boxing the price fails, that MemoryError is left in place of the IndexError.
    if (value) PyErr_Format(PyExc_IndexError, "price %R not found!", value.get());
    return nullptr;
}

// Sort, then the level at `idx` (negative counts back from the size).
PyObject *level_at(OrderBookObject *self, Py_ssize_t idx) {
    // Index lookups need best-first order, so the book is sorted each time; sorting a book already
    // marked sorted is left to c_book_sort_within.
    self->vtable->c_sort(self);
    if (PyErr_Occurred()) return nullptr;
    // A negative result covers both out-of-range cases, for example idx 5 or -6 on a book of size
    // 3.
    const int64_t i = book_level_index(self->header, self->slots, idx);
    if (i < 0) {
        PyErr_SetString(PyExc_IndexError, "OrderBook index out of range");
        return nullptr;
    }
    return level_tuple(self->header->entries[i]);
}

PyObject *py_at_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *py_at_level(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

PyObject *c_at_price(OrderBookObject *self, double price) {
    // When the object's type still has py_at_price as its at_price, the C path runs directly.
    // Otherwise the Python-level method is called with the price boxed as a float, so a subclass
    // override also applies to C callers.
    py::Override override(self, &OrderBook_Type, "at_price", py_at_price);
    if (override.absent()) return at_price_impl(self, price);
    if (override.failed()) return nullptr;
    Ref value = Ref::steal(PyFloat_FromDouble(price));
    return value ? override.call(value.get()).release() : nullptr;
}

PyObject *c_at_level(OrderBookObject *self, Py_ssize_t idx) {
    // Same dispatch as c_at_price, with the index boxed as an int for the override.
    py::Override override(self, &OrderBook_Type, "at_level", py_at_level);
    if (override.absent()) return level_at(self, idx);
    if (override.failed()) return nullptr;
    Ref value = Ref::steal(PyLong_FromSsize_t(idx));
    return value ? override.call(value.get()).release() : nullptr;
}

// ---- Python methods ----

PyObject *py_sort(PyObject *self, PyObject * /*unused*/) {
    // Dispatches through the vtable, so a replaced c_sort is used here too.
    as_book(self)->vtable->c_sort(as_book(self));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_loc_volume(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"p0", "p1"};
    static constexpr py::Signature kSignature{.function = "loc_volume", .names = kNames, .required = 2};
    PyObject *values[2];
    double p0, p1;
    // Binding and both conversions stop at the first failure, leaving that failure's exception
    // set.
    if (!py::bind(kSignature, args, nargs, kwnames, values) || !py::to_c_double(values[kSignature.slot("p0")], &p0) ||
        !py::to_c_double(values[kSignature.slot("p1")], &p1)) {
        return nullptr;
    }
    const double volume = as_book(self)->vtable->c_loc_volume(as_book(self), p0, p1);
    if (PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(volume);
}

PyObject *py_at_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"price"};
    static constexpr py::Signature kSignature{.function = "at_price", .names = kNames, .required = 1};
    double price = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &price)) return nullptr;
    return at_price_impl(as_book(self), price);
}

// PyNumber_Index accepts only integer-like values, so 1.0 raises TypeError; too large a value
// raises OverflowError, whereas book_subscript clamps instead.
bool as_ssize(PyObject *value, Py_ssize_t *out) {
    Ref index = Ref::steal(PyNumber_Index(value));
    if (!index) return false;
    *out = PyLong_AsSsize_t(index.get());
    return !(*out == -1 && PyErr_Occurred());
}

PyObject *py_at_level(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"idx"};
    static constexpr py::Signature kSignature{.function = "at_level", .names = kNames, .required = 1};
    PyObject *value;
    Py_ssize_t idx;
    if (!py::bind(kSignature, args, nargs, kwnames, &value) || !as_ssize(value, &idx)) {
        return nullptr;
    }
    return level_at(as_book(self), idx);
}

// ---- protocols ----

Py_ssize_t book_length(PyObject *self) { return static_cast<Py_ssize_t>(book_size(as_book(self))); }

PyObject *book_subscript(PyObject *self, PyObject *key) {
    // Out-of-range integers clamp, so they fail the range check below.
    const Py_ssize_t idx = PyNumber_AsSsize_t(key, nullptr);
    // -1 is a valid index (the last level), so only a set exception marks failure.
    if (idx == -1 && PyErr_Occurred()) return nullptr;
    return level_at(as_book(self), idx);
}

// The book is its own iterator: each iter() sorts again and resets iter_index to 0, restarting any
// loop already running over the same book.
PyObject *book_iter(PyObject *self) {
    OrderBookObject *book = as_book(self);
    book->vtable->c_sort(book);
    if (PyErr_Occurred()) return nullptr;
    book->iter_index = 0;
    return Py_NewRef(self);
}

PyObject *book_iternext(PyObject *self) {
    OrderBookObject *book = as_book(self);
    // Returning null with no exception set ends the iteration; the size is read again at each
    // step.
    if (book->iter_index < 0 || static_cast<uint64_t>(book->iter_index) >= book_size(book)) return nullptr;
    return level_tuple(book->header->entries[book->iter_index++]);
}

PyObject *book_repr(PyObject *self) {
    const OrderBookObject *book = as_book(self);
    const char *name = py::short_type_name(Py_TYPE(self));
    if (book->header == nullptr) return PyUnicode_FromFormat("<%s>(Uninitialized)", name);
    const int32_t direction = book->header->direction;
    // A long book is the bid side and a short book the ask side; any other direction shows as
    // unknown.
    const char *side = direction == DIRECTION_LONG ? "bid" : direction == DIRECTION_SHORT ? "ask" : "unknown";
    return PyUnicode_FromFormat("<%s %s>(size=%llu, capacity=%llu, sorted=%s)", name, side,
                                static_cast<unsigned long long>(book_size(book)),
                                static_cast<unsigned long long>(book_capacity(book)),
                                book->header->sorted ? "True" : "False");
}

// ---- properties ----

int32_t direction_of(const OrderBookObject *book) {
    // A shell reports DIRECTION_UNKNOWN, as book_new was asked for it.
    return book->header != nullptr ? book->header->direction : DIRECTION_UNKNOWN;
}

PyObject *get_price(PyObject *self, void *) { return book_column(self, "price"); }
PyObject *get_volume(PyObject *self, void *) { return book_column(self, "volume"); }
PyObject *get_n_orders(PyObject *self, void *) { return book_column(self, "n_orders"); }

PyObject *get_sorted(PyObject *self, void *) {
    const OrderBookObject *book = as_book(self);
    return PyBool_FromLong(book->header != nullptr && book->header->sorted != 0);
}

PyObject *get_direction(PyObject *self, void *) {
    Ref code = Ref::steal(PyLong_FromLong(direction_of(as_book(self))));
    // Unlike get_side, a direction with no enum member raises the enum's ValueError here.
    return code ? PyObject_CallOneArg(state().transaction_direction, code.get()) : nullptr;
}

// The member of `enum_type` whose value is `code`, or `code` itself when the
// enum has none (its ValueError is dropped); any other error stands.
PyObject *member_or_value(PyObject *enum_type, PyObject *code) {
    // Only a ValueError (no such member) falls back to the plain int; a TypeError or any other
    // error is returned as is.
    PyObject *member = PyObject_CallOneArg(enum_type, code);
    if (member != nullptr || !PyErr_ExceptionMatches(PyExc_ValueError)) return member;
    PyErr_Clear();
    return Py_NewRef(code);
}

// The direction with the order offset. A view over any image can hold any
// direction, so a value without a member (1 gives 5) comes back as a plain
// int instead of an error.
PyObject *get_side(PyObject *self, void *) {
    Ref value = Ref::steal(PyLong_FromLong(direction_of(as_book(self))));
    Ref direction = value ? Ref::steal(member_or_value(state().transaction_direction, value.get())) : Ref();
    if (!direction) return nullptr;
    Ref order = Ref::steal(PyObject_GetAttrString(state().transaction_offset, "OFFSET_ORDER"));
    if (!order) return nullptr;
    // The side code is the direction bitwise-or'd with OFFSET_ORDER, looked up again as a
    // TransactionSide member.
    Ref code = Ref::steal(PyNumber_Or(direction.get(), order.get()));
    return code ? member_or_value(state().transaction_side, code.get()) : nullptr;
}

PyObject *get_size(PyObject *self, void *) { return PyLong_FromUnsignedLongLong(book_size(as_book(self))); }

PyObject *get_capacity(PyObject *self, void *) { return PyLong_FromUnsignedLongLong(book_capacity(as_book(self))); }

// Pickling is refused through both __reduce__ and __setstate__; bytes go through to_bytes and
// from_bytes instead.
PyMethodDef book_methods[] = {
    {"sort", py_sort, METH_NOARGS, "OrderBook.sort(self) -> None"},
    py::method<METH_FASTCALL | METH_KEYWORDS>("loc_volume", py_loc_volume,
        "OrderBook.loc_volume(self, double p0, double p1) -> float"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("at_price", py_at_price,
        "OrderBook.at_price(self, double price) -> tuple"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("at_level", py_at_level,
        "OrderBook.at_level(self, Py_ssize_t idx) -> tuple"),
    {"to_numpy", book_to_numpy, METH_NOARGS, "OrderBook.to_numpy(self) -> numpy.ndarray"},
    {"to_bytes", book_to_bytes, METH_NOARGS, "OrderBook.to_bytes(self) -> bytes"},
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_bytes", book_from_bytes,
        "OrderBook.from_bytes(cls, bytes data) -> OrderBook"),
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_buffer", book_from_buffer,
        "OrderBook.from_buffer(cls, buffer) -> OrderBook"),
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "OrderBook.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "OrderBook.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef book_getset[] = {
    {"price", get_price, nullptr, "OrderBook.price -> numpy.ndarray | None: prices of the filled levels.", nullptr},
    {"volume", get_volume, nullptr, "OrderBook.volume -> numpy.ndarray | None: volumes of the filled levels.", nullptr},
    {"n_orders", get_n_orders, nullptr, "OrderBook.n_orders -> numpy.ndarray | None: order counts of the filled levels.",
     nullptr},
    {"sorted", get_sorted, nullptr, "OrderBook.sorted -> bool: the levels were put best first once.", nullptr},
    {"side", get_side, nullptr, "OrderBook.side -> TransactionSide: the resting-order side of the book.", nullptr},
    {"direction", get_direction, nullptr, "OrderBook.direction -> TransactionDirection", nullptr},
    {"size", get_size, nullptr, "OrderBook.size -> int: number of filled levels.", nullptr},
    {"capacity", get_capacity, nullptr, "OrderBook.capacity -> int: number of level slots.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The sequence slot gives only len(); indexing comes through the mapping slot, so a key is read as
// an integer index, not a price.
PySequenceMethods book_as_sequence = {
    .sq_length = book_length,
};

PyMappingMethods book_as_mapping = {
    .mp_length = book_length,
    .mp_subscript = book_subscript,
};

} // namespace

// Positional order must follow the fields of OrderBookVtable, since other modules call these
// entries by position.
OrderBookVtable order_book_vtable = {
    c_sort, c_loc_volume, book_c_to_bytes, book_c_from_bytes, c_at_price, c_at_level,
};

// BASETYPE lets Python subclass the book; HAVE_GC pairs with book_traverse and book_clear for
// cycles through a caller's buffer.
PyTypeObject OrderBook_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.quotebook.OrderBook",
    .tp_basicsize = sizeof(OrderBookObject),
    .tp_dealloc = book_dealloc,
    .tp_repr = book_repr,
    .tp_as_sequence = &book_as_sequence,
    .tp_as_mapping = &book_as_mapping,
    .tp_as_buffer = &order_book_buffer_procs,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "OrderBook(*, int direction=1, price=None, volume=None, n_orders=None, bint is_sorted=False)\n\n"
              "One side of a depth book: up to `capacity` levels (price, volume, n_orders) in one flat buffer.",
    .tp_traverse = book_traverse,
    .tp_clear = book_clear,
    .tp_iter = book_iter,
    .tp_iternext = book_iternext,
    .tp_methods = book_methods,
    .tp_getset = book_getset,
    .tp_new = book_new,
};

OrderBookObject *new_book_shell(PyTypeObject *type) {
    // For OrderBook itself the shell is allocated directly. A subclass goes through its own tp_new
    // with no arguments, which book_new turns into a shell.
    if (type == &OrderBook_Type) return alloc_book(type);
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return nullptr;
    Ref book = Ref::steal(type->tp_new(type, no_args.get(), nullptr));
    if (!book) return nullptr;
    // A subclass's tp_new may return any object, so the result is checked before it is cast.
    if (!PyObject_TypeCheck(book.get(), &OrderBook_Type)) {
        PyErr_Format(PyExc_TypeError, "%.200s() did not make an OrderBook", type->tp_name);
        return nullptr;
    }
    return as_book(book.release());
}

md_orderbook *request_book_buffer(uint64_t capacity) {
    size_t bytes = 0;
    void *buffer = nullptr;
    // When book_buffer_bytes reports that the size doesn't fit, no request is made, and the same
    // MemoryError follows.
    if (book_buffer_bytes(capacity, &bytes)) buffer = c_ap_request(bytes, *state().default_allocator);
    if (buffer == nullptr) PyErr_SetString(PyExc_MemoryError, kAllocFailed);
    return static_cast<md_orderbook *>(buffer);
}

void book_adopt(OrderBookObject *book, md_orderbook *buffer, int owner, uint64_t slots, PyObject *keeper) {
    // Only an owned buffer is remembered for freeing; a view's header belongs to someone else.
    md_orderbook *old = book->owner ? book->header : nullptr;
    // The old keeper reference is held until this function returns, so it is released after the
    // new fields are in place. The book then takes over the caller's keeper reference.
    Ref old_keeper = Ref::steal(book->keeper);
    Py_buffer *old_source = book->source;
    book->header = buffer;
    book->owner = owner != 0 ? 1 : 0;
    book->slots = slots;
    book->keeper = keeper;
    // Every adopt clears readonly and source, so a caller making a read-only view or one over a
    // caller's buffer must set them after this call.
    book->readonly = 0;
    book->source = nullptr;
    book->iter_index = 0;
    // The old buffer is freed only if it differs from the new one, so adopting the same owned
    // buffer again keeps it alive.
    if (old != nullptr && old != buffer) c_ap_free(old);
    if (old_source != nullptr) {
        PyBuffer_Release(old_source);
        PyMem_Free(old_source);
    }
}

// Always makes an exact OrderBook with an owned buffer of the shared book size, marked sorted
// because it holds no levels yet.
OrderBookObject *new_empty_book(int direction) {
    Ref book = Ref::steal(reinterpret_cast<PyObject *>(alloc_book(&OrderBook_Type)));
    if (!book) return nullptr;
    const uint64_t capacity = *state().book_size;
    md_orderbook *buffer = request_book_buffer(capacity);
    if (buffer == nullptr) return nullptr;
    buffer->capacity = capacity;
    buffer->direction = direction;
    buffer->sorted = 1;
    book_adopt(as_book(book.get()), buffer, 1, capacity, nullptr);
    return as_book(book.release());
}

// Each value is made only if the one before it succeeded; any failure returns null, and the Refs
// drop what was already made.
PyObject *level_tuple(const md_orderbook_entry &level) {
    Ref price = Ref::steal(PyFloat_FromDouble(level.price));
    Ref volume = price ? Ref::steal(PyFloat_FromDouble(level.volume)) : Ref();
    Ref orders = volume ? Ref::steal(PyLong_FromUnsignedLongLong(level.n_orders)) : Ref();
    if (!orders) return nullptr;
    return PyTuple_Pack(3, price.get(), volume.get(), orders.get());
}

// Adds the type to the module along with its vtable, published under ORDER_BOOK_VTABLE_TEXT for
// modules that call the book's C methods.
bool ready_order_book(PyObject *module) {
    return py::add_type(module, &OrderBook_Type, &order_book_vtable, ORDER_BOOK_VTABLE_TEXT);
}

} // namespace quotebook
