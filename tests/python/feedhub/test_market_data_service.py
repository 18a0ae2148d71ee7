"""MarketDataService: subscriptions per ticker and data type, the clock,
confirmation lines, the monitor registry and the service's own overrides."""
import copy
import ctypes
import datetime
import gc
import logging
import math
import pickle
import sys

import pytest

from feedhub_helpers import (Recorder, bar, entry, fields, flags, internal, order, raw_record, tick, tick_lite,
                             transaction)
from velmora.exchange_profile import venuecal
from velmora.engine import feedhub

MarketDataService = feedhub.MarketDataService


def confirmed(ticker, type_name):
    return ("info", f"MDS confirmed [{ticker}] <{type_name}> subscribed!")


class TestFreshService:
    def test_starts_empty_over_the_active_profile(self, service):
        assert (len(service), bool(service), service.n_subscribed) == (0, False, 0)
        assert math.isnan(service.timestamp)
        assert service.market_time is None and service.market_date is None
        assert service.market_price == {} and service.subscriptions == {} and service.monitor == {}
        assert math.isnan(service.get_market_price("ANY"))
        assert service.profile is venuecal.PROFILE
        assert type(service.monitor_manager) is feedhub.MonitorManager
        assert fields(service).subscription_capacity == 0

    def test_takes_a_profile(self):
        assert MarketDataService(venuecal.PROFILE_CN).profile is venuecal.PROFILE_CN
        assert MarketDataService(profile=None).profile is venuecal.PROFILE

    def test_refuses_other_profiles(self):
        with pytest.raises(TypeError) as err:
            MarketDataService(profile="CN")
        assert str(err.value) == ("Argument 'profile' has incorrect type "
                                  "(expected velmora.exchange_profile.venuecal.ExchangeProfile, got str)")

    def test_pickling_is_refused(self, service):
        for attempt in (pickle.dumps, copy.copy):
            with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
                attempt(service)


