"""What callers can do to a service from Python without breaking it: the
live `subscriptions` dict edited by hand, records without a header, and the
subscription buffer's growth and its failure."""
import math
import os

import pytest

from feedhub_helpers import Recorder, entry, fields, headerless, tick, transaction
from velmora.base.quenlo import quotebook, tavish


@pytest.fixture
def two_tickers(service):
    """A service that has seen X (index 0) and Y (index 1) once each, with
    one monitor."""
    monitor = Recorder("m")
    service.add_monitor(monitor)
    service.on_market_data(tick("X", 10.0, 1.0))
    service.on_market_data(tick("Y", 11.0, 2.0))
    return service, monitor


class TestEditedSubscriptions:
    @pytest.mark.parametrize("index", [10**9, 2, -1, 1, 2**70, True, 0.0, "0", None],
                             ids=lambda v: repr(v))
    def test_an_index_that_does_not_name_the_tickers_entry_is_refused(self, two_tickers, index):
        service, monitor = two_tickers
        service.subscriptions["X"] = index
        with pytest.raises(RuntimeError, match=r"subscriptions\['X'\] = .* does not name the subscription"):
            service.on_market_data(tick("X", 12.0, 3.0))
        assert (entry(service, 0).n_records, entry(service, 1).n_records) == (1, 1), "no entry was touched"
        assert (service.timestamp, len(monitor.seen)) == (11.0, 2), "no clock move, no feed"
        with pytest.raises(RuntimeError):
            service.get_market_price("X")
        with pytest.raises(RuntimeError):
            service.market_price
        assert service.get_market_price("Y") == 2.0

    def test_a_key_that_is_not_a_ticker_text_is_refused_by_market_price(self, two_tickers):
        service, _ = two_tickers
        service.subscriptions[5] = 0
        with pytest.raises(RuntimeError):
            service.market_price

    def test_a_removed_key_registers_the_ticker_again(self, two_tickers, logger):
        service, _ = two_tickers
        del service.subscriptions["X"]
        service.on_market_data(tick("X", 13.0, 4.0))
        assert service.subscriptions == {"Y": 1, "X": 2} and len(service) == 3
        assert service.get_market_price("X") == 4.0
        assert logger.lines[-1] == ("info", "MDS confirmed [X] <TickData> subscribed!")


class TestMissingHeaders:
    @pytest.mark.parametrize("call, record", [
        (lambda s, r: s.on_market_data(r), headerless()),
        (lambda s, r: s(r), headerless(quotebook.TickData)),
        (lambda s, r: s.on_internal_data(r), headerless(tavish.InternalData)),
    ], ids=["on_market_data", "call", "on_internal_data"])
    def test_a_record_without_a_header_is_refused(self, service, logger, call, record):
        monitor = Recorder("m")
        service.add_monitor(monitor)
        with pytest.raises(ValueError, match="object has no header"):
            call(service, record)
        assert (service.subscriptions, monitor.seen, logger.lines) == ({}, [], [])
        assert math.isnan(service.timestamp)

    def test_null_headers_through_the_table_raise(self, service, service_table):
        for entry_point in (service_table.c_on_market_data, service_table.c_on_internal_data):
            with pytest.raises(ValueError):
                entry_point(service, None)


class TestBufferGrowth:
    def test_the_first_ticker_allocates_0xFFFF_entries(self, service):
        service.on_market_data(transaction("A"))
        assert fields(service).subscription_capacity == 0xFFFF

    def test_the_65536th_ticker_doubles_the_buffer_and_keeps_every_entry(self, service, logger):
        for i in range(0xFFFF):
            service.on_market_data(transaction(f"T{i}", 1000.0 + i, float(i)))
        assert fields(service).subscription_capacity == 0xFFFF
        service.on_market_data(transaction("LAST", 5.0, -1.0))
        assert fields(service).subscription_capacity == 131070
        assert len(service) == 0x10000 and service.subscriptions["LAST"] == 0xFFFF
        for i in (0, 1, 30000, 0xFFFE):
            assert service.subscriptions[f"T{i}"] == i
            e = entry(service, i)
            assert (e.ticker, e.timestamp, e.market_price, e.n_records) == (f"T{i}".encode(), 1000.0 + i, float(i), 1)
        assert len(logger.lines) == 0x10000

    @pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                        reason="the address sanitizer needs more address space than the limit leaves")
    def test_a_failed_growth_changes_nothing(self, fresh_python):
        proc = fresh_python("""
            import math, resource
            from velmora.base.quenlo import brivet
            from velmora.engine import feedhub
            service = feedhub.MarketDataService()
            record = brivet.TransactionData(ticker="A", timestamp=1.0, price=1.0, volume=1.0, side=1)
            with open("/proc/self/statm") as f:
                mapped = int(f.read().split()[0]) * resource.getpagesize()
            # Room for small objects, not for the first 2.6 MB buffer.
            resource.setrlimit(resource.RLIMIT_AS, (mapped + (1 << 20), resource.RLIM_INFINITY))
            try:
                service.on_market_data(record)
            except MemoryError as err:
                print("raised:", err)
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            print(service.subscriptions, len(service), math.isnan(service.timestamp))
        """)
        assert proc.stdout.splitlines() == ["raised: Failed to extend mds_subscription buffer", "{} 0 True"]
