"""ExchangeProfile's session and calendar queries over a small calendar of
known days (2024-01-02, 01-03, 01-05, 01-08) and without a calendar, their
argument handling, the checks that run with assertions enabled, and the
C-level table in slot order."""
import math
from datetime import date, datetime, time, timedelta, timezone

import pytest

from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import AuctionPhase, SessionDate, SessionDateRange, SessionPhase, SessionTime
from velmora.exchange_profile.venuecal import SessionType

from profile_core import (SMALL_CALENDAR, Table, cn_active, cn_without_cache, drop_cache,  # noqa: F401
                          install_calendar, restore_default, small_calendar)

CN = timezone(timedelta(hours=8))
D = date


def at_cn(*fields):
    """Unix seconds of a wall clock at UTC+8."""
    return datetime(*fields, tzinfo=CN).timestamp()


# ---- trading-day steps ----

STEPS_WITH_CACHE = [
    ("trading_days_before", D(2024, 1, 5), 1, D(2024, 1, 3)),
    ("trading_days_before", D(2024, 1, 4), 1, D(2024, 1, 3)),  # no trading day: counts as one step
    ("trading_days_before", D(2024, 1, 4), 2, D(2024, 1, 2)),
    ("trading_days_before", D(2024, 1, 3), 5, D(2024, 1, 2)),  # clamped to the first day
    ("trading_days_before", D(2024, 3, 1), 1, D(2024, 1, 8)),  # after the calendar: its last day is one step
    ("trading_days_after", D(2024, 1, 3), 1, D(2024, 1, 5)),
    ("trading_days_after", D(2024, 1, 4), 1, D(2024, 1, 5)),
    ("trading_days_after", D(2024, 1, 1), 1, D(2024, 1, 2)),
    ("trading_days_after", D(2024, 1, 1), 10, D(2024, 1, 8)),  # clamped to the last day
    ("trading_days_after", D(2024, 1, 5), 3, D(2024, 1, 8)),
    ("trading_days_after", D(2023, 6, 1), 2, D(2024, 1, 3)),
]


@pytest.mark.parametrize("method, day, days, expected", STEPS_WITH_CACHE)
def test_trading_day_steps_over_the_cache(small_calendar, method, day, days, expected):
    got = getattr(small_calendar, method)(day, days)
    assert got == expected and type(got) is date
    # The same entry through the table, and a SessionDate or datetime argument alike.
    entry = getattr(Table, "c_" + method)
    assert entry(small_calendar, datetime(day.year, day.month, day.day, 23), days) == expected
    assert getattr(venuecal.PROFILE, method)(market_date=SessionDate(day.year, day.month, day.day), days=days) \
        == expected


@pytest.mark.parametrize("method, day, days, expected", [
    ("trading_days_before", D(2024, 1, 6), 2, D(2024, 1, 4)),
    ("trading_days_after", D(2024, 1, 6), 2, D(2024, 1, 8)),
    ("trading_days_after", D(2024, 12, 31), 1, D(2025, 1, 1)),
])
def test_trading_day_steps_without_a_cache_count_calendar_days(cn_without_cache, method, day, days, expected):
    assert getattr(cn_without_cache, method)(day, days) == expected


# Every step without a defined result raises one RuntimeError and reads
# nothing outside the calendar.
@pytest.mark.parametrize("calendar, method, day, days, via_table", [
    ([], "trading_days_before", D(2024, 1, 5), 1, False),  # a cache holding no day
    ([], "trading_days_after", D(2024, 1, 5), 1, False),
    (SMALL_CALENDAR, "trading_days_before", D(2023, 12, 31), 1, False),  # before the first cached day
    (SMALL_CALENDAR, "trading_days_after", D(2024, 1, 5), 0, True),  # no step at all
    (None, "trading_days_before", D(1, 1, 1), 1, False),  # no cache: off the calendar of days
    (None, "trading_days_after", D(9999, 12, 31), 1, False),
    (None, "trading_days_after", D(2024, 1, 1), 2 ** 40, False),
    (None, "trading_days_before", D(2024, 1, 1), 2 ** 64 - 1, True),
])
def test_undefined_steps_raise(cn_active, calendar, method, day, days, via_table):
    if calendar is None:
        drop_cache()
    else:
        install_calendar(calendar)
    with pytest.raises(RuntimeError) as info:
        if via_table:
            getattr(Table, "c_" + method)(cn_active, day, days)
        else:
            getattr(cn_active, method)(day, days)
    assert str(info.value) == f"{method.replace('trading_days', 'c_ex_profile_trading_days')} failed with err code: -1"