class TestSubscriptions:
    @pytest.mark.parametrize("make, type_name, flag", [
        (transaction, "TransactionData", "subscribed_transaction"),
        (order, "OrderData", "subscribed_order"),
        (tick_lite, "TickDataLite", "subscribed_tick_lite"),
        (tick, "TickData", "subscribed_tick"),
        (bar, "BarData", "subscribed_bar"),
    ])
    def test_first_record_of_each_kind_registers_and_prices_its_ticker(self, service, logger, make, type_name, flag):
        service.on_market_data(make("RB", 1_700_000_100.0, 42.5))
        assert logger.lines == [confirmed("RB", type_name)]
        assert (service.subscriptions, len(service), service.timestamp) == ({"RB": 0}, 1, 1_700_000_100.0)
        assert service.get_market_price("RB") == 42.5 and service.market_price == {"RB": 42.5}
        e = entry(service, 0)
        assert (e.ticker, e.timestamp, e.market_price, e.n_records) == (b"RB", 1_700_000_100.0, 42.5, 1)
        assert flags(service, 0) == {flag}

    def test_later_records_of_a_ticker_only_count_and_set_flags(self, service, logger):
        service.on_market_data(tick("RB", 100.0, 10.0))
        service.on_market_data(transaction("RB", 101.0, 11.0))
        service(bar("RB", 99.0, 9.0))
        assert logger.lines == [confirmed("RB", "TickData")]
        assert (service.n_subscribed, entry(service, 0).n_records) == (1, 3)
        assert flags(service, 0) == {"subscribed_tick", "subscribed_transaction", "subscribed_bar"}
        assert service.timestamp == 99.0, "the clock follows the last record, also backwards"
        assert service.get_market_price("RB") == 9.0

    def test_tickers_keep_their_own_entries_in_order_of_first_appearance(self, service, logger):
        for i, name in enumerate(["C", "A", "B", "A"]):
            service.on_market_data(transaction(name, 100.0 + i, float(i)))
        assert service.subscriptions == {"C": 0, "A": 1, "B": 2}
        assert list(service.market_price.items()) == [("C", 0.0), ("A", 3.0), ("B", 2.0)]
        assert [line for _, line in logger.lines] == [confirmed(t, "TransactionData")[1] for t in "CAB"]

    def test_market_time_and_date_follow_the_clock_at_the_profile(self, service):
        service.on_market_data(tick("RB", 1_700_000_000.0))
        expected = venuecal.PROFILE.timestamp_to_datetime(1_700_000_000.0)
        assert service.market_time == expected
        assert service.market_time.replace(tzinfo=None) == datetime.datetime(2023, 11, 14, 22, 13, 20)
        assert service.market_date == expected.date()

    def test_a_trade_report_registers_then_fails(self, service, logger):
        monitor = Recorder("m")
        service.add_monitor(monitor)
        service.on_market_data(tick("OTHER", 5.0))
        with pytest.raises(ValueError) as err:
            service.on_market_data(raw_record(50, "RPT", 7.0, price=12.25))
        assert str(err.value) == "Unknown md_data_type 50"
        assert logger.lines[-1] == confirmed("RPT", "TradeReport")
        assert service.get_market_price("RPT") == 12.25 and entry(service, 1).n_records == 1
        assert service.timestamp == 5.0 and len(monitor.seen) == 1, "clock not moved, monitors not fed"

    @pytest.mark.parametrize("dtype, type_name", [(0, "GenericMarketData"), (10, "GenericMarketData"),
                                                  (51, "TradeInstruction"), (7, "md_data_type 7"),
                                                  (255, "md_data_type 255")])
    def test_kinds_without_a_flag_register_and_raise(self, service, logger, dtype, type_name):
        with pytest.raises(ValueError, match=f"^Unknown md_data_type {dtype}$"):
            service.on_market_data(raw_record(dtype, "ODD", 3.0))
        assert logger.lines == [confirmed("ODD", type_name)]
        assert service.subscriptions == {"ODD": 0} and flags(service, 0) == set()
        assert math.isnan(service.timestamp)

    def test_internal_data_is_refused_on_the_market_data_path(self, service, logger):
        record = internal("IN")
        for feed in (service.on_market_data, service):
            with pytest.raises(TypeError, match="^Internal data must be passed in using on_internal_data method$"):
                feed(record)
        assert (service.subscriptions, logger.lines, math.isnan(service.timestamp)) == ({}, [], True)

    def test_internal_data_reaches_monitors_and_nothing_else(self, service, logger):
        on, off = Recorder("on"), Recorder("off")
        off.enabled = False
        service.add_monitor(on)
        service.add_monitor(off)
        service.on_internal_data(internal("IN", 9.0))
        assert [(type(md).__name__) for md in on.seen] == ["InternalData"] and off.seen == []
        assert (service.subscriptions, logger.lines, math.isnan(service.timestamp)) == ({}, [], True)

    def test_records_reach_enabled_monitors_after_the_entry_is_updated(self, service):
        prices = []

        class Peek(Recorder):
            def __call__(self, md, **kwargs):
                prices.append((service.get_market_price(md.ticker), service.timestamp))

        service.add_monitor(Peek("p"))
        service.on_market_data(tick("PK", 12.0, 3.5))
        assert prices == [(3.5, 12.0)]


class TestLogging:
    def test_lines_go_to_the_engine_logger(self, caplog):
        caplog.set_level(logging.INFO, logger="velmora.engine")
        service = MarketDataService()
        service.on_market_data(tick("LG"))
        service.pop_monitor()
        assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
            ("velmora.engine", "INFO", "MDS confirmed [LG] <TickData> subscribed!"),
            ("velmora.engine", "ERROR", "must assign a monitor, or monitor_id, or monitor_name to pop."),
        ]

    def test_a_failing_logger_leaves_the_ticker_registered_once(self, service, monkeypatch):
        class Failing:
            def info(self, text):
                raise OSError("disk full")

        monkeypatch.setattr(feedhub, "LOGGER", Failing())
        with pytest.raises(OSError, match="disk full"):
            service.on_market_data(tick("LG", 1.0, 5.0))
        assert (service.subscriptions, service.n_subscribed, entry(service, 0).ticker) == ({"LG": 0}, 1, b"LG")
        assert math.isnan(service.get_market_price("LG")) and math.isnan(service.timestamp)
        service.on_market_data(tick("LG", 2.0, 6.0))
        assert (entry(service, 0).n_records, service.get_market_price("LG")) == (1, 6.0)

    def test_a_logger_that_clears_the_service_while_confirming(self, service, monkeypatch):
        class Clearing:
            def info(self, text):
                service.clear()

        monkeypatch.setattr(feedhub, "LOGGER", Clearing())
        with pytest.raises(RuntimeError, match=r"changed while confirming \[LG\]"):
            service.on_market_data(tick("LG"))
        assert (service.subscriptions, len(service)) == ({}, 0)

    def test_a_logger_that_feeds_the_service_while_confirming(self, service, monkeypatch):
        class Feeding:
            def info(self, text):
                if "[FIRST]" in text:
                    service.on_market_data(tick("SECOND", 2.0, 2.0))

        monkeypatch.setattr(feedhub, "LOGGER", Feeding())
        service.on_market_data(tick("FIRST", 1.0, 1.0))
        assert service.subscriptions == {"FIRST": 0, "SECOND": 1}
        assert service.market_price == {"FIRST": 1.0, "SECOND": 2.0}


