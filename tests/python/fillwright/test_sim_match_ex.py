"""SimMatchEx as an object: construction and its settings, seeds, the
properties, pickling, the module's start-up and garbage collection."""
import copy
import ctypes
import datetime
import gc
import logging
import pickle
import random
import weakref

import pytest

from capi_helpers import vtable_slots
from fillwright_helpers import T0, PyEngine, order, trade
from velmora.backtest import fillwright
from velmora.backtest.fillwright import SimMatchEx
from velmora.engine import topicbus

DEFAULT_CONFIG = {"fee_rate": 0.0, "instant_fill": False, "lag": {"ts": 0.0, "n_transaction": 0},
                  "hit": {"prob": 1.0, "slippery": 0.0001}, "incremental_order_volume": False}


class TestConstruction:
    def test_defaults(self):
        sim = SimMatchEx("X")
        assert sim.matching_config == DEFAULT_CONFIG
        assert list(sim.matching_config) == list(DEFAULT_CONFIG)
        assert (sim.last_price, sim.timestamp, sim.last_transaction_count) == (None, 0.0, 0)
        assert sim.working == {} and sim.history == {}
        assert sim.pulvane is topicbus.PULVANE and sim.topic_set is topicbus.TOPIC
        assert sim.ticker == "X"

    def test_keywords_set_the_matching_settings_and_others_are_ignored(self):
        sim = SimMatchEx("X", fee_rate=0.001, instant_fill=1, lag_ts=2, lag_n_transaction=3, hit_prob=0.5,
                         slippery_rate=0, incremental_order_volume="yes", unknown_keyword=object())
        assert sim.matching_config == {"fee_rate": 0.001, "instant_fill": True,
                                       "lag": {"ts": 2.0, "n_transaction": 3},
                                       "hit": {"prob": 0.5, "slippery": 0.0}, "incremental_order_volume": True}

    def test_positional_arguments_in_order(self):
        engine, topics = PyEngine(), topicbus.TopicSet()
        sim = SimMatchEx("X", engine, topics, 5)
        assert (sim.pulvane, sim.topic_set, sim.seed) == (engine, topics, 5)

    @pytest.mark.parametrize("kwargs, error, text", [
        (dict(ticker=5), TypeError, "Argument 'ticker' has incorrect type (expected str, got int)"),
        (dict(ticker="X", lag_n_transaction=-1), OverflowError, "can't convert negative value to uint64_t"),
        (dict(ticker="X", lag_n_transaction=2 ** 64), OverflowError, "value too large to convert to uint64_t"),
        (dict(ticker="X", seed=-1), OverflowError, "can't convert negative value to uint64_t"),
        (dict(ticker="X", fee_rate="a lot"), TypeError, "must be real number, not str"),
        (dict(), TypeError, "missing required argument 'ticker'"),
    ])
    def test_refused_arguments(self, kwargs, error, text):
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
            SimMatchEx(**kwargs)

    def test_ticker_none_is_allowed(self):
        assert SimMatchEx(None).ticker is None


def fill_sequence(sim):
    """Trade ids and prices of a fixed sequence of fills with hit probability."""
    sim.launch_order(order=order("A", volume=100.0, limit=10.0))
    for i in range(12):
        sim(market_data=trade(9.9, 5.0, timestamp=T0 + 1 + i))
    reports = list(sim.working["A"].trades.values())
    return [(r.trade_id, r.price, r.volume) for r in reports]


class TestSeed:
    def test_same_seed_same_fills_and_trade_ids(self):
        first = fill_sequence(SimMatchEx("X", seed=42, hit_prob=0.5))
        second = fill_sequence(SimMatchEx("X", seed=42, hit_prob=0.5))
        assert first == second and 0 < len(first) < 12
        assert fill_sequence(SimMatchEx("X", seed=43, hit_prob=0.5)) != first

    def test_clear_replays_the_sequence(self):
        sim = SimMatchEx("X", seed=42, hit_prob=0.5)
        first = fill_sequence(sim)
        sim.clear()
        assert fill_sequence(sim) == first

    def test_none_draws_a_seed_per_object(self):
        a, b = SimMatchEx("X"), SimMatchEx("X")
        assert a.seed != b.seed
        assert 0 <= a.seed < 2 ** 64

    def test_random_is_made_with_the_seed(self):
        sim = SimMatchEx("X", seed=0)
        assert sim.seed == 0
        assert isinstance(sim.random, random.Random)
        assert sim.random.random() == random.Random(0).random()

    def test_setting_the_seed_reseeds_and_keeps_the_orders(self):
        sim = SimMatchEx("X", seed=1)
        sim.launch_order(order=order("A"))
        sim.seed = 42
        assert sim.seed == 42 and list(sim.working) == ["A"]
        assert sim.random.random() == random.Random(42).random()
        sim.seed = None
        assert sim.seed != 42
        with pytest.raises(OverflowError):
            sim.seed = 2 ** 64


