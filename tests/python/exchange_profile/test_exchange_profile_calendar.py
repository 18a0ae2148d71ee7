"""The CN profile's queries against the exchanges' published 2024 calendar:
Spring Festival closure 2024-02-09 to 02-16 (trading resumed 02-19),
National Day closure 2024-10-01 to 10-07 (the make-up working Sunday
2024-09-29 and Saturday 10-12 are no trading days), 242 trading days in
the year."""
from datetime import date, datetime, time, timedelta, timezone

import pytest

from velmora.exchange_profile import venuecal

from profile_core import cn_active, restore_default  # noqa: F401

CN = timezone(timedelta(hours=8))
D = date

CLOSED = [D(2024, 1, 1), D(2024, 2, 9), D(2024, 2, 12), D(2024, 2, 13), D(2024, 2, 14), D(2024, 2, 15),
          D(2024, 2, 16), D(2024, 9, 29), D(2024, 10, 1), D(2024, 10, 4), D(2024, 10, 7), D(2024, 10, 12)]
OPEN = [D(2024, 1, 2), D(2024, 2, 8), D(2024, 2, 19), D(2024, 9, 30), D(2024, 10, 8), D(2024, 12, 31)]


@pytest.fixture
def cn(cn_active):
    # PROFILE follows the activation: both objects answer alike.
    assert venuecal.PROFILE.profile_id == "CN"
    return cn_active


def test_trading_days_of_2024(cn):
    assert [cn.is_trading_day(d) for d in CLOSED] == [False] * len(CLOSED)
    assert [venuecal.PROFILE.is_trading_day(d) for d in OPEN] == [True] * len(OPEN)
    assert cn.trading_days_between(D(2024, 1, 1), D(2024, 12, 31)) == 242
    assert len(cn.trade_calendar(D(2024, 1, 1), D(2024, 12, 31))) == 242


@pytest.mark.parametrize("method, args, expected", [
    ("trading_days_after", (D(2024, 2, 8), 1), D(2024, 2, 19)),
    ("trading_days_before", (D(2024, 2, 19), 1), D(2024, 2, 8)),
    ("trading_days_before", (D(2024, 2, 14), 1), D(2024, 2, 8)),  # a closed day counts as one step
    ("trading_days_after", (D(2024, 9, 27), 2), D(2024, 10, 8)),
    ("trading_days_before", (D(2024, 10, 8), 5), D(2024, 9, 24)),
    ("trading_days_between", (D(2024, 2, 8), D(2024, 2, 19)), 1),
    ("trading_days_between", (D(2024, 9, 29), D(2024, 10, 12)), 5),  # 9-30, 10-8 .. 10-11
    ("nearest_trading_date", (D(2024, 10, 3),), D(2024, 9, 30)),
    ("nearest_trading_date", (D(2024, 10, 3), "next"), D(2024, 10, 8)),
    ("nearest_trading_date", (D(2024, 9, 29), "next"), D(2024, 9, 30)),
    ("nearest_trading_date", (D(2024, 2, 19), "previous"), D(2024, 2, 19)),
])
def test_stepping_across_the_holidays(cn, method, args, expected):
    assert getattr(cn, method)(*args) == expected
    assert getattr(venuecal.PROFILE, method)(*args) == expected


@pytest.mark.parametrize("start, end, expected", [
    (datetime(2024, 2, 8, 10), datetime(2024, 2, 8, 14), 9000.0),  # across the lunch break
    (datetime(2024, 2, 8, 11), datetime(2024, 2, 8, 13, 30), 3600.0),
    (datetime(2024, 2, 8, 14), datetime(2024, 2, 19, 10), 5400.0),  # across the Spring Festival closure
    (datetime(2024, 9, 30, 9, 30), datetime(2024, 10, 8, 14, 56), 14400.0 + 14160.0),  # National Day
])
def test_trading_time(cn, start, end, expected):
    assert cn.trading_time_between(start.replace(tzinfo=CN), end.replace(tzinfo=CN)) == expected
    # Numbers are read at the profile's zone: the same moments.
    assert cn.trading_time_between(start.replace(tzinfo=CN).timestamp(),
                                       end.replace(tzinfo=CN).timestamp()) == expected


@pytest.mark.parametrize("moment, market, auction", [
    (datetime(2024, 2, 19, 10), True, False),
    (datetime(2024, 2, 19, 12), False, False),  # lunch break
    (datetime(2024, 2, 19, 9, 16), False, True),  # open call auction
    (datetime(2024, 2, 19, 9, 27), False, False),  # after the uncross, before the open
    (datetime(2024, 2, 19, 14, 58), False, True),  # close call auction
    (datetime(2024, 2, 19, 15, 1), False, False),
    (datetime(2024, 2, 12, 10), False, False),  # a holiday: no market session for a date-time
])
def test_market_and_auction_sessions(cn, moment, market, auction):
    aware = moment.replace(tzinfo=CN)
    assert cn.is_market_session(moment) is market
    assert cn.is_auction_session(aware) is auction
    assert cn.is_auction_session(aware.timestamp()) is auction
    # A unix time or a bare time of day asks the phase only, whatever the day.
    assert cn.is_market_session(aware.timestamp()) is cn.is_market_session(moment.time())


def test_conversions_at_the_cn_offset(cn):
    unix_ts = datetime(2024, 2, 19, 9, 30, 0, 250000, tzinfo=CN).timestamp()
    assert venuecal.PROFILE.timestamp_to_datetime(unix_ts) == datetime(2024, 2, 19, 9, 30, 0, 250000, tzinfo=CN)
    assert venuecal.unix_to_datetime(unix_ts).utcoffset() == timedelta(hours=8)
    assert venuecal.SessionDateTime.from_unix(unix_ts).to_pydatetime().tzinfo is venuecal.PROFILE.time_zone
    assert cn.timestamp_to_seconds(unix_ts, False) == 34200.25
    assert cn.time_to_seconds(time(14, 56)) == 14160.0