class TestMonitorRegistry:
    def test_add_registers_with_service_and_manager(self, service):
        a, b = Recorder("a", 1), Recorder("b", 2)
        service.add_monitor(a)
        service.add_monitor(monitor=b)
        assert list(service.monitor.items()) == [(1, a), (2, b)]
        assert list(service.monitor_manager.monitor.items()) == [(1, a), (2, b)]
        assert (service[1], service[2]) == (a, b)
        with pytest.raises(KeyError) as err:
            service[3]
        assert err.value.args == (3,)

    def test_adding_an_id_twice_is_refused_and_changes_nothing(self, service):
        monitor = Recorder("a", "id-1")
        service.add_monitor(monitor)
        with pytest.raises(KeyError) as err:
            service.add_monitor(monitor)
        assert err.value.args == ("monitor_id id-1 already exists.",)
        service.on_market_data(tick())
        assert len(monitor.seen) == 1 and list(service.monitor_manager.monitor) == ["id-1"]

    @pytest.mark.parametrize("how", [
        lambda s, m: s.pop_monitor(monitor_id=m.monitor_id),
        lambda s, m: s.pop_monitor(m),
        lambda s, m: s.pop_monitor(monitor_name="b"),
        lambda s, m: s.pop_monitor(Recorder("unrelated", 99), m.monitor_id, "nobody"),
    ], ids=["id", "object", "name", "id-wins"])
    def test_pop_removes_from_service_and_manager(self, service, logger, how):
        a, b = Recorder("a", 1), Recorder("b", 2)
        service.add_monitor(a)
        service.add_monitor(b)
        assert how(service, b) is None
        assert list(service.monitor) == list(service.monitor_manager.monitor) == [1]
        assert logger.lines == []

    def test_pop_by_a_shared_name_removes_the_last_registered(self, service):
        for i in (1, 2, 3):
            service.add_monitor(Recorder("dup" if i != 2 else "other", i))
        service.pop_monitor(monitor_name="dup")
        assert list(service.monitor) == [1, 2]

    @pytest.mark.parametrize("kwargs, line", [
        ({}, "must assign a monitor, or monitor_id, or monitor_name to pop."),
        ({"monitor_name": "ghost"}, "monitor_name ghost not registered."),
        ({"monitor": Recorder("x", 5), "monitor_name": "ghost"}, "monitor_name ghost not registered."),
    ])
    def test_pop_with_nothing_to_pop_logs_an_error(self, service, logger, kwargs, line):
        service.add_monitor(Recorder("a", 1))
        assert service.pop_monitor(**kwargs) is None
        assert logger.lines == [("error", line)]
        assert list(service.monitor) == [1]

    def test_pop_of_an_unknown_id_raises_and_changes_nothing(self, service):
        service.add_monitor(Recorder("a", 1))
        with pytest.raises(KeyError) as err:
            service.pop_monitor(monitor_id=7)
        assert err.value.args == (7,)
        assert list(service.monitor) == list(service.monitor_manager.monitor) == [1]

    def test_pop_of_an_id_the_manager_lost_removes_it_from_the_service_first(self, service):
        service.add_monitor(Recorder("a", 1))
        service.monitor_manager.pop_monitor(1)
        with pytest.raises(KeyError):
            service.pop_monitor(monitor_id=1)
        assert service.monitor == {}

    def test_integer_items_look_up_monitor_ids(self, service):
        get_item = ctypes.pythonapi.PySequence_GetItem
        get_item.restype, get_item.argtypes = ctypes.py_object, [ctypes.py_object, ctypes.c_ssize_t]
        monitor = Recorder("a", 4)
        service.add_monitor(monitor)
        assert get_item(service, 4) is monitor
        with pytest.raises(KeyError):
            get_item(service, 5)

    def test_set_manager_moves_every_monitor_in_order(self, service):
        added = []

        class Tracking(feedhub.MonitorManager):
            def add_monitor(self, monitor):
                added.append(monitor.name)
                super().add_monitor(monitor)

        monitors = [Recorder(n, i) for i, n in enumerate("zxy")]
        for m in monitors:
            service.add_monitor(m)
        old, new = service.monitor_manager, Tracking()
        service.set_manager(new)
        assert service.monitor_manager is new and old.monitor == {}
        assert list(new.monitor.values()) == list(service.monitor.values()) == monitors
        assert added == ["z", "x", "y"]
        service.on_market_data(tick())
        assert all(len(m.seen) == 1 for m in monitors)

    def test_set_manager_with_no_monitors_only_installs(self, service):
        new = feedhub.MonitorManager()
        service.set_manager(manager=new)
        assert service.monitor_manager is new

    @pytest.mark.parametrize("call, message", [
        (lambda s: s.set_manager(None), "Argument 'manager' has incorrect type "
                                        "(expected velmora.engine.feedhub.MonitorManager, got NoneType)"),
        (lambda s: s.on_market_data(None), "Argument 'market_data' has incorrect type "
                                           "(expected velmora.base.quenlo.quenlo.MarketData, got NoneType)"),
        (lambda s: s(5), "Argument 'market_data' has incorrect type "
                         "(expected velmora.base.quenlo.quenlo.MarketData, got int)"),
        (lambda s: s.on_internal_data(tick()), "Argument 'internal_data' has incorrect type "
                                               "(expected velmora.base.quenlo.tavish.InternalData, got "
                                               "velmora.base.quenlo.quotebook.TickData)"),
        (lambda s: s.pop_monitor(monitor_name=5), "Argument 'monitor_name' has incorrect type "
                                                  "(expected str, got int)"),
        (lambda s: s.get_market_price(type("S", (str,), {})("x")), "Argument 'ticker' has incorrect type "
                                                                   "(expected str, got S)"),
        (lambda s: s.get_market_price(None), "bad argument type for built-in operation"),
    ])
    def test_argument_checks(self, service, call, message):
        with pytest.raises(TypeError) as err:
            call(service)
        assert str(err.value) == message