# ---- counting and nearest days ----

@pytest.mark.parametrize("start, end, expected", [
    (D(2024, 1, 2), D(2024, 1, 8), 3),
    (D(2024, 1, 4), D(2024, 1, 6), 1),
    (D(2023, 12, 1), D(2024, 2, 1), 3),  # both clamped
    (D(2024, 1, 5), D(2024, 1, 5), 0),
])
def test_trading_days_between_over_the_cache(small_calendar, start, end, expected):
    assert small_calendar.trading_days_between(start, end) == expected
    assert Table.c_trading_days_between(small_calendar, end, start) == -expected


def test_trading_days_between_without_a_cache_counts_calendar_days(cn_without_cache):
    assert cn_without_cache.trading_days_between(D(2024, 1, 1), D(2024, 1, 31)) == 30


def test_trading_days_between_over_an_empty_cache(cn_active):
    install_calendar([])
    with pytest.raises(RuntimeError) as info:
        cn_active.trading_days_between(D(2024, 1, 1), D(2024, 1, 31))
    assert str(info.value) == "c_ex_profile_trading_days_between failed with err code: -1"


@pytest.mark.parametrize("day, method, expected", [
    (D(2024, 1, 4), "previous", D(2024, 1, 3)),
    (D(2024, 1, 4), "next", D(2024, 1, 5)),
    (D(2024, 1, 5), "next", D(2024, 1, 5)),
    (D(2024, 1, 1), "next", D(2024, 1, 2)),
    (D(2024, 1, 9), "previous", D(2024, 1, 8)),
    (D(2024, 1, 9), "next", None),
    (D(2024, 1, 1), "previous", None),
])
def test_nearest_trading_date(small_calendar, day, method, expected):
    if expected is None:
        with pytest.raises(ValueError) as info:
            small_calendar.nearest_trading_date(day, method)
        assert str(info.value) == f"Can not locate a nearest trading date for {day}"
    else:
        assert small_calendar.nearest_trading_date(day, method=method) == expected


def test_nearest_trading_date_defaults_and_methods(small_calendar):
    assert small_calendar.nearest_trading_date(D(2024, 1, 4)) == D(2024, 1, 3)
    for method in ("prev", "Previous", None):
        with pytest.raises(ValueError) as info:
            small_calendar.nearest_trading_date(D(2024, 1, 4), method)
        assert str(info.value) == "method must be either 'previous' or 'next'"


def test_nearest_trading_date_without_or_with_an_empty_cache(cn_active):
    install_calendar([])
    with pytest.raises(ValueError, match="^Can not locate a nearest trading date for 2024-01-06$"):
        cn_active.nearest_trading_date(D(2024, 1, 6))
    drop_cache()
    assert cn_active.nearest_trading_date(D(2024, 1, 6), "next") == D(2024, 1, 6)


def test_is_trading_day_with_and_without_the_cache(small_calendar):
    assert [small_calendar.is_trading_day(d) for d in (D(2024, 1, 5), D(2024, 1, 6), D(2023, 1, 2))] == \
        [True, False, False]
    drop_cache()
    assert small_calendar.is_trading_day(D(2024, 1, 6)) is True


# ---- calendars ----

