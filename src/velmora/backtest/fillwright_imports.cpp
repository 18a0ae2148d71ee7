// What `fillwright` binds at import, into its state: the record classes of
// quenlo and dealkit, the bus package's Topic, EventHook and C engine, the
// topic set class and singletons of topicbus, venuecal's classes and active
// profile and quenlo's id mapping, holds on headers, header copies and the
// trade-report decoder, each checked against the layout this module is
// built against. A missing module, name or layout fails the import.
#include "backtest/fillwright_internal.h"
#include "engine/topicbus_capi.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/import_into.h"

namespace fillwright {

namespace {

// The module's own package, whose LOGGER it logs through.
constexpr const char *kPackage = "velmora.backtest";

bool bind_records() {
    State &s = state();
    s.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject), QUENLO_VTABLE_TYPE_TEXT,
                                     &s.market_data_table);
    if (s.market_data == nullptr) return false;
    TradeReportVtable *report_table = nullptr;
    s.trade_report = py::class_import(DEALKIT_MODULE, "TradeReport", sizeof(TradeReportObject),
                                      TRADE_REPORT_VTABLE_TEXT, &report_table);
    if (s.trade_report == nullptr) return false;
    TradeInstructionVtable *instruction_table = nullptr;
    s.trade_instruction = py::class_import(DEALKIT_MODULE, "TradeInstruction", sizeof(TradeInstructionObject),
                                           TRADE_INSTRUCTION_VTABLE_TEXT, &instruction_table);
    return s.trade_instruction != nullptr;
}

bool bind_bus() {
    State &s = state();
    TopicVtable *topic_table = nullptr;
    s.topic = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                               &topic_table);
    if (s.topic == nullptr) return false;
    EventHookVtable *hook_table = nullptr;
    s.event_hook = py::class_import(PULVANE_NIMBEL_MODULE, "EventHook", sizeof(EventHookObject),
                                    PULVANE_EVENT_HOOK_VTABLE_TEXT, &hook_table);
    if (s.event_hook == nullptr) return false;
    s.pulvane = py::class_import(PULVANE_BUSCORE_MODULE, "Pulvane", sizeof(PulvaneObject), PULVANE_ENGINE_VTABLE_TEXT,
                                 &s.engine_table);
    if (s.pulvane == nullptr) return false;
    TopicSetVtable *topic_set_table = nullptr;
    s.topic_set = py::class_import(TOPICBUS_MODULE, "TopicSet", sizeof(TopicSetObject), TOPICBUS_VTABLE_TYPE_TEXT,
                                   &topic_set_table);
    return s.topic_set != nullptr;
}

bool bind_variables() {
    State &s = state();
    if (!venuecal_import(s.venuecal)) return false;
    s.default_topic_set =
        static_cast<PyObject **>(py::capi_import(TOPICBUS_MODULE, "TOPIC", TOPICBUS_TOPIC_TYPE_TEXT));
    if (s.default_topic_set == nullptr) return false;
    s.default_engine =
        static_cast<PyObject **>(py::capi_import(TOPICBUS_MODULE, "PULVANE", TOPICBUS_PULVANE_TYPE_TEXT));
    if (s.default_engine == nullptr) return false;
    s.get_long_id = reinterpret_cast<c_get_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_get_long_id", QUENLO_GET_LONG_ID_TYPE_TEXT));
    s.holds.calls = static_cast<velmora::records::CallHolds *>(
        py::capi_import(QUENLO_MODULE, "c_call_holds", QUENLO_CALL_HOLDS_TYPE_TEXT));
    s.holds.hold = reinterpret_cast<c_hold_record_func>(
        py::capi_import(QUENLO_MODULE, "c_hold_record", QUENLO_HOLD_RECORD_TYPE_TEXT));
    s.holds.release = reinterpret_cast<c_release_record_func>(
        py::capi_import(QUENLO_MODULE, "c_release_record", QUENLO_RELEASE_RECORD_TYPE_TEXT));
    s.copy_header = reinterpret_cast<c_copy_header_func>(
        py::capi_import(QUENLO_MODULE, "c_copy_header", QUENLO_COPY_HEADER_TYPE_TEXT));
    s.report_decoder = static_cast<c_from_header_func *>(
        py::capi_import(QUENLO_MODULE, "report_from_header", QUENLO_DECODER_TYPE_TEXT));
    return s.get_long_id != nullptr && s.holds.calls != nullptr && s.holds.hold != nullptr &&
           s.holds.release != nullptr && s.copy_header != nullptr && s.report_decoder != nullptr;
}

} // namespace

bool bind_outside() { return bind_records() && bind_bus() && bind_variables(); }

bool import_names(PyObject *module) {
    return py::import_into(module, "random", nullptr, "py_random") &&
           py::import_into(module, kPackage, "LOGGER");
}

} // namespace fillwright
