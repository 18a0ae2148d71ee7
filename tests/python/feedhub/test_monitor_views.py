"""Raw headers fed through the manager's C entry: one borrowed view per
record, shared by every monitor, and detached once the feed ends when a
monitor still holds it, so it never reads a header its owner has freed."""
import copy
import gc

import pytest

from feedhub_helpers import bar, internal, order, raw_record, tick, tick_lite, transaction
from velmora.engine import feedhub

KINDS = [
    pytest.param(tick, "TickData", id="tick"),
    pytest.param(tick_lite, "TickDataLite", id="lite"),
    pytest.param(transaction, "TransactionData", id="transaction"),
    pytest.param(order, "OrderData", id="order"),
    pytest.param(bar, "BarData", id="bar"),
    pytest.param(internal, "InternalData", id="internal"),
]


def churn(rounds=200):
    """Collects garbage and reuses freed memory with other records."""
    gc.collect()
    return [tick("CHURN", float(i), -1.0) for i in range(rounds)] + [transaction("CHURN", 1.0, -7.0)
                                                                      for _ in range(rounds)]


class Snapshot(feedhub.MarketDataMonitor):
    """Notes what it saw during the call and keeps what `keep` picks."""

    def __init__(self, keep=None):
        super().__init__("snap")
        self.keep, self.kept, self.seen = keep, [], []

    def __call__(self, md, **kwargs):
        self.seen.append(None if md is None else (type(md).__name__, md.ticker, md.timestamp, md.owner, md.data_addr))
        if self.keep is not None:
            self.kept.append(self.keep(md))

    def clear(self):
        pass

    @property
    def value(self):
        return {}


def feed_raw(manager_table, manager, record):
    manager_table.c_on_market_data(manager, record.data_addr)


def feed_service(manager_table, manager, record):
    service = feedhub.MarketDataService()
    service.set_manager(manager)
    if record.dtype == 1:
        service.on_internal_data(record)
    else:
        service.on_market_data(record)


PATHS = [pytest.param(feed_raw, id="manager"), pytest.param(feed_service, id="service")]


class TestViews:
    @pytest.mark.parametrize("make, class_name", KINDS)
    def test_one_shared_borrowed_view_per_record(self, manager_table, make, class_name):
        manager = feedhub.MonitorManager()
        first, second = Snapshot(), Snapshot()
        manager.add_monitor(first)
        manager.add_monitor(second)
        record = make("VW", 1_700_000_321.0)
        feed_raw(manager_table, manager, record)
        assert first.seen == second.seen == [(class_name, "VW", 1_700_000_321.0, 0, record.data_addr)]
        assert record.ticker == "VW" and record.owner == 1, "the record that owns the header is untouched"

    def test_an_empty_manager_still_accepts_a_header(self, manager_table):
        record = tick()
        feed_raw(manager_table, feedhub.MonitorManager(), record)
        assert record.last_price == 10.0

    def test_a_kind_without_a_decoder_reaches_monitors_as_none(self, manager_table):
        manager = feedhub.MonitorManager()
        monitor = Snapshot()
        manager.add_monitor(monitor)
        feed_raw(manager_table, manager, raw_record(0))
        assert monitor.seen == [None]

    def test_a_null_header_raises(self, manager_table):
        with pytest.raises(ValueError):
            manager_table.c_on_market_data(feedhub.MonitorManager(), None)


class TestKeptViewsAreDetached:
    @pytest.mark.parametrize("feed", PATHS)
    @pytest.mark.parametrize("make, class_name", KINDS)
    def test_a_kept_view_raises_instead_of_reading_a_freed_header(self, manager_table, feed, make, class_name):
        manager = feedhub.MonitorManager()
        monitor = Snapshot(keep=lambda md: md)
        manager.add_monitor(monitor)
        record = make("KEEP", 1_700_000_000.5)
        feed(manager_table, manager, record)
        kept = monitor.kept[0]
        assert record.ticker == "KEEP", "the owner still reads its header"
        del record
        junk = churn()
        for read in (lambda: kept.ticker, lambda: kept.timestamp):
            with pytest.raises(ValueError, match="has no header"):
                read()
        assert kept.data_addr == 0
        del junk

    @pytest.mark.parametrize("feed", PATHS)
    def test_kept_book_views_of_a_tick_become_empty(self, manager_table, feed):
        manager = feedhub.MonitorManager()
        monitor = Snapshot(keep=lambda md: (md.bid, md.ask))
        manager.add_monitor(monitor)
        record = tick("BK", last_price=20.0)
        feed(manager_table, manager, record)
        bid, ask = monitor.kept[0]
        assert list(record.bid.price) == [19.5] and list(record.ask.price) == [20.5]
        del record
        junk = churn()
        assert (len(bid), len(ask), bid.price, ask.price) == (0, 0, None, None)
        with pytest.raises(RuntimeError):
            bid.at_level(0)
        del junk

    def test_a_kept_copy_stays_valid(self, manager_table):
        manager = feedhub.MonitorManager()
        monitor = Snapshot(keep=copy.copy)
        manager.add_monitor(monitor)
        record = tick("CP", 1_700_000_042.0, last_price=33.0)
        feed_raw(manager_table, manager, record)
        del record
        junk = churn()
        kept = monitor.kept[0]
        assert (kept.ticker, kept.timestamp, kept.last_price, list(kept.bid.price)) == ("CP", 1_700_000_042.0, 33.0,
                                                                                         [32.5])
        del junk

    def test_a_view_given_a_header_of_its_own_keeps_it(self, manager_table):
        def reinit(md):
            md.__init__(ticker="OWN", timestamp=5.0, price=1.0, volume=1.0, side=1)
            return md

        manager = feedhub.MonitorManager()
        monitor = Snapshot(keep=reinit)
        manager.add_monitor(monitor)
        feed_raw(manager_table, manager, transaction("ORIG"))
        assert (monitor.kept[0].ticker, monitor.kept[0].owner) == ("OWN", 1)

    def test_the_view_is_detached_after_a_failing_feed_too(self, manager_table):
        class Failing(Snapshot):
            def __call__(self, md, **kwargs):
                super().__call__(md)
                raise ZeroDivisionError

        manager = feedhub.MonitorManager()
        monitor = Failing(keep=lambda md: md)
        manager.add_monitor(monitor)
        record = tick()
        with pytest.raises(ZeroDivisionError):
            feed_raw(manager_table, manager, record)
        with pytest.raises(ValueError):
            monitor.kept[0].last_price
        assert record.last_price == 10.0
