// TradeReport: one execution against one of our own orders (data type 50)
// over MarketData. Every property reads the header in place; the object adds
// no field of its own, so a decoded header and a constructed one look alike.
#include <cstddef>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/signature.h"
#include "base/quenlo/trade_report_methods.h"
#include "pyapi/capi_table.h"
#include "pyapi/constructor_args.h"
#include "trades/report_values.h"

namespace dealkit {

namespace {

using py::Ref;

// Keyword order: the required ones first, in the order they are reported.
constexpr const char *kReportKeywords[] = {
    "ticker", "timestamp", "price", "volume", "side", "notional", "multiplier", "fee", "order_id", "trade_id",
};
// All ten arguments are keyword-only, and the first five (ticker through side) are required.
// Unknown keywords go into `extra` rather than raising, so TradeReport(ticker='X', timestamp=1.0,
// price=10.5, volume=100, side=1, tag='a') binds tag as an extra keyword.
constexpr py::Signature kReportSignature{.function = "TradeReport.__init__", .names = kReportKeywords, .required = 5,
                                         .positional = 0, .var_keywords = true};

// The constructor's arguments, converted before anything is allocated.
struct ReportArguments {
    // Points into the ticker argument's own text, so it stays valid only while report_init holds
    // its reference to that argument.
    const char *ticker = nullptr;
    // These zeros are only placeholders; the real defaults come from the number_or calls in
    // convert_arguments.
    double timestamp = 0.0, price = 0.0, volume = 0.0, notional = 0.0, multiplier = 0.0, fee = 0.0;
    int32_t side = 0;
};

// Stops at the first argument that fails to convert, leaving that error set. A missing notional
// becomes NaN so that report_notional can derive it, a missing multiplier becomes 1.0, and side
// must fit an int32_t.
bool convert_arguments(PyObject *const *v, ReportArguments *a) {
    using py::number_or;
    return py::ticker_text(v[kReportSignature.slot("ticker")], py::TickerType::exact_str, &a->ticker) &&
           number_or(v[kReportSignature.slot("timestamp")], 0.0, &a->timestamp) &&
           number_or(v[kReportSignature.slot("price")], 0.0, &a->price) &&
           number_or(v[kReportSignature.slot("volume")], 0.0, &a->volume) &&
           number_or(v[kReportSignature.slot("side")], 0, &a->side, "int32_t") &&
           number_or(v[kReportSignature.slot("notional")], kNaN, &a->notional) &&
           number_or(v[kReportSignature.slot("multiplier")], 1.0, &a->multiplier) &&
           number_or(v[kReportSignature.slot("fee")], 0.0, &a->fee);
}

PyObject *report_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    // MarketData's own allocator builds the object. The vtable pointer is then switched to
    // TradeReport's table, so C callers reach this class's entries, but only when the allocation
    // succeeded.
    PyObject *self = state().market_data->tp_new(type, args, kwds);
    if (self != nullptr) as_record(self)->vtable = &trade_report_vtable.market_data;
    return self;
}

int report_init(PyObject *self, PyObject *args, PyObject *kwds) {
    // One slot per keyword in kReportKeywords; a keyword that was not given is left null.
    PyObject *v[10];
    Ref extra;
    if (!py::bind_tuple(kReportSignature, args, kwds, v, &extra)) return -1;
    const Ref ticker = Ref::borrow(v[kReportSignature.slot("ticker")]); // keeps the ticker text alive below
    ReportArguments a;
    if (!convert_arguments(v, &a)) return -1;
    // Volume is checked before any header is requested, so rejecting it leaves nothing to undo.
    if (!velmora::trades::report_volume_acceptable(a.volume)) {
        PyErr_SetString(PyExc_ValueError, "Volume must be non-negative.");
        return -1;
    }
    // The header carries the report's type, ticker and timestamp; the body fields are filled in
    // below before install_header takes it over.
    PendingHeader header(request_header(DTYPE_TRADE_REPORT, a.ticker, a.timestamp));
    if (header.get() == nullptr) return -1;
    md_trade_report &body = header.get()->trade_report;
    body.side = a.side;
    body.price = a.price;
    body.volume = a.volume;
    body.multiplier = a.multiplier;
    body.fee = a.fee;
    // A NaN notional is derived from price * volume * multiplier, so price 10.5, volume 100 and
    // multiplier 1.0 give 1050.0.
    body.notional = velmora::trades::report_notional(a.price, a.volume, a.multiplier, a.notional);
    PyObject *order_id = v[kReportSignature.slot("order_id")], *given_trade_id = v[kReportSignature.slot("trade_id")];
    // An absent order_id is stored as None.
    if (!store_id(&body.order_id, order_id != nullptr ? order_id : Py_None)) return -1;
    // A fresh uuid is drawn only when trade_id is absent or is the NO_DEFAULT sentinel. An
    // explicit None is stored as given, unlike reset_trade_id, which turns None into a fresh id.
    const bool fresh_trade_id = given_trade_id == nullptr || given_trade_id == state().no_default;
    const Ref trade_id = fresh_trade_id ? fresh_uuid() : Ref::borrow(given_trade_id);
    if (!trade_id || !store_id(&body.trade_id, trade_id.get())) return -1;
    // Extra keywords become attributes only once the header is installed.
    if (!install_header(self, header.release(), sizeof(md_trade_report))) return -1;
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

// ---- properties ----

// A double field of the report body, named by its offset.
PyObject *get_double(PyObject *self, void *offset) {
    // A null header means an error is already set, and that error is passed on.
    const md_trade_report *report = report_header(self);
    if (report == nullptr) return nullptr;
    // The closure carries a byte offset into the body; for "price" it is offsetof(md_trade_report,
    // price).
    const auto *bytes = reinterpret_cast<const char *>(report) + reinterpret_cast<size_t>(offset);
    return PyFloat_FromDouble(*reinterpret_cast<const double *>(bytes));
}

// Packs a byte offset into the getter's void* closure, which get_double casts back to a size_t.
void *field(size_t offset) { return reinterpret_cast<void *>(offset); }

PyObject *get_side(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    // Maps the stored side code to its TransactionSide member.
    return report != nullptr ? transaction_side_member(report->side) : nullptr;
}

PyObject *get_side_int(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    return report != nullptr ? PyLong_FromLong(report->side) : nullptr;
}

PyObject *get_side_sign(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    // Yields -1, 0 or +1 depending on the side code.
    return report != nullptr ? PyLong_FromLong(md_side_sign_of(report->side)) : nullptr;
}

PyObject *get_trade_id(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    // Turns the stored id record back into a Python id object.
    return report != nullptr ? state().get_long_id(&report->trade_id) : nullptr;
}

PyObject *get_order_id(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    return report != nullptr ? state().get_long_id(&report->order_id) : nullptr;
}

PyObject *get_volume_flow(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    // Computes side_sign * volume, so a side with sign -1 and volume 100 gives -100.0.
    return report != nullptr ? PyFloat_FromDouble(velmora::trades::volume_flow(*report)) : nullptr;
}

PyObject *get_notional_flow(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    return report != nullptr ? PyFloat_FromDouble(velmora::trades::notional_flow(*report)) : nullptr;
}

PyObject *get_trade_time(PyObject *self, void *) {
    const md_trade_report *report = report_header(self);
    // The header timestamp is rendered as a datetime at PROFILE.
    return report != nullptr ? profile_datetime(report->meta.timestamp) : nullptr;
}

// Every entry is read-only, because each setter is null. Ticker and timestamp are not listed here.
PyGetSetDef report_getset[] = {
    {"price", get_double, nullptr, "TradeReport.price -> float: execution price",
     field(offsetof(md_trade_report, price))},
    {"volume", get_double, nullptr, "TradeReport.volume -> float: executed quantity",
     field(offsetof(md_trade_report, volume))},
    {"side", get_side, nullptr, "TradeReport.side -> TransactionSide", nullptr},
    {"side_int", get_side_int, nullptr, "TradeReport.side_int -> int: the side code", nullptr},
    {"side_sign", get_side_sign, nullptr, "TradeReport.side_sign -> int: -1, 0 or +1", nullptr},
    {"multiplier", get_double, nullptr, "TradeReport.multiplier -> float: contract multiplier",
     field(offsetof(md_trade_report, multiplier))},
    {"notional", get_double, nullptr, "TradeReport.notional -> float: traded value",
     field(offsetof(md_trade_report, notional))},
    {"fee", get_double, nullptr, "TradeReport.fee -> float", field(offsetof(md_trade_report, fee))},
    {"trade_id", get_trade_id, nullptr, "TradeReport.trade_id -> object: id of this execution", nullptr},
    {"order_id", get_order_id, nullptr, "TradeReport.order_id -> object: id of the instruction it fills", nullptr},
    {"volume_flow", get_volume_flow, nullptr, "TradeReport.volume_flow -> float: side_sign * volume", nullptr},
    {"notional_flow", get_notional_flow, nullptr, "TradeReport.notional_flow -> float: side_sign * notional",
     nullptr},
    {"trade_time", get_trade_time, nullptr, "TradeReport.trade_time -> datetime: the timestamp at PROFILE",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// tp_hash is set so that instances cannot be hashed, since report_richcompare compares reports by
// their ids. tp_base, tp_traverse and tp_clear are filled in by ready_trade_report.
PyTypeObject TradeReport_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.dealkit.TradeReport",
    .tp_basicsize = sizeof(TradeReportObject),
    .tp_repr = report_repr,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TradeReport(*, str ticker, double timestamp, double price, double volume, md_side side, "
              "double notional=nan, double multiplier=1.0, double fee=0.0, order_id=None, trade_id=<uuid4>, "
              "**kwargs)\n\nOne execution against an order. A NaN notional is computed as "
              "price * volume * multiplier; other keywords become attributes.",
    .tp_richcompare = report_richcompare,
    .tp_methods = report_methods,
    .tp_getset = report_getset,
    .tp_init = report_init,
    .tp_new = report_new,
};

bool ready_trade_report(PyObject *module) {
    // The base class is known only from the module state at run time, so it is set here, before
    // add_type readies the type.
    TradeReport_Type.tp_base = state().market_data;
    // Garbage collection and destruction are the base's: the class adds no field.
    TradeReport_Type.tp_traverse = state().market_data->tp_traverse;
    TradeReport_Type.tp_clear = state().market_data->tp_clear;
    // Copies MarketData's table into the first slots, so C callers reach the base's entries
    // through a TradeReport's vtable as well. TradeReport's own entries follow those slots.
    trade_report_vtable.market_data = *state().market_data_table;
    return py::add_type(module, &TradeReport_Type, &trade_report_vtable, TRADE_REPORT_VTABLE_TEXT);
}

} // namespace dealkit