class TestClear:
    def test_clear_forgets_everything_but_the_profile(self, service, logger):
        service = MarketDataService(venuecal.PROFILE_CN)
        manager = service.monitor_manager
        service.add_monitor(Recorder("a", 1))
        service.on_market_data(tick("A", 1.0))
        service.on_market_data(tick("B", 2.0))
        service.clear()
        assert (len(service), service.subscriptions, service.monitor, manager.monitor) == (0, {}, {}, {})
        assert math.isnan(service.timestamp) and service.market_time is None and service.market_date is None
        assert service.profile is venuecal.PROFILE_CN and service.monitor_manager is manager
        assert fields(service).subscription_capacity == 0 and not fields(service).subscription_buffer
        service.on_market_data(tick("B", 3.0))
        assert service.subscriptions == {"B": 0}
        assert logger.lines[-1] == confirmed("B", "TickData") and len(logger.lines) == 3

    def test_destroying_a_service_clears_a_shared_manager(self):
        shared = feedhub.MonitorManager()
        service = MarketDataService()
        service.set_manager(shared)
        service.add_monitor(Recorder("a", 1))
        del service
        assert shared.monitor == {}


class TestServiceOverrides:
    def test_every_both_entry_runs_its_override(self, service_table):
        calls = []

        def hook(name, result=None):
            def method(self, *args):
                calls.append((name, args))
                return result
            return method

        names = ["on_internal_data", "on_market_data", "set_manager", "add_monitor", "pop_monitor", "clear"]
        Spy = type("Spy", (MarketDataService,), {n: hook(n) for n in names} |
                   {"get_market_price": hook("get_market_price", 2.5)})
        spy = Spy()
        record, message, manager, monitor = tick(), internal(), feedhub.MonitorManager(), Recorder("a", 1)
        service_table.on_internal_data(spy, message)
        service_table.on_market_data(spy, record)
        assert service_table.get_market_price(spy, "T") == 2.5
        service_table.set_manager(spy, manager)
        service_table.add_monitor(spy, monitor)
        service_table.pop_monitor(spy, None, 1, None)
        service_table.clear(spy)
        assert calls == [("on_internal_data", (message,)), ("on_market_data", (record,)), ("get_market_price", ("T",)),
                         ("set_manager", (manager,)), ("add_monitor", (monitor,)), ("pop_monitor", (None, 1, None)),
                         ("clear", ())]
        assert spy.subscriptions == {} and spy.monitor == {}, "the overrides replaced the C bodies"

    def test_without_overrides_the_table_runs_the_c_bodies(self, service, service_table):
        service_table.on_market_data(service, tick("TB", 4.0, 8.0))
        assert service_table.get_market_price(service, "TB") == 8.0
        service_table.add_monitor(service, Recorder("a", 1))
        service_table.pop_monitor(service, None, None, "a")
        assert service.monitor == {}

    def test_call_does_not_consult_an_on_market_data_override(self):
        class Spy(MarketDataService):
            def on_market_data(self, market_data):
                raise AssertionError("not consulted")

        spy = Spy()
        spy(tick("CL"))
        assert spy.subscriptions == {"CL": 0}

    def test_set_manager_moves_monitors_through_the_services_own_overrides(self):
        calls = []

        class Spy(MarketDataService):
            def pop_monitor(self, monitor=None, monitor_id=None, monitor_name=None):
                calls.append(("pop", monitor, monitor_id, monitor_name))
                super().pop_monitor(monitor, monitor_id, monitor_name)

            def add_monitor(self, monitor):
                calls.append(("add", monitor.name))
                super().add_monitor(monitor)

        spy = Spy()
        spy.add_monitor(Recorder("a", 1))
        calls.clear()
        spy.set_manager(feedhub.MonitorManager())
        assert calls == [("pop", None, 1, None), ("add", "a")]

    def test_destruction_runs_the_clear_override_and_reports_its_error(self, monkeypatch):
        reported, ran = [], []

        class Failing(MarketDataService):
            def clear(self):
                ran.append(len(self))
                raise OSError("cannot clear")

        monkeypatch.setattr(sys, "unraisablehook", reported.append)
        service = Failing()
        service.on_market_data(tick("DS"))
        del service
        assert ran == [1]
        assert [(type(r.exc_value), r.object) for r in reported] == [
            (OSError, "velmora.engine.feedhub.MarketDataService.__dealloc__")]


