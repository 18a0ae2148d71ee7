// What `fillwright` binds at import: the record classes of quenlo and
// dealkit, the bus package's Topic, EventHook and C engine, the topic set
// class and singletons of topicbus, venuecal's active profile and quenlo's
// id mapping, holds on headers and header copies, each checked against the
// layout this module is built against.
#include "backtest/fillwright_internal.h"
#include "engine/topicbus_capi.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/capi_table.h"

namespace fillwright {

Outside outside;

namespace {

VenuecalImports venuecal; // kept for the life of the process

bool bind_records() {
    outside.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject),
                                           QUENLO_VTABLE_TYPE_TEXT, &outside.market_data_table);
    if (outside.market_data == nullptr) return false;
    TradeReportVtable *report_table = nullptr;
    outside.trade_report = py::class_import(DEALKIT_MODULE, "TradeReport", sizeof(TradeReportObject),
                                            TRADE_REPORT_VTABLE_TEXT, &report_table);
    if (outside.trade_report == nullptr) return false;
    TradeInstructionVtable *instruction_table = nullptr;
    outside.trade_instruction = py::class_import(DEALKIT_MODULE, "TradeInstruction", sizeof(TradeInstructionObject),
                                                 TRADE_INSTRUCTION_VTABLE_TEXT, &instruction_table);
    return outside.trade_instruction != nullptr;
}

bool bind_bus() {
    TopicVtable *topic_table = nullptr;
    outside.topic = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                                     &topic_table);
    if (outside.topic == nullptr) return false;
    EventHookVtable *hook_table = nullptr;
    outside.event_hook = py::class_import(PULVANE_NIMBEL_MODULE, "EventHook", sizeof(EventHookObject),
                                          PULVANE_EVENT_HOOK_VTABLE_TEXT, &hook_table);
    if (outside.event_hook == nullptr) return false;
    outside.pulvane = py::class_import(PULVANE_BUSCORE_MODULE, "Pulvane", sizeof(PulvaneObject),
                                       PULVANE_ENGINE_VTABLE_TEXT, &outside.engine_table);
    if (outside.pulvane == nullptr) return false;
    TopicSetVtable *topic_set_table = nullptr;
    outside.topic_set = py::class_import(TOPICBUS_MODULE, "TopicSet", sizeof(TopicSetObject),
                                         TOPICBUS_VTABLE_TYPE_TEXT, &topic_set_table);
    return outside.topic_set != nullptr;
}

bool bind_variables() {
    if (!venuecal_import(venuecal)) return false;
    outside.exchange_profile = venuecal.ExchangeProfile;
    outside.profile = venuecal.PROFILE;
    outside.default_topic_set =
        static_cast<PyObject **>(py::capi_import(TOPICBUS_MODULE, "TOPIC", TOPICBUS_TOPIC_TYPE_TEXT));
    if (outside.default_topic_set == nullptr) return false;
    outside.default_engine =
        static_cast<PyObject **>(py::capi_import(TOPICBUS_MODULE, "PULVANE", TOPICBUS_PULVANE_TYPE_TEXT));
    if (outside.default_engine == nullptr) return false;
    outside.get_long_id = reinterpret_cast<c_get_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_get_long_id", QUENLO_GET_LONG_ID_TYPE_TEXT));
    outside.hold_record = reinterpret_cast<c_hold_record_func>(
        py::capi_import(QUENLO_MODULE, "c_hold_record", QUENLO_HOLD_RECORD_TYPE_TEXT));
    outside.release_record = reinterpret_cast<c_release_record_func>(
        py::capi_import(QUENLO_MODULE, "c_release_record", QUENLO_RELEASE_RECORD_TYPE_TEXT));
    outside.copy_header = reinterpret_cast<c_copy_header_func>(
        py::capi_import(QUENLO_MODULE, "c_copy_header", QUENLO_COPY_HEADER_TYPE_TEXT));
    return outside.get_long_id != nullptr && outside.hold_record != nullptr && outside.release_record != nullptr &&
           outside.copy_header != nullptr;
}

} // namespace

bool bind_outside() { return bind_records() && bind_bus() && bind_variables(); }

} // namespace fillwright
