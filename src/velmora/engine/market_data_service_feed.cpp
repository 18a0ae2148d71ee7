// The record path of MarketDataService: a record's ticker entry is found (or
// made) through the `subscriptions` dict and counted, the clock moves, and
// the manager feeds the monitors. `subscriptions` is handed out as the live
// dict, so an index read from it is used only after it is checked to name the
// live entry of that very ticker; anything else raises RuntimeError before
// the table is touched.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/dict_items.h"
#include "pyapi/logger.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PyObject *subscriptions_of(MarketDataServiceObject *self) {
    if (self->subscriptions == nullptr) PyErr_SetString(PyExc_RuntimeError, "MarketDataService has no subscriptions");
    return self->subscriptions;
}

// The entry that `index` (read from `subscriptions` under `ticker`) names;
// null with RuntimeError when it does not name that ticker's live entry.
mds_subscription *checked_entry(MarketDataServiceObject *self, PyObject *ticker, PyObject *index) {
    Py_ssize_t length = 0;
    const char *text = PyUnicode_Check(ticker) ? PyUnicode_AsUTF8AndSize(ticker, &length) : nullptr;
    if (text == nullptr && PyErr_Occurred()) return nullptr;
    // Entries keep their ticker as a C string: a key with a NUL inside names
    // none of them (compared as C text, "X\0Y" would name X's entry).
    if (text != nullptr && std::strlen(text) != static_cast<size_t>(length)) text = nullptr;
    mds_subscription *entry = nullptr;
    if (text != nullptr && PyLong_CheckExact(index)) {
        int overflow = 0;
        const long long position = PyLong_AsLongLongAndOverflow(index, &overflow);
        if (overflow == 0) {
            entry = subscriptions::checked_entry(self->subscription_buffer, self->n_subscribed, position, text);
        }
    }
    if (entry == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "subscriptions[%R] = %R does not name the subscription of that ticker",
                     ticker, index);
    }
    return entry;
}

// "<" + name + ">" of the confirmation line: the class name of the data type.
const char *type_name_for_log(md_data_type dtype, char (&fallback)[32]) {
    if (const char *name = md_dtype_name(dtype)) return name;
    PyOS_snprintf(fallback, sizeof fallback, "md_data_type %d", static_cast<int>(dtype));
    return fallback;
}

// Registers a ticker seen for the first time at the next free entry and logs
// the confirmation line; the entry, or null with an exception set.
//
// The ticker is fully registered before the logger runs, so a failing logger
// leaves it registered (its record is then not counted) and a handler that
// feeds this service meanwhile finds a consistent table. The logger may also
// clear the service or grow its buffer, so the entry is looked up again after.
mds_subscription *subscribe(MarketDataServiceObject *self, PyObject *ticker, const char *text, md_data_type dtype) {
    const size_t position = self->n_subscribed;
    if (position >= self->subscription_capacity) {
        self->vtable->c_subscription_buffer_extend(self);
        if (PyErr_Occurred()) return nullptr;
        if (position >= self->subscription_capacity) {
            PyErr_SetString(PyExc_MemoryError, "Failed to extend mds_subscription buffer");
            return nullptr;
        }
    }
    Ref index = Ref::steal(PyLong_FromSize_t(position));
    if (!index) return nullptr;
    mds_subscription &entry = self->subscription_buffer[position];
    if (!subscriptions::claim(entry, text)) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (PyDict_SetItem(self->subscriptions, ticker, index.get()) < 0) {
        std::free(entry.ticker);
        entry = mds_subscription{};
        return nullptr;
    }
    self->n_subscribed = position + 1;

    char fallback[32];
    Ref line = Ref::steal(
        PyUnicode_FromFormat("MDS confirmed [%U] <%s> subscribed!", ticker, type_name_for_log(dtype, fallback)));
    if (!py::log(state().module_dict, "info", line.get())) return nullptr;
    mds_subscription *again = subscriptions::checked_entry(self->subscription_buffer, self->n_subscribed,
                                                           static_cast<int64_t>(position), text);
    if (again == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "MDS subscriptions changed while confirming [%U]", ticker);
    }
    return again;
}

} // namespace

md_variant *header_of_record(PyObject *record) {
    md_variant *header = reinterpret_cast<MarketDataObject *>(record)->header;
    if (header == nullptr) {
        PyErr_Format(PyExc_ValueError, "%.200s object has no header", Py_TYPE(record)->tp_name);
    }
    return header;
}

void service_c_subscription_buffer_extend(MarketDataServiceObject *self) {
    if (!subscriptions::extend(self->subscription_buffer, self->subscription_capacity)) {
        PyErr_SetString(PyExc_MemoryError, "Failed to extend mds_subscription buffer");
    }
}