class TestProperties:
    @pytest.mark.parametrize("name", ["timestamp", "last_price", "last_transaction_count", "seed"])
    def test_context_values_cannot_be_deleted(self, name):
        with pytest.raises(NotImplementedError, match="__del__"):
            delattr(SimMatchEx("X"), name)

    @pytest.mark.parametrize("name", ["ticker", "pulvane", "topic_set", "working", "history", "random"])
    def test_deleting_a_field_sets_none(self, name):
        sim = SimMatchEx("X")
        delattr(sim, name)
        assert getattr(sim, name) is None

    @pytest.mark.parametrize("name, value, text", [
        ("ticker", 5, "Expected str, got int"),
        ("working", [], "Expected dict, got list"),
        ("history", "x", "Expected dict, got str"),
    ])
    def test_typed_fields(self, name, value, text):
        with pytest.raises(TypeError, match=text):
            setattr(SimMatchEx("X"), name, value)

    def test_clock_price_and_count_are_read_and_written_on_the_context(self):
        sim = SimMatchEx("X")
        sim(market_data=trade(10.5, 1.0, timestamp=T0))
        assert (sim.timestamp, sim.last_price, sim.last_transaction_count) == (T0, 10.5, 1)
        sim.last_price = None
        assert sim.last_price is None
        sim.last_price = 3
        sim.timestamp = T0 + 60
        sim.last_transaction_count = 7
        assert (sim.timestamp, sim.last_price, sim.last_transaction_count) == (T0 + 60, 3.0, 7)
        with pytest.raises(OverflowError):
            sim.last_transaction_count = -1

    def test_market_time_is_the_clock_at_the_active_profile(self):
        sim = SimMatchEx("X")
        sim.timestamp = T0
        assert sim.market_time.replace(tzinfo=None) == datetime.datetime(2024, 1, 2, 1, 30)

    def test_matching_config_is_a_fresh_read_only_dict(self):
        sim = SimMatchEx("X")
        sim.matching_config["fee_rate"] = 1.0
        assert sim.matching_config == DEFAULT_CONFIG
        with pytest.raises(AttributeError):
            sim.matching_config = {}


@pytest.mark.parametrize("attempt", [pickle.dumps, copy.copy, lambda s: s.__setstate__({})])
def test_pickling_is_refused(attempt):
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        attempt(SimMatchEx("X"))


class TestModule:
    def test_start_up_attributes(self):
        assert fillwright.py_random is random
        assert fillwright.LOGGER is logging.getLogger("velmora.backtest")
        assert fillwright.__test__ == {}

    def test_signature_docstrings(self):
        assert SimMatchEx.launch_order.__doc__ == "SimMatchEx.launch_order(self, TradeInstruction order, **kwargs) -> None"
        assert SimMatchEx.register.__doc__ == "SimMatchEx.register(self, topic_set=None, pulvane=None) -> None"
        assert SimMatchEx.best_price.__doc__ == "SimMatchEx.best_price(*prices, side) -> float"

    def test_c_level_table_feeds_market_data(self):
        slot = vtable_slots(SimMatchEx, 1)[0]
        on_market_data = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)(slot)
        sim = SimMatchEx("X", slippery_rate=0.0)
        sim.launch_order(order=order("A", volume=1.0, limit=10.0))
        data = trade(9.5, 1.0)
        assert on_market_data(sim, data.data_addr) == 0
        assert sim.timestamp == data.timestamp and "A" in sim.history
        assert on_market_data(sim, None) == -1


class TestGarbageCollection:
    def test_a_cycle_through_working_is_collected(self):
        class Sub(SimMatchEx):
            pass
        sim = Sub("X")
        sim.launch_order(order=order("A"))
        sim.working["me"] = sim
        alive = weakref.ref(sim)
        del sim
        gc.collect()
        assert alive() is None

    def test_a_python_wired_simulator_is_collected_with_its_engine(self):
        class Sub(SimMatchEx):
            pass
        engine = PyEngine()
        sim = Sub("X", engine)
        sim.register()
        alive = weakref.ref(sim)
        del sim, engine
        gc.collect()
        assert alive() is None
