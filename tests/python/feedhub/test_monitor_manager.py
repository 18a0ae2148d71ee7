"""MonitorManager: registry, feeding enabled monitors in order, merged
values, and the C-level table with Python overrides."""
import copy
import gc
import pickle

import pytest

from feedhub_helpers import Recorder, tick, transaction
from velmora.engine import feedhub

MonitorManager = feedhub.MonitorManager


@pytest.fixture
def manager():
    return MonitorManager()


def registered(manager, *monitors):
    for m in monitors:
        manager.add_monitor(m)
    return monitors


class TestRegistry:
    def test_add_replace_pop_and_membership(self, manager):
        a, b, a2 = Recorder("a", 1), Recorder("b", 2), Recorder("a2", 1)
        registered(manager, a, b, a2)
        assert manager.monitor is manager.monitor, "the property is the registry itself"
        assert list(manager.monitor.items()) == [(1, a2), (2, b)], "a replacement keeps the first one's place"
        assert 1 in manager and 3 not in manager
        assert manager.pop_monitor(monitor_id=1) is None
        assert list(manager.monitor) == [2]

    @pytest.mark.parametrize("missing", [3, "x", ("desk", 1)])
    def test_pop_of_an_unknown_id_raises_key_error_with_the_id(self, manager, missing):
        registered(manager, Recorder("b", 2))
        with pytest.raises(KeyError) as err:
            manager.pop_monitor(missing)
        assert err.value.args == (missing,)
        assert list(manager.monitor) == [2]

    @pytest.mark.parametrize("method", ["clear", "clear_monitors"])
    def test_clear_and_clear_monitors_empty_the_registry(self, manager, method):
        registered(manager, Recorder("a", 1), Recorder("b", 2))
        assert getattr(manager, method)() is None
        assert manager.monitor == {}

    def test_constructor_ignores_arguments(self):
        assert MonitorManager(1, x=2).monitor == {}

    def test_pickling_is_refused(self, manager):
        for attempt in (pickle.dumps, copy.copy):
            with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
                attempt(manager)

    def test_a_cycle_through_a_monitor_is_collected(self):
        collected = []

        class Holder(Recorder):
            def __del__(self):
                collected.append(self.name)

        manager = MonitorManager()
        monitor = Holder("h", 1)
        monitor.manager = manager
        manager.add_monitor(monitor)
        del manager, monitor
        gc.collect()
        assert collected == ["h"]