def test_c_trade_calendar_slices_the_cache(small_calendar):
    got = Table.c_trade_calendar(small_calendar, D(2024, 1, 8), D(2024, 1, 3))  # bounds in either order
    assert type(got) is SessionDateRange and got.to_list() == [D(2024, 1, 3), D(2024, 1, 5), D(2024, 1, 8)]
    assert Table.c_trade_calendar(small_calendar, D(2024, 1, 4), D(2024, 1, 4)) is None
    drop_cache()
    four = Table.c_trade_calendar(small_calendar, D(2024, 1, 5), D(2024, 1, 8))
    assert four.to_list() == [D(2024, 1, 5), D(2024, 1, 6), D(2024, 1, 7), D(2024, 1, 8)]
    assert {d.session_type for d in four} == {SessionType.NORMINAL}  # the start's type on every day


def test_trade_calendar_uses_the_profiles_own_calendar(cn_active):
    got = cn_active.trade_calendar(SessionDate(2024, 2, 8), date(2024, 2, 19))
    assert type(got) is SessionDateRange and got.to_list() == [D(2024, 2, 8), D(2024, 2, 19)]
    default = venuecal.PROFILE_DEFAULT.trade_calendar(start_date=D(2024, 2, 8), end_date=D(2024, 2, 10))
    assert len(default) == 3  # the default profile's calendar has every day
    with pytest.raises(RuntimeError) as info:
        cn_active.trade_calendar(D(2024, 2, 19), D(2024, 2, 8))
    assert str(info.value) == \
        "<ExchangeProfile>(CN) failed to get trade calendar from start_date=2024-02-19 to end_date=2024-02-08"
    for args, text in [(("2024-01-01", D(2024, 1, 2)), "Unsupported type for start_date: str"),
                       ((D(2024, 1, 1), None), "Unsupported type for end_date: NoneType")]:
        with pytest.raises(TypeError) as info:
            cn_active.trade_calendar(*args)
        assert str(info.value) == text


def test_trade_calendar_cache_is_a_private_copy(cn_active):
    assert venuecal.PROFILE_DEFAULT.trade_calendar_cache.to_list() == cn_active.trade_calendar_cache.to_list()
    cache = cn_active.trade_calendar_cache
    assert cache is not cn_active.trade_calendar_cache
    first, days = cache[0], len(cache)
    venuecal.PROFILE_DEFAULT.activate()  # frees the core's cache
    assert venuecal.PROFILE_CN.trade_calendar_cache is None
    junk = [bytearray(len(cache) * 6 + 24) for _ in range(200)]  # reuse freed blocks
    assert (cache[0], len(cache), cache[days - 1]) == (first, days, cache.end_date)
    del junk


# ---- conversions at the active offset ----

def test_timestamp_to_datetime_at_the_active_offset(small_calendar):
    got = small_calendar.timestamp_to_datetime(0.0)
    assert got.replace(tzinfo=None) == datetime(1970, 1, 1, 8) and got.tzinfo is small_calendar.time_zone
    assert Table.c_timestamp_to_datetime(small_calendar, 0.0) == got
    date_only = Table.c_timestamp_to_date(small_calendar, -28800.5)
    assert type(date_only) is date and date_only == D(1969, 12, 31)


def test_timestamp_to_datetime_at_offset_zero_uses_its_own_zone(restore_default):
    cn = venuecal.PROFILE_CN  # not active: the default offset, CN's label
    assert cn.timestamp_to_datetime(-1.0) == datetime(1969, 12, 31, 23, 59, 59, tzinfo=cn.time_zone)
    assert cn.timestamp_to_datetime(unix_ts=86400.25).replace(tzinfo=None) == datetime(1970, 1, 2, 0, 0, 0, 250000)
    assert cn.timestamp_to_datetime(True).second == 1
    assert Table.c_timestamp_to_date(cn, 0.0) == D(1970, 1, 1)


@pytest.mark.parametrize("unix_ts, text", [(math.nan, "nan"), (1e300, "1e+300"), (-math.inf, "-inf"),
                                           (253402300800.0, "253402300800.0")])
def test_timestamp_to_datetime_out_of_range(restore_default, unix_ts, text):
    for call in (venuecal.PROFILE.timestamp_to_datetime, lambda t: Table.c_timestamp_to_date(venuecal.PROFILE, t)):
        with pytest.raises(ValueError) as info:
            call(unix_ts)
        assert str(info.value) == f"unix_ts: {text} out of range."


