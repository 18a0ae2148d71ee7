// What `topicbus` binds at import, into its state: the bus package's Topic
// and PulvaneEx, quenlo's MarketData with its table, and venuecal's classes
// and profile variables, each checked against the layout this module is
// built against.
#include "engine/topicbus_internal.h"
#include "pyapi/capi_table.h"

namespace topicbus {

bool bind_outside() {
    State &s = state();
    TopicVtable *topic_table = nullptr;
    s.topic = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                               &topic_table);
    if (s.topic == nullptr) return false;
    PulvaneVtable *engine_table = nullptr;
    s.pulvane_ex = py::class_import(PULVANE_BUSCORE_MODULE, "PulvaneEx", sizeof(PulvaneObject),
                                    PULVANE_ENGINE_VTABLE_TEXT, &engine_table);
    if (s.pulvane_ex == nullptr) return false;
    s.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject), QUENLO_VTABLE_TYPE_TEXT,
                                     &s.market_data_table);
    if (s.market_data == nullptr) return false;
    return venuecal_import(s.venuecal);
}

} // namespace topicbus
