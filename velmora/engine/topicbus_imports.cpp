// What `topicbus` binds at import: the bus package's Topic and PulvaneEx,
// quenlo's MarketData with its table, and venuecal's classes and profile
// variables, each checked against the layout this module is built against.
#include "engine/topicbus_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/capi_table.h"

namespace topicbus {

Outside outside;

namespace {

VenuecalImports venuecal; // kept for the life of the process

} // namespace

bool bind_outside() {
    TopicVtable *topic_table = nullptr;
    outside.topic = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                                     &topic_table);
    if (outside.topic == nullptr) return false;
    PulvaneVtable *engine_table = nullptr;
    outside.pulvane_ex = py::class_import(PULVANE_BUSCORE_MODULE, "PulvaneEx", sizeof(PulvaneObject),
                                          PULVANE_ENGINE_VTABLE_TEXT, &engine_table);
    if (outside.pulvane_ex == nullptr) return false;
    outside.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject),
                                           QUENLO_VTABLE_TYPE_TEXT, &outside.market_data_table);
    if (outside.market_data == nullptr) return false;
    return venuecal_import(venuecal);
}

} // namespace topicbus