def test_seconds_and_elapsed(small_calendar):
    p = small_calendar
    assert p.time_to_seconds(time(10)) == 1800.0
    assert p.time_to_seconds(time(10), break_adjusted=False) == 36000.0
    assert p.time_to_seconds(time(13, 30, 0, 500000), 1) == 9000.5
    assert p.timestamp_to_seconds(at_cn(2024, 1, 2, 14)) == 10800.0
    assert p.timestamp_to_seconds(t=at_cn(2024, 1, 2, 14), break_adjusted=0) == 50400.0
    assert [p.break_adjusted(s) for s in (30000, 43200, 50000, 57600)] == [-4200.0, 7200.0, 10400.0, 18000.0]
    assert Table.c_time_to_seconds(p, time(12), 1) == 7200.0  # the C entries check nothing
    assert Table.c_timestamp_to_seconds(p, at_cn(1969, 12, 31, 12), 0) == 43200.0
    assert Table.c_break_adjusted(p, 43200.0) == 7200.0


# ---- trading time ----

@pytest.mark.parametrize("start, end, expected", [
    (datetime(2024, 1, 3, 10), datetime(2024, 1, 3, 14), 9000.0),  # the break excluded
    (datetime(2024, 1, 3, 14), datetime(2024, 1, 5, 10), 5400.0),  # one cached day between
    (datetime(2024, 1, 3, 14, tzinfo=timezone.utc), datetime(2024, 1, 8, 10, tzinfo=CN), 19800.0),  # zones ignored
])
def test_trading_time_between(small_calendar, start, end, expected):
    assert small_calendar.trading_time_between(start, end) == expected
    assert Table.c_trading_time_between(small_calendar, end, start) == -expected


def test_trading_time_between_numbers_and_without_a_cache(cn_without_cache):
    p = cn_without_cache
    assert p.trading_time_between(at_cn(2024, 1, 3, 14), at_cn(2024, 1, 5, 10)) == 2 * 14400 - 9000
    assert p.trading_time_between(start_time=at_cn(2024, 1, 3, 14), end_time=at_cn(2024, 1, 3, 14, 30)) == 1800


# ---- sessions ----

def test_is_market_session_by_kind(small_calendar):
    cases = [(at_cn(2024, 1, 2, 10), True), (at_cn(2024, 1, 2, 12), False),  # numbers: the phase only
             (time(10), True), (time(9, 20), False),  # times: the phase only
             (datetime(2024, 1, 5, 10), True), (datetime(2024, 1, 6, 10), False),  # datetimes: the day, then
             (datetime(2024, 1, 5, 12), False)]                                    # the phase
    assert [small_calendar.is_market_session(value) for value, _ in cases] == [want for _, want in cases]
    assert small_calendar.is_market_session(True) is small_calendar.is_market_session(1.0) is False  # 08:00:01


def test_is_market_session_asks_a_subclass_for_its_parts(small_calendar):
    class Shifted(datetime):
        def time(self):
            return time(10)

    assert small_calendar.is_market_session(Shifted(2024, 1, 5, 12)) is True
    assert small_calendar.is_market_session(Shifted(2024, 1, 6, 12)) is False  # no trading day: time not asked


def test_is_auction_session(small_calendar):
    p = small_calendar
    assert [p.is_auction_session(at_cn(2024, 1, 2, *hm)) for hm in ((9, 16), (14, 58), (10, 0), (9, 27))] == \
        [True, True, False, False]
    assert p.is_auction_session(datetime(2024, 1, 2, 9, 16, tzinfo=CN)) is True
    assert p.is_auction_session(datetime(2024, 1, 2, 10, 16, tzinfo=CN)) is False


@pytest.mark.parametrize("method", ["is_market_session", "is_auction_session"])
def test_session_tests_refuse_other_kinds(restore_default, method):
    for value, cls in [("10:00", "<class 'str'>"), (None, "<class 'NoneType'>"), (D(2024, 1, 2), "<class 'datetime.date'>")]:
        with pytest.raises(TypeError) as info:
            getattr(venuecal.PROFILE, method)(value)
        assert str(info.value) == f"Invalid timestamp type {cls}, except a datetime, time or numeric."


