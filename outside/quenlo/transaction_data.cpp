// `TransactionData` (code 20): a trade printed by the market, and
// `TradeData`, the same record under the name some callers use for it (a
// subclass with the same body and constructor).
#include <cmath>

#include "pyapi/constructor_args.h"
#include "pyapi/ref.h"
#include "quenlo/brivet_internal.h"
#include "quenlo/brivet_layouts.h"
#include "quenlo/record_base.h"
#include "quenlo/record_arguments.h"

namespace quenlo::brivet {

namespace {

using py::number_or;
using py::Ref;
using records::FieldSpec;
using records::FieldType;

// These are specs for the table-driven getter, and each one checks for kind DTYPE_TRANSACTION
// before reading.
const FieldSpec kPrice{DTYPE_TRANSACTION, offsetof(md_transaction, price), FieldType::f64};
const FieldSpec kVolume{DTYPE_TRANSACTION, offsetof(md_transaction, volume), FieldType::f64};
const FieldSpec kSideCode{DTYPE_TRANSACTION, offsetof(md_transaction, side), FieldType::i32};
// multiplier and notional are placed by byte offset rather than as named struct members, so they
// are written with write_at and read by offset.
const FieldSpec kMultiplier{DTYPE_TRANSACTION, kTransactionMultiplier, FieldType::f64};
const FieldSpec kNotional{DTYPE_TRANSACTION, kTransactionNotional, FieldType::f64};

int transaction_init(PyObject *self, PyObject *args, PyObject *kwds) {
    // The order matters: py::slot finds each value by its position in this table, and the first
    // five names are the required ones.
    static constexpr const char *kNames[] = {
        "ticker", "timestamp", "price", "volume", "side", "multiplier", "notional", "transaction_id",
    };
    PyObject *v[8];
    Ref extra;
    if (!py::bind_tuple(record_signature(self, kNames, /*required=*/5), args, kwds, v, &extra)) return -1;
    double price, volume, multiplier, notional;
    int32_t side;
    long_md_id transaction_id;
    // Every conversion and the id preparation run before begin_record. So a bad keyword fails with
    // nothing allocated and the current header untouched. The defaults are side 0, multiplier 1.0
    // and notional NaN.
    if (!number_or(v[py::slot(kNames, "price")], 0.0, &price) ||
        !number_or(v[py::slot(kNames, "volume")], 0.0, &volume) ||
        !number_or(v[py::slot(kNames, "side")], 0, &side, "int32_t") ||
        !number_or(v[py::slot(kNames, "multiplier")], 1.0, &multiplier) ||
        !number_or(v[py::slot(kNames, "notional")], NAN, &notional) ||
        !records::prepare_compact_id(v[py::slot(kNames, "transaction_id")], kTransactionIdBytes, "transaction_id",
                                     &transaction_id)) {
        return -1;
    }
    // A NaN notional, whether absent or passed, is derived. For example, price 10.5, volume 200
    // and multiplier 1.0 give 2100.0.
    if (std::isnan(notional)) notional = price * volume * multiplier;

    md_variant *header = records::begin_record(self, DTYPE_TRANSACTION, v[py::slot(kNames, "ticker")],
                                               v[py::slot(kNames, "timestamp")]);
    if (header == nullptr) return -1;
    // The remaining steps are plain byte writes into the attached header, up to the storing of the
    // extras.
    header->transaction.price = price;
    header->transaction.volume = volume;
    header->transaction.side = side;
    records::write_at(header, kTransactionMultiplier, multiplier);
    records::write_at(header, kTransactionNotional, notional);
    records::write_compact_id(header, kTransactionId, kTransactionIdBytes, transaction_id);
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

// The stored int32 code goes through the module's TransactionSide enum, while side_int gives the
// raw code.
PyObject *get_side(PyObject *self, void *) {
    md_variant *header = records::header_of_kind(self, DTYPE_TRANSACTION);
    return header != nullptr ? enum_member(state().TransactionSide, header->transaction.side) : nullptr;
}

// The kind check runs before read_compact_id touches the id bytes.
PyObject *get_transaction_id(PyObject *self, void *) {
    md_variant *header = records::header_of_kind(self, DTYPE_TRANSACTION);
    return header != nullptr ? records::read_compact_id(header, kTransactionId, kTransactionIdBytes) : nullptr;
}

// Each entry has a getter and no setter, so these fields cannot be assigned as attributes.
PyGetSetDef transaction_getset[] = {
    {"price", records::get_field, nullptr, "Trade price (float).", records::field_closure(kPrice)},
    {"volume", records::get_field, nullptr, "Traded quantity (float).", records::field_closure(kVolume)},
    {"side", get_side, nullptr, "Side of the trade (TransactionSide).", nullptr},
    {"side_int", records::get_field, nullptr, "Side code of the trade (int).", records::field_closure(kSideCode)},
    {"multiplier", records::get_field, nullptr, "Contract multiplier (float).", records::field_closure(kMultiplier)},
    {"notional", records::get_field, nullptr, "Traded value (float).", records::field_closure(kNotional)},
    {"transaction_id", get_transaction_id, nullptr, "Id of the trade (None, int, str, bytes or UUID).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// tp_base is not set here; add_record_class defaults it to MarketData when no base is passed.
PyTypeObject TransactionData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.brivet.TransactionData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "TransactionData(*, str ticker, double timestamp, double price, double volume, int side, "
              "double multiplier=1.0, double notional=nan, transaction_id=None, **kwargs)\n\n"
              "A trade printed by the market (data type 20). A NaN notional is computed as "
              "price * volume * multiplier; other keywords become attributes.",
    .tp_getset = transaction_getset,
    .tp_init = transaction_init,
};

// Declares no getters and no tp_init. When readied with TransactionData as its base, it inherits
// both, so it takes the same constructor and fields.
PyTypeObject TradeData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.brivet.TradeData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "TradeData(*, str ticker, double timestamp, double price, double volume, int side, "
              "double multiplier=1.0, double notional=nan, transaction_id=None, **kwargs)\n\n"
              "A trade printed by the market: a TransactionData (data type 20) under another name. "
              "Decoded and copied records of data type 20 are TransactionData.",
};

// Decoding always yields TransactionData, so a header built by a TradeData comes back as
// TransactionData.
PyObject *transaction_from_header(md_variant *header, int owner) {
    return records::decode_into(&TransactionData_Type, header, owner);
}

} // namespace quenlo::brivet
