// `OrderData` (code 30): an order seen in the market.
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

// Field specs for the shared getter: kind, byte offset inside md_order and how to read it.
// side_int reads the raw i32, while side maps the same field to an enum.
const FieldSpec kPrice{DTYPE_ORDER, offsetof(md_order, price), FieldType::f64};
const FieldSpec kVolume{DTYPE_ORDER, offsetof(md_order, volume), FieldType::f64};
const FieldSpec kSideCode{DTYPE_ORDER, offsetof(md_order, side), FieldType::i32};

// Binds arguments by name, with the first five required. Every value is converted and checked,
// including order_id against kOrderIdBytes, before begin_record makes a header, so a bad argument
// fails with no header made. Keywords outside kNames go to extra and become attributes at the end.
int order_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {
        "ticker", "timestamp", "price", "volume", "side", "order_type", "order_id",
    };
    PyObject *v[7];
    Ref extra;
    if (!py::bind_tuple(record_signature(self, kNames, /*required=*/5), args, kwds, v, &extra)) return -1;
    double price, volume;
    int32_t side, order_type;
    long_md_id order_id;
    // Absent optional values fall back to 0.0, 0 and ORDER_GENERIC.
    if (!number_or(v[py::slot(kNames, "price")], 0.0, &price) ||
        !number_or(v[py::slot(kNames, "volume")], 0.0, &volume) ||
        !number_or(v[py::slot(kNames, "side")], 0, &side, "int32_t") ||
        !number_or(v[py::slot(kNames, "order_type")], ORDER_GENERIC, &order_type, "int32_t") ||
        !records::prepare_compact_id(v[py::slot(kNames, "order_id")], kOrderIdBytes, "order_id", &order_id)) {
        return -1;
    }
    // begin_record makes the code-30 header and sets its ticker and timestamp; a null result is
    // passed on as -1.
    md_variant *header =
        records::begin_record(self, DTYPE_ORDER, v[py::slot(kNames, "ticker")], v[py::slot(kNames, "timestamp")]);
    if (header == nullptr) return -1;
    header->order.price = price;
    header->order.volume = volume;
    header->order.side = side;
    // order_type and order_id are written through offset helpers with kOrderType and kOrderId
    // instead of md_order members.
    records::write_at(header, kOrderType, order_type);
    records::write_compact_id(header, kOrderId, kOrderIdBytes, order_id);
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

// Each getter first asks header_of_kind for a code-30 header and passes on a null result
// unchanged.
PyObject *get_side(PyObject *self, void *) {
    md_variant *header = records::header_of_kind(self, DTYPE_ORDER);
    return header != nullptr ? enum_member(state().TransactionSide, header->order.side) : nullptr;
}

PyObject *get_order_type(PyObject *self, void *) {
    md_variant *header = records::header_of_kind(self, DTYPE_ORDER);
    // The raw int32 at kOrderType is read and then mapped to an OrderType member.
    return header != nullptr ? enum_member(state().OrderType, records::read_at<int32_t>(header, kOrderType)) : nullptr;
}

PyObject *get_order_id(PyObject *self, void *) {
    md_variant *header = records::header_of_kind(self, DTYPE_ORDER);
    return header != nullptr ? records::read_compact_id(header, kOrderId, kOrderIdBytes) : nullptr;
}

// Entries with a field_closure share records::get_field; the rest use the getters above. No entry
// has a setter, so these attributes are read-only.
PyGetSetDef order_getset[] = {
    {"price", records::get_field, nullptr, "Order price (float).", records::field_closure(kPrice)},
    {"volume", records::get_field, nullptr, "Order quantity (float).", records::field_closure(kVolume)},
    {"side", get_side, nullptr, "Side of the order (TransactionSide).", nullptr},
    {"side_int", records::get_field, nullptr, "Side code of the order (int).", records::field_closure(kSideCode)},
    {"order_type", get_order_type, nullptr, "Order type (OrderType).", nullptr},
    {"order_id", get_order_id, nullptr, "Id of the order (None, int, str, bytes or UUID).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Adds no fields to MarketDataObject, so instances keep the 56-byte base layout;
// Py_TPFLAGS_BASETYPE lets Python code subclass it.
PyTypeObject OrderData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.brivet.OrderData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "OrderData(*, str ticker, double timestamp, double price, double volume, int side, "
              "int order_type=0, order_id=None, **kwargs)\n\n"
              "An order seen in the market (data type 30); other keywords become attributes.",
    .tp_getset = order_getset,
    .tp_init = order_init,
};

// Decoder for code-30 headers: wraps an existing header in an OrderData made without __init__, and
// owner says whether the object frees it.
PyObject *order_from_header(md_variant *header, int owner) {
    return records::decode_into(&OrderData_Type, header, owner);
}

} // namespace quenlo::brivet