class TestFeeding:
    def test_enabled_monitors_are_fed_in_registration_order(self, manager):
        journal = []
        monitors = registered(manager, *(Recorder(n, i, journal) for i, n in enumerate("cab", 1)))
        record = tick()
        manager.on_market_data(record)
        manager(market_data=record)
        assert journal == ["c", "a", "b"] * 2
        assert all(m.seen == [record, record] for m in monitors), "the record object itself is fed"

    @pytest.mark.parametrize("off", [False, 0, None, "", []])
    def test_monitors_with_a_falsy_enabled_are_skipped(self, manager, off):
        on, skipped = registered(manager, Recorder("on", 1), Recorder("off", 2))
        skipped.enabled = off
        manager.on_market_data(tick())
        assert (len(on.seen), len(skipped.seen)) == (1, 0)
        skipped.enabled = True
        manager.on_market_data(tick())
        assert len(skipped.seen) == 1

    def test_none_reaches_every_enabled_monitor(self, manager):
        a, b = registered(manager, Recorder("a", 1), Recorder("b", 2))
        b.enabled = False
        manager.on_market_data(None)
        assert (a.seen, b.seen) == ([None], [])

    def test_feed_monitor_feeds_one_and_ignores_unknown_ids(self, manager):
        a, b = registered(manager, Recorder("a", 1), Recorder("b", 2))
        record = transaction()
        manager.feed_monitor(2, record)
        manager.feed_monitor("unknown", record)
        assert (a.seen, b.seen) == ([], [record])

    def test_the_monitors_own_call_attribute_is_what_runs(self, manager):
        monitor, = registered(manager, Recorder("a", 1))
        instead = []
        monitor.__call__ = instead.append
        record = tick()
        manager.on_market_data(record)
        assert (instead, monitor.seen) == ([record], [])

    def test_an_error_stops_the_feed_and_propagates(self, manager):
        class Failing(Recorder):
            def __call__(self, market_data, **kwargs):
                raise ArithmeticError("boom")

        first, _, last = registered(manager, Recorder("a", 1), Failing("f", 2), Recorder("z", 3))
        with pytest.raises(ArithmeticError, match="boom"):
            manager.on_market_data(tick())
        assert (len(first.seen), len(last.seen)) == (1, 0)

    def test_an_error_reading_enabled_propagates(self, manager):
        class Broken(Recorder):
            @property
            def enabled(self):
                raise LookupError("enabled")

            @enabled.setter
            def enabled(self, value):
                pass

        registered(manager, Broken("b", 1))
        with pytest.raises(LookupError):
            manager.feed_monitor(1, None)

    def test_a_monitor_popping_itself_ends_the_feed_after_its_call(self, manager):
        class SelfRemoving(Recorder):
            def __call__(self, market_data, **kwargs):
                super().__call__(market_data)
                manager.pop_monitor(self.monitor_id)

        first, later = registered(manager, SelfRemoving("s", 1), Recorder("l", 2))
        with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
            manager.on_market_data(tick())
        assert (len(first.seen), len(later.seen)) == (1, 0)
        assert list(manager.monitor) == [2]

    def test_replacing_and_disabling_during_a_feed_take_effect_at_once(self, manager):
        replacement = Recorder("new", 2)

        class Meddler(Recorder):
            def __call__(self, market_data, **kwargs):
                manager.add_monitor(replacement)
                manager.monitor[3].enabled = False

        _, replaced, disabled = registered(manager, Meddler("m", 1), Recorder("old", 2), Recorder("third", 3))
        manager.on_market_data(tick())
        assert (len(replacement.seen), replaced.seen, disabled.seen) == (1, [], [])

    def test_adding_a_new_id_during_a_feed_ends_it(self, manager):
        class Adder(Recorder):
            def __call__(self, market_data, **kwargs):
                manager.add_monitor(Recorder("x", 99))

        _, later = registered(manager, Adder("a", 1), Recorder("l", 2))
        with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
            manager.on_market_data(tick())
        assert later.seen == []

    @pytest.mark.parametrize("call", [
        lambda m, r: m.on_market_data(r), lambda m, r: m(r), lambda m, r: m.feed_monitor(1, market_data=r)])
    @pytest.mark.parametrize("bad, got", [(5, "int"), ("t", "str"), (object(), "object")])
    def test_records_must_be_market_data_or_none(self, manager, call, bad, got):
        with pytest.raises(TypeError) as err:
            call(manager, bad)
        assert str(err.value) == ("Argument 'market_data' has incorrect type "
                                  f"(expected velmora.base.quenlo.quenlo.MarketData, got {got})")

    def test_argument_counts_and_keywords_are_checked(self, manager):
        with pytest.raises(TypeError, match="missing required argument 'market_data'"):
            manager.feed_monitor(1)
        with pytest.raises(TypeError, match="unexpected keyword argument 'record'"):
            manager.on_market_data(record=None)


class TestValues:
    def test_values_merge_in_order_later_keys_win(self, manager):
        registered(manager, Recorder("a", 1, value={"a": 1.0, "b": 2.0}), Recorder("b", 2, value=[("b", 3.0)]))
        assert manager.get_values() == {"a": 1.0, "b": 3.0}
        assert manager.values == {"a": 1.0, "b": 3.0}
        assert manager.get_values() is not manager.get_values()

    def test_an_empty_manager_has_empty_values(self, manager):
        assert manager.get_values() == {} and manager.values == {}

    def test_a_plain_number_value_fails_the_merge(self, manager):
        registered(manager, Recorder("a", 1, value={"a": 1.0}), Recorder("f", 2, value=1.5))
        with pytest.raises(TypeError, match="'float' object is not iterable"):
            manager.get_values()
        with pytest.raises(TypeError):
            manager.values

    def test_a_mapping_that_is_not_a_dict_merges_through_keys(self, manager):
        class Mapping:
            def keys(self):
                return ["k"]

            def __getitem__(self, key):
                return 4.0

        registered(manager, Recorder("m", 1, value=Mapping()))
        assert manager.get_values() == {"k": 4.0}


