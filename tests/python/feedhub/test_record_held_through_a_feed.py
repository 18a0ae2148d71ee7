"""A record fed to a service through its Python entries is held for the whole
feed: the logger (a ticker's first record) and every monitor run Python code
that, re-initialising the record, would free the header the feed still
reads, and a record made next would take its memory. Such a call is refused
with RuntimeError; the feed goes on with the record as it was given."""
import re

import pytest

from feedhub_helpers import Recorder, entry, internal, tick, tick_lite, transaction
from velmora.base.quenlo import quenlo

HELD = (r"record is in use by a call that reads it by address \(a simulator's or a market-data service's\); it "
        r"cannot be released or rewritten until that call returns$")

RECORDS = {"TransactionData": lambda: transaction("X", price=10.0), "TickDataLite": lambda: tick_lite("X"),
           "TickData": lambda: tick("X")}


class Rewriting(Recorder):
    """Re-initialises the record it is fed (refused while it is held), then
    makes a record of the same kind that would take freed memory."""

    def __init__(self, record, make, refused):
        super().__init__("rewrite")
        self.record, self.make, self.refused = record, make, refused

    def __call__(self, market_data, **kwargs):
        try:
            type(self.record).__init__(self.record, ticker="Y", timestamp=2.0, **own_fields(self.record))
        except RuntimeError as error:
            self.refused.append(str(error))
        self.made = self.make()


def own_fields(record):
    name = type(record).__name__
    return {"TransactionData": dict(price=77.0, volume=1.0, side=1), "TickData": dict(last_price=77.0),
            "TickDataLite": dict(last_price=77.0, bid_price=1.0, bid_volume=1.0, ask_price=1.1,
                                 ask_volume=1.0)}.get(name, {})


@pytest.mark.parametrize("kind", list(RECORDS))
def test_a_monitor_cannot_rewrite_the_record_it_is_fed(service, kind):
    record = RECORDS[kind]()
    refused = []
    service.add_monitor(Rewriting(record, RECORDS[kind], refused))
    seen = []

    class Later(Recorder):
        def __call__(self, market_data, **kwargs):
            seen.append((market_data.ticker, market_data.timestamp))

    service.add_monitor(Later("later"))
    service.on_market_data(record)
    assert len(refused) == 1 and re.search(HELD, refused[0])
    assert record.ticker == "X" and service.get_market_price("X") == 10.0
    assert seen == [("X", record.timestamp)]


def test_a_log_handler_cannot_rewrite_the_first_record_of_a_ticker(service, logger):
    record = transaction("Q", price=10.0)
    refused = []

    def info(text):
        logger.lines.append(("info", text))
        with pytest.raises(RuntimeError, match=HELD) as caught:
            quenlo.MarketData.__init__(record, ticker="Q", timestamp=2.0)
        refused.append(caught.value)
        transaction("Q", price=55.0)

    logger.info = info
    service.on_market_data(record)
    assert len(refused) == 1 and entry(service, 0).n_records == 1
    assert service.get_market_price("Q") == 10.0


def test_internal_data_is_held_through_its_feed(service):
    record = internal("X")
    refused = []

    class Rewriter(Recorder):
        def __call__(self, market_data, **kwargs):
            try:
                quenlo.MarketData.__init__(record, ticker="Y", timestamp=2.0)
            except RuntimeError as error:
                refused.append(str(error))

    service.add_monitor(Rewriter("r"))
    service.on_internal_data(record)
    assert len(refused) == 1 and record.ticker == "X"
    quenlo.MarketData.__init__(record, ticker="Y", timestamp=2.0)  # held no more
    assert record.ticker == "Y"


def test_a_subscriptions_key_with_a_nul_names_no_entry(service):
    service.on_market_data(transaction("X", price=10.0))
    service.subscriptions["X\0Y"] = 0
    with pytest.raises(RuntimeError, match="does not name the subscription"):
        service.get_market_price("X\0Y")