void service_c_update_subscription(MarketDataServiceObject *self, md_variant *header) {
    const char *text = header->meta.ticker;
    if (text == nullptr) {
        PyErr_SetString(PyExc_ValueError, "market-data header has no ticker");
        return;
    }
    Ref ticker = Ref::steal(PyUnicode_FromString(text));
    Ref subscriptions = ticker ? Ref::borrow(subscriptions_of(self)) : Ref();
    if (!subscriptions) return;
    Ref index = Ref::borrow(PyDict_GetItemWithError(subscriptions.get(), ticker.get()));
    mds_subscription *entry;
    if (index) {
        entry = checked_entry(self, ticker.get(), index.get());
    } else {
        if (PyErr_Occurred()) return;
        entry = subscribe(self, ticker.get(), text, header->meta.dtype);
    }
    if (entry == nullptr) return;
    if (!subscriptions::count_record(*entry, *header)) {
        PyErr_Format(PyExc_ValueError, "Unknown md_data_type %d", static_cast<int>(header->meta.dtype));
    }
}

void service_c_on_internal_data(MarketDataServiceObject *self, md_variant *header) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "internal data has no header");
        return;
    }
    Ref manager = Ref::steal(reinterpret_cast<PyObject *>(manager_of(self)));
    if (!manager) return;
    MonitorManagerObject *held = as_manager(manager.get());
    held->vtable->c_on_market_data(held, header);
}

void service_c_on_market_data(MarketDataServiceObject *self, md_variant *header) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "market data has no header");
        return;
    }
    const double timestamp = header->meta.timestamp;
    if (header->meta.dtype == DTYPE_INTERNAL) {
        PyErr_SetString(PyExc_TypeError, "Internal data must be passed in using on_internal_data method");
        return;
    }
    self->vtable->c_update_subscription(self, header);
    if (PyErr_Occurred()) return;
    self->timestamp = timestamp;
    // Held during the feed: a monitor may replace the service's manager.
    Ref manager = Ref::steal(reinterpret_cast<PyObject *>(manager_of(self)));
    if (!manager) return;
    MonitorManagerObject *held = as_manager(manager.get());
    held->vtable->c_on_market_data(held, header);
}

namespace {

// The record's header, held for the feed through the table's entry `feed`:
// the logger and every monitor run Python code that could otherwise
// re-initialise the record and free the header the feed still reads.
bool feed_held(MarketDataServiceObject *self, PyObject *record,
               void (*MarketDataServiceVtable::*feed)(MarketDataServiceObject *, md_variant *)) {
    md_variant *header = header_of_record(record);
    if (header == nullptr) return false;
    HeaderHold hold(header, state().holds);
    if (!hold.taken()) return false;
    (self->vtable->*feed)(self, header);
    return !PyErr_Occurred();
}

} // namespace

bool service_feed_record(MarketDataServiceObject *self, PyObject *market_data) {
    if (!py::check_arg_type(market_data, state().market_data, "market_data", /*none_ok=*/false)) return false;
    return feed_held(self, market_data, &MarketDataServiceVtable::c_on_market_data);
}

bool service_feed_internal(MarketDataServiceObject *self, PyObject *internal_data) {
    if (!py::check_arg_type(internal_data, state().internal_data, "internal_data", /*none_ok=*/false)) return false;
    return feed_held(self, internal_data, &MarketDataServiceVtable::c_on_internal_data);
}

double service_market_price_of(MarketDataServiceObject *self, PyObject *ticker) {
    if (!check_str_or_none(ticker, "ticker")) return kNaN;
    if (!PyUnicode_Check(ticker)) {
        PyErr_BadArgument(); // the text conversion's own TypeError, for None
        return kNaN;
    }
    if (PyUnicode_AsUTF8(ticker) == nullptr) return kNaN;
    PyObject *subscriptions = subscriptions_of(self);
    if (subscriptions == nullptr) return kNaN;
    Ref index = Ref::borrow(PyDict_GetItemWithError(subscriptions, ticker));
    if (!index) return kNaN;
    const mds_subscription *entry = checked_entry(self, ticker, index.get());
    if (entry == nullptr) return kNaN;
    return entry->n_records > 0 ? entry->market_price : kNaN;
}

PyObject *service_market_prices(MarketDataServiceObject *self) {
    Ref subscriptions = Ref::borrow(subscriptions_of(self));
    Ref prices = subscriptions ? Ref::steal(PyDict_New()) : Ref();
    if (!prices) return nullptr;
    // Storing a price hashes the ticker, which for a str subclass put into
    // the live dict runs its code, and that may change `subscriptions`.
    const bool ok = py::for_each_item(subscriptions.get(), [&](PyObject *ticker, PyObject *index) {
        const mds_subscription *entry = checked_entry(self, ticker, index);
        if (entry == nullptr) return false;
        if (entry->n_records == 0) return true;
        Ref price = Ref::steal(PyFloat_FromDouble(entry->market_price));
        return price && PyDict_SetItem(prices.get(), ticker, price.get()) == 0;
    });
    return ok ? prices.release() : nullptr;
}

} // namespace feedhub
