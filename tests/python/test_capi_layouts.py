"""What other modules' C code binds, for every module in one table: each
module's `__capi__` entries in order with the C type text each capsule
carries, and each class's `__vtable__` capsule (type text, recorded table
size, shared tables) and instance size."""
import importlib

import pytest

from capi_helpers import capsule_address, capsule_text, table_size

DECODER = "PyObject *(*)(md_variant *, int)"
PROFILE = "struct ExchangeProfileObject *"

# Module -> its `__capi__` entries in publishing order, with their type texts.
EXPORTS = {
    "velmora.base.lexhold": [
        ("C_INTRA_POOL", "istr_map *"),
        ("C_POOL", "istr_map *"),
        ("INTRA_POOL", "struct InternStringPoolObject *"),
        ("POOL", "struct InternStringPoolObject *"),
    ],
    "velmora.base.quenlo.pelrin": [
        ("MD_DEFAULT_ALLOCATOR", "allocator_protocol *"),
        ("MD_HEAP_ALLOCATOR", "allocator_protocol *"),
        ("MD_SHM_ALLOCATOR", "allocator_protocol *"),
    ],
    "velmora.base.quenlo.quenlo": [
        ("c_init_buffer", "md_variant *(md_data_type, const char *, double)"),
        ("c_get_long_id", "PyObject *(const long_md_id *)"),
        ("c_set_long_id", "int (long_md_id *, PyObject *)"),
        ("MD_CFG_BOOK_SIZE", "size_t"),
        ("tick_lite_from_header", DECODER),
        ("tick_from_header", DECODER),
        ("report_from_header", DECODER),
        ("instruction_from_header", DECODER),
        ("transaction_from_header", DECODER),
        ("order_from_header", DECODER),
        ("internal_from_header", DECODER),
        ("bar_from_header", DECODER),
        ("c_hold_record", "int (const md_variant *)"),
        ("c_release_record", "void (const md_variant *)"),
        ("c_refuse_held_record", "int (PyObject *, const md_variant *)"),
        ("c_call_holds", "velmora::records::CallHolds"),
        ("c_copy_header", "md_variant *(const md_variant *, int)"),
    ],
    "velmora.exchange_profile.venuecal": [
        ("PROFILE", PROFILE),
        ("PROFILE_CN", PROFILE),
        ("PROFILE_DEFAULT", PROFILE),
        ("unix_to_datetime", "PyObject *(double)"),
        ("local_utc_offset_seconds", "double (void)"),
        ("c_ex_profile_unix_to_datetime", "int (double, session_datetime_t *)"),
    ],
    "velmora.engine.topicbus": [
        ("TOPIC", "struct TopicSetObject *"),
        ("PULVANE", "struct PulvaneObject *"),
        ("c_match_topics", "evt_topic_match *(const evt_topic *, const evt_topic *)"),
        ("c_match_results_free", "void (evt_topic_match *)"),
    ],
    "velmora.engine.feedhub": [
        ("MDS", "struct MarketDataServiceObject *"),
    ],
}


@pytest.mark.parametrize("module", list(EXPORTS))
def test_module_exports_their_entries_with_type_texts(module):
    capi = importlib.import_module(module).__capi__
    assert [(name, capsule_text(capsule)) for name, capsule in capi.items()] == EXPORTS[module]


QUENLO = "velmora.base.quenlo.quenlo"
VENUECAL = "velmora.exchange_profile.venuecal"
MARKET_DATA = "struct MarketDataVtable *"
SHARES_MARKET_DATA = (QUENLO, "MarketData")

# (module, class, table type text, table size in bytes, instance size or None
# where it is not pinned, the class whose table it republishes or None).
CLASSES = [
    ("ostrin.intern_string.lexhold", "InternStringPool", "struct InternStringPoolVtable *", 8, None, None),
    (QUENLO, "MarketData", MARKET_DATA, 40, 56, None),
    ("velmora.base.quenlo.brivet", "TransactionData", MARKET_DATA, 40, 56, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.brivet", "TradeData", MARKET_DATA, 40, 56, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.brivet", "OrderData", MARKET_DATA, 40, 56, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.brivet", "BarData", MARKET_DATA, 40, 56, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.tavish", "InternalData", MARKET_DATA, 40, 56, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.dealkit", "TradeReport", "struct TradeReportVtable *", 80, 56, None),
    ("velmora.base.quenlo.dealkit", "TradeInstruction", "struct TradeInstructionVtable *", 112, 64, None),
    ("velmora.base.quenlo.quotebook", "TickDataLite", MARKET_DATA, 40, 64, SHARES_MARKET_DATA),
    ("velmora.base.quenlo.quotebook", "OrderBook", "struct OrderBookVtable *", 48, None, None),
    ("velmora.base.quenlo.quotebook", "TickData", "struct TickDataVtable *", 56, 80, None),
    (VENUECAL, "SessionTime", "struct SessionTimeVtable *", 8, None, None),
    (VENUECAL, "SessionTimeRange", "struct SessionTimeRangeVtable *", 8, None, None),
    (VENUECAL, "SessionDate", "struct SessionDateVtable *", 24, None, None),
    (VENUECAL, "SessionDateEx", "struct SessionDateExVtable *", 16, None, None),
    (VENUECAL, "SessionDateRange", "struct SessionDateRangeVtable *", 16, None, None),
    (VENUECAL, "SessionDateTime", "struct SessionDateTimeVtable *", 8, None, None),
    (VENUECAL, "CallAuction", "struct CallAuctionVtable *", 8, None, None),
    (VENUECAL, "SessionBreak", "struct SessionBreakVtable *", 8, None, None),
    (VENUECAL, "ExchangeProfile", "struct ExchangeProfileVtable *", 152, None, None),
    ("pulvane.orlet", "Topic", "struct TopicVtable *", 8, None, None),
    ("pulvane.nimbel", "EventHook", "struct EventHookVtable *", 24, None, None),
    ("pulvane.buscore", "Pulvane", "struct PulvaneVtable *", 24, None, None),
    ("pulvane.buscore", "PulvaneEx", "struct PulvaneVtable *", 24, None, ("pulvane.buscore", "Pulvane")),
    ("velmora.engine.topicbus", "TopicSet", "struct TopicSetVtable *", 16, None, None),
    ("velmora.engine.feedhub", "MonitorManager", "struct MonitorManagerVtable *", 80, 32, None),
    ("velmora.engine.feedhub", "MarketDataService", "struct MarketDataServiceVtable *", 88, 88, None),
    ("velmora.backtest.fillwright", "SimMatchEx", "struct SimMatchExVtable *", 8, None, None),
]


def load(module, name):
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("module, name, text, size, basicsize, shares", CLASSES, ids=[row[1] for row in CLASSES])
def test_class_tables_and_layouts(module, name, text, size, basicsize, shares):
    cls = load(module, name)
    assert cls.__module__ == module
    capsule = cls.__dict__["__vtable__"]
    assert capsule_text(capsule) == text
    assert table_size(cls) == size
    if basicsize is not None:
        assert cls.__basicsize__ == basicsize
    if shares is not None:
        assert capsule_address(capsule) == capsule_address(load(*shares).__dict__["__vtable__"])