def test_resolvers_use_the_profiles_own_record(restore_default):
    cn = venuecal.PROFILE_CN  # not active
    assert cn.resolve_session_phase(time(10)) is SessionPhase.CONTINUOUS
    assert cn.resolve_session_phase(SessionTime(12)) is SessionPhase.BREAK
    assert cn.resolve_session_phase(session_time=time(9, 16)) is SessionPhase.OPEN_AUCTION
    assert cn.resolve_auction_phase(time(9, 16)) is AuctionPhase.ACTIVE
    assert cn.resolve_auction_phase(SessionTime(9, 21)) is AuctionPhase.NO_CANCEL
    assert cn.resolve_session_type(D(2024, 2, 12)) is SessionType.NON_TRADING
    assert cn.resolve_session_type(SessionDate(2024, 2, 19)) is SessionType.NORMINAL
    assert venuecal.PROFILE.resolve_session_type(D(2024, 2, 12)) is SessionType.NORMINAL
    for call, text in [(lambda: cn.resolve_session_phase("10:00"), "Unsupported type for session_time: str"),
                       (lambda: cn.resolve_auction_phase(36000), "Unsupported type for session_time: int"),
                       (lambda: cn.resolve_session_type(datetime(2024, 1, 1).timestamp()),
                        "Unsupported type for date: float")]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text


def test_table_slots_for_session_tests(small_calendar):
    p = small_calendar
    assert Table.c_time_in_market_session(p, time(10)) == 1
    assert Table.c_timestamp_in_market_session(p, at_cn(2024, 1, 6, 10)) == 1  # the phase only, no calendar
    assert Table.c_timestamp_in_auction_session(p, at_cn(2024, 1, 2, 9, 16)) == 1
    assert (Table.c_is_trading_day(p, D(2024, 1, 5)), Table.c_is_trading_day(p, D(2024, 1, 6))) == (1, 0)
    assert Table.c_nearest_trading_date(p, D(2024, 1, 6), 0) == D(2024, 1, 8)
    with pytest.raises(TypeError, match="incorrect type"):
        Table.c_time_in_market_session(p, datetime(2024, 1, 5, 10))
    with pytest.raises(TypeError, match="incorrect type"):
        Table.c_is_trading_day(p, "2024-01-05")


# ---- argument conversion ----

@pytest.mark.parametrize("call, error, text", [
    (lambda p: p.trading_days_before(None, 1), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda p: p.trading_days_between(D(2024, 1, 1), "2024-01-02"), TypeError,
     "Argument 'end_date' has incorrect type (expected datetime.date, got str)"),
    (lambda p: p.trading_days_after(D(2024, 1, 1), 1.5), TypeError, None),
    (lambda p: p.trading_days_after("x", "y"), TypeError, None),  # days is converted first
    (lambda p: p.trading_days_after(D(2024, 1, 1), 2 ** 63), OverflowError, "value too large to convert to int64_t"),
    (lambda p: p.nearest_trading_date(D(2024, 1, 1), 1), TypeError,
     "Argument 'method' has incorrect type (expected str, got int)"),
    (lambda p: p.is_trading_day(market_date=None), TypeError,
     "Argument 'market_date' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda p: p.time_to_seconds(36000), TypeError,
     "Argument 't' has incorrect type (expected datetime.time, got int)"),
    (lambda p: p.timestamp_to_datetime("0"), TypeError, None),
    (lambda p: p.trading_days_before(D(2024, 1, 1)), TypeError,
     "trading_days_before() missing required argument 'days' (pos 2)"),
    (lambda p: p.trading_days_before(D(2024, 1, 1), 1, days=1), TypeError, None),
    (lambda p: p.is_trading_day(D(2024, 1, 1), when=1), TypeError, None),
    (lambda p: p.break_adjusted(), TypeError, None),
])
def test_argument_errors(restore_default, call, error, text):
    with pytest.raises(error) as info:
        call(venuecal.PROFILE)
    if text is not None:
        assert str(info.value) == text