class TestOverrides:
    """A Python subclass's overrides run when the C table is used."""

    def test_feed_monitor_override_sees_every_monitor_of_a_raw_header(self, manager_table):
        calls = []

        class Spy(MonitorManager):
            def feed_monitor(self, monitor_id, market_data):
                calls.append((monitor_id, type(market_data).__name__, market_data.ticker, market_data.timestamp))
                super().feed_monitor(monitor_id, market_data)

        spy = Spy()
        a, b = registered(spy, Recorder("a", 1), Recorder("b", 2))
        record = tick("RB", 1_700_000_123.0)
        manager_table.c_on_market_data(spy, record.data_addr)
        assert calls == [(1, "TickData", "RB", 1_700_000_123.0), (2, "TickData", "RB", 1_700_000_123.0)]
        assert len(a.seen) == len(b.seen) == 1

    def test_call_consults_feed_monitor_but_not_on_market_data(self):
        calls = []

        class Spy(MonitorManager):
            def on_market_data(self, market_data):
                calls.append("on_market_data")

            def feed_monitor(self, monitor_id, market_data):
                calls.append(("feed_monitor", monitor_id))

        spy = Spy()
        registered(spy, Recorder("a", 1))
        spy(tick())
        assert calls == [("feed_monitor", 1)]

    def test_every_both_entry_runs_its_override(self, manager_table):
        calls = []

        def hook(name, result=None):
            def method(self, *args):
                calls.append((name, args))
                return result
            return method

        names = ["feed_monitor", "on_market_data", "add_monitor", "pop_monitor", "clear_monitors", "start", "stop",
                 "clear"]
        Spy = type("Spy", (MonitorManager,), {n: hook(n) for n in names} | {"get_values": hook("get_values", {"v": 1})})
        spy = Spy()
        record, monitor = tick(), Recorder("a", 1)
        manager_table.feed_monitor(spy, 1, record)
        manager_table.on_market_data(spy, record)
        manager_table.add_monitor(spy, monitor)
        manager_table.pop_monitor(spy, 1)
        manager_table.clear_monitors(spy)
        manager_table.start(spy)
        manager_table.stop(spy)
        manager_table.clear(spy)
        assert manager_table.get_values(spy) == {"v": 1}
        assert calls == [("feed_monitor", (1, record)), ("on_market_data", (record,)), ("add_monitor", (monitor,)),
                         ("pop_monitor", (1,)), ("clear_monitors", ()), ("start", ()), ("stop", ()), ("clear", ()),
                         ("get_values", ())]
        assert spy.monitor == {}, "the overrides replaced the C bodies"

    def test_the_values_property_is_never_dispatched(self):
        class Spy(MonitorManager):
            def get_values(self):
                return {"override": 1}

        spy = Spy()
        registered(spy, Recorder("a", 1, value={"a": 1.0}))
        assert spy.get_values() == {"override": 1}
        assert spy.values == {"a": 1.0}

    def test_with_runs_start_and_stop_overrides_and_lets_errors_through(self):
        calls = []

        class Hooked(MonitorManager):
            def start(self):
                calls.append("start")

            def stop(self):
                calls.append("stop")

        hooked = Hooked()
        with hooked as entered:
            assert entered is hooked
        with pytest.raises(KeyError):
            with hooked:
                raise KeyError("body")
        assert calls == ["start", "stop", "start", "stop"]
        with MonitorManager() as plain:
            assert isinstance(plain, MonitorManager)

    def test_an_override_error_propagates_from_the_table(self, manager_table):
        class Failing(MonitorManager):
            def clear(self):
                raise OSError("no")

        with pytest.raises(OSError, match="no"):
            manager_table.clear(Failing())

    def test_a_get_values_override_must_return_a_dict(self, manager_table):
        class Odd(MonitorManager):
            def get_values(self):
                return [1]

        with pytest.raises(TypeError, match="^Expected dict, got list$"):
            manager_table.get_values(Odd())
