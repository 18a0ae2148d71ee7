// TickData.parse: depth-level keywords ("bid_price_1", "ask_volume_2",
// "bid_orders_3", ...) written into the header's books; every other key is
// stored in the object's __dict__. After the loop both books are sorted
// (a book already flagged sorted, as the constructor's are, stays as given).
//
// Converting a value may run Python code that replaces the tick's header or
// books, so the book is looked up again right before each write; a missing
// book reads as an empty one (no level slots), so its keywords go to __dict__.
#include "base/quenlo/quotebook_internal.h"
#include "orderbook/book_order.h"
#include "orderbook/level_key.h"
#include "pyapi/arg_errors.h"
#include "pyapi/constructor_args.h"
#include "pyapi/dict_items.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quotebook {

namespace {

using orderbook::BookSide;
using orderbook::LevelField;
using orderbook::LevelKey;
using orderbook::LevelKeyKind;
using py::Ref;

// What orderbook::parse_level_key does, for a key that is not ASCII,
// through the str operations themselves (str.isdigit accepts more than
// ASCII digits, and int() reads other decimal digits). False with an
// exception set.
bool parse_unicode_key(PyObject *key, LevelKey *out) {
    *out = LevelKey{};
    Ref underscore = Ref::steal(PyUnicode_FromString("_"));
    Ref parts = underscore ? Ref::steal(PyUnicode_Split(key, underscore.get(), -1)) : Ref();
    if (!parts) return false;
    if (PyList_GET_SIZE(parts.get()) != 3) return true;
    PyObject *number_text = PyList_GET_ITEM(parts.get(), 2);
    Ref is_digit = Ref::steal(PyObject_CallMethod(number_text, "isdigit", nullptr));
    if (!is_digit) return false;
    if (is_digit.get() != Py_True) return true;
    Ref number = Ref::steal(PyLong_FromUnicodeObject(number_text, 10));
    Ref one = number ? Ref::steal(PyLong_FromLong(1)) : Ref();
    Ref index = one ? Ref::steal(PyNumber_Subtract(number.get(), one.get())) : Ref();
    if (!index || !py::to_c_int(index.get(), &out->index, "size_t")) return false;
    out->kind = LevelKeyKind::level;
    PyObject *side = PyList_GET_ITEM(parts.get(), 0);
    PyObject *field = PyList_GET_ITEM(parts.get(), 1);
    out->side = PyUnicode_CompareWithASCIIString(side, "bid") == 0   ? BookSide::bid
                : PyUnicode_CompareWithASCIIString(side, "ask") == 0 ? BookSide::ask
                                                                     : BookSide::other;
    if (PyUnicode_CompareWithASCIIString(field, "price") == 0) {
        out->field = LevelField::price;
    } else if (PyUnicode_CompareWithASCIIString(field, "volume") == 0) {
        out->field = LevelField::volume;
    } else if (PyUnicode_CompareWithASCIIString(field, "orders") == 0 ||
               PyUnicode_CompareWithASCIIString(field, "n_orders") == 0) {
        out->field = LevelField::n_orders;
    } else {
        out->field = LevelField::other;
    }
    return true;
}

// The book `side` of the tick's current header, or null when there is none.
md_orderbook *book_of(PyObject *self, BookSide side) {
    md_variant *header = as_record(self)->header;
    if (header == nullptr || header->meta.dtype != DTYPE_TICK) return nullptr;
    return side == BookSide::bid ? header->tick.bid_book : header->tick.ask_book;
}

bool fits(const md_orderbook *book, uint64_t index) { return book != nullptr && index < book->capacity; }

// One key and value of the loop.
bool parse_item(PyObject *self, PyObject *key, PyObject *value) {
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "Expected str, got %.200s", Py_TYPE(key)->tp_name);
        return false;
    }
    LevelKey level;
    if (PyUnicode_IS_ASCII(key)) {
        level = orderbook::parse_level_key(static_cast<const char *>(PyUnicode_DATA(key)),
                                           static_cast<size_t>(PyUnicode_GET_LENGTH(key)));
    } else if (!parse_unicode_key(key, &level)) {
        return false;
    }
    switch (level.kind) {
    case LevelKeyKind::not_level:
        return py::store_extra_keyword(self, key, value);
    case LevelKeyKind::level_zero:
        py::raise_negative("size_t");
        return false;
    case LevelKeyKind::level_too_large:
        py::raise_too_large("size_t");
        return false;
    case LevelKeyKind::level:
        break;
    }
    if (level.side == BookSide::other || !fits(book_of(self, level.side), level.index) ||
        level.field == LevelField::other) {
        return py::store_extra_keyword(self, key, value);
    }
    double number = 0.0;
    uint64_t count = 0;
    const bool converted = level.field == LevelField::n_orders ? py::to_c_int(value, &count, "uint64_t")
                                                               : py::to_c_double(value, &number);
    if (!converted) return false;

    md_orderbook *book = book_of(self, level.side);
    if (!fits(book, level.index)) return py::store_extra_keyword(self, key, value);
    md_orderbook_entry &entry = book->entries[level.index];
    switch (level.field) {
    case LevelField::price:
        entry.price = number;
        break;
    case LevelField::volume:
        entry.volume = number;
        break;
    default:
        entry.n_orders = count;
        break;
    }
    if (level.index >= book->size) book->size = level.index + 1;
    if (entry.n_orders == 0) entry.n_orders = 1;
    return true;
}

bool sort_side(PyObject *self, BookSide side, const char *name) {
    const int code = c_book_sort(book_of(self, side));
    if (code == 0) return true;
    PyErr_Format(PyExc_RuntimeError, "OrderBook.%s sorting failed with error code %d.", name, code);
    return false;
}

} // namespace

void tick_c_parse(TickDataObject *tick, PyObject *kwargs) {
    auto *self = reinterpret_cast<PyObject *>(tick);
    if (kwargs == Py_None) {
        PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
        return;
    }
    if (!py::check_arg_type(kwargs, &PyDict_Type, "kwargs", false)) return;
    if (tick_header(self, false) == nullptr) return;

    // Converting a value may run Python code that changes the dict.
    const bool parsed =
        py::for_each_item(kwargs, [self](PyObject *key, PyObject *value) { return parse_item(self, key, value); });
    if (parsed && sort_side(self, BookSide::bid, "bid")) sort_side(self, BookSide::ask, "ask");
}

PyObject *tick_parse_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"kwargs"};
    static constexpr py::Signature kSignature{.function = "parse", .names = kNames, .required = 1};
    PyObject *kwargs;
    if (!py::bind(kSignature, args, nargs, kwnames, &kwargs)) return nullptr;
    tick_c_parse(as_tick(self), kwargs);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

} // namespace quotebook