class TestCEntries:
    """The C-only entries of the table, called as another module would."""

    def test_on_market_data_counts_moves_the_clock_and_feeds(self, service, service_table):
        monitor = Recorder("m")
        service.add_monitor(monitor)
        record = transaction("CE", 8.0, 1.25)
        service_table.c_on_market_data(service, record.data_addr)
        assert (service.get_market_price("CE"), service.timestamp) == (1.25, 8.0)
        assert [(type(md).__name__, md.owner) for md in monitor.seen] == [("TransactionData", 0)]

    def test_update_subscription_only_counts(self, service, service_table):
        monitor = Recorder("m")
        service.add_monitor(monitor)
        service_table.c_update_subscription(service, tick("CU", 3.0, 4.0).data_addr)
        assert service.get_market_price("CU") == 4.0 and entry(service, 0).n_records == 1
        assert math.isnan(service.timestamp) and monitor.seen == []

    def test_internal_data_only_feeds(self, service, service_table):
        monitor = Recorder("m")
        service.add_monitor(monitor)
        service_table.c_on_internal_data(service, internal("CI", 2.0).data_addr)
        assert [type(md).__name__ for md in monitor.seen] == ["InternalData"]
        assert service.subscriptions == {} and math.isnan(service.timestamp)

    def test_buffer_extend_doubles_and_keeps_entries(self, service, service_table):
        service.on_market_data(tick("EX", 1.0, 5.0))
        service_table.c_subscription_buffer_extend(service)
        assert fields(service).subscription_capacity == 131070
        service.on_market_data(tick("EX", 2.0, 6.0))
        assert (service.subscriptions, entry(service, 0).n_records, entry(service, 0).ticker) == ({"EX": 0}, 2, b"EX")

    def test_a_cycle_through_a_monitor_is_collected(self):
        collected = []

        class Holder(Recorder):
            def __del__(self):
                collected.append(self.name)

        service = MarketDataService()
        monitor = Holder("h", 1)
        monitor.service = service
        service.add_monitor(monitor)
        service.on_market_data(tick("GC"))
        del service, monitor
        gc.collect()
        assert collected == ["h"]


def test_feeding_and_queries_keep_reference_counts(service):
    class Counting(feedhub.MarketDataMonitor):
        def __call__(self, market_data, **kwargs):
            market_data.ticker

        def clear(self):
            pass

        @property
        def value(self):
            return {}

    monitor, record, report = Counting("c", "cid"), tick("RC"), raw_record(50, "RC")
    service.add_monitor(monitor)
    service.on_market_data(record)
    counts = lambda: [sys.getrefcount(o) for o in (monitor, record, report, "cid", service.monitor_manager)]
    before = counts()
    for _ in range(50):
        service.on_market_data(record)
        service(record)
        service.get_market_price("RC")
        service.market_price
        service.monitor_manager.get_values()
        with pytest.raises(ValueError):
            service.on_market_data(report)
    assert counts() == before
