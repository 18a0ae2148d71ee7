import copy
import gc
import math
import pickle
import random
from datetime import date, datetime, time, timedelta, timezone

import pytest

from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import SessionDateTime, SessionTime

from profile_core import USE_CN_PROFILE

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def churn():
    """Allocates and frees enough small blocks to reuse freed records."""
    gc.collect()
    for _ in range(3):
        junk = [bytearray(48) for _ in range(20000)] + [bytearray(16) for _ in range(20000)]
        del junk


def oracle(unix_ts, offset=0):
    """The wall clock of unix_ts at a fixed offset, from datetime's arithmetic."""
    return (EPOCH + timedelta(seconds=unix_ts)).astimezone(timezone(timedelta(seconds=offset)))


def fields(sdt):
    d, t = sdt.date, sdt.time
    return (d.year, d.month, d.day, t.hour, t.minute, t.second, t.nanosecond // 1000)


def expected_fields(wall):
    return (wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second, wall.microsecond)


# Timestamps with exact binary fractions, so that datetime (which rounds to
# microseconds) sees the same instant; negative, far past and far future.
TIMESTAMPS = [0.0, -1.0, -3600.0, -0.5, 0.25, 86399.75, 86400.0, 1704187800.0, 1704239999.5, 951782400.0,
              951868800.0 - 1, -2208988800.0, -62135596800.0, -62135596800.0 + 0.125, 253402300799.0,
              253402300799.5, 4102444800.0, -12219292800.0, 1e9 + 0.0625]


@pytest.mark.parametrize("unix_ts", TIMESTAMPS)
def test_from_unix_matches_datetime(unix_ts):
    wall = oracle(unix_ts)
    sdt = SessionDateTime.from_unix(unix_ts)
    assert type(sdt) is SessionDateTime
    assert fields(sdt) == expected_fields(wall)
    assert sdt.timestamp == unix_ts
    assert sdt.ordinal == wall.toordinal()
    assert sdt.ts == (wall - wall.replace(hour=0, minute=0, second=0, microsecond=0)).total_seconds()
    assert sdt.to_pydatetime() == wall.replace(tzinfo=venuecal.PROFILE.time_zone)
    assert sdt.date.session_type == 1  # every valid day is NORMINAL at the default profile


def test_from_unix_at_random_instants():
    rng = random.Random(20240102)
    for _ in range(3000):
        # Fractions of 2**-14 s keep every instant exact in a double; the
        # microsecond is truncated from the nanosecond, not rounded.
        whole, steps = rng.randrange(-62135596800, 253402300800), rng.randrange(0, 2**14)
        wall = oracle(whole)
        want = expected_fields(wall)[:6] + ((steps * 10**6) >> 14,)
        assert fields(SessionDateTime.from_unix(whole + steps / 2**14)) == want


def test_epoch_and_the_hour_before():
    sdt = SessionDateTime.from_unix(0.0)
    assert (sdt.ordinal, sdt.ts, repr(sdt)) == (719163, 0.0, "<SessionDateTime>(1970-01-01 00:00:00)")
    before = SessionDateTime.from_unix(-3600)
    assert (before.ts, repr(before)) == (82800.0, "<SessionDateTime>(1969-12-31 23:00:00)")


@pytest.mark.parametrize("unix_ts, text, ts", [
    # A few picoseconds below midnight: 0 of the next day, never ts 86400.
    (-1e-12, "<SessionDateTime>(1970-01-01 00:00:00)", 0.0),
    (-5e-12, "<SessionDateTime>(1970-01-01 00:00:00)", 0.0),
    # Within a day, ts and the time fields name the same second.
    (-3600 - 1e-12, "<SessionDateTime>(1969-12-31 23:00:00)", 82800.0),
])
def test_a_hair_below_a_whole_second_counts_as_that_second(unix_ts, text, ts):
    made = SessionDateTime.from_unix(unix_ts)
    moved = SessionDateTime.from_unix(unix_ts - 43200).update(unix_ts)
    for sdt in (made, moved):
        assert (repr(sdt), sdt.ts, sdt.time.nanosecond, sdt.timestamp) == (text, ts, 0, unix_ts)
        assert 0.0 <= sdt.ts < 86400.0
        assert sdt.ordinal == sdt.date.to_ordinal()


@pytest.mark.parametrize("unix_ts", [math.nan, math.inf, -math.inf, 1e20, -1e20, 253402300800.0, -62135596801.0])
def test_from_unix_refuses_instants_without_a_day(unix_ts):
    with pytest.raises(RuntimeError) as info:
        SessionDateTime.from_unix(unix_ts)
    assert str(info.value) == "c_ex_profile_session_datetime_from_unix failed with err code: -1"


@pytest.mark.parametrize("unix_ts, text", [
    (1704187800.0, "<SessionDateTime>(2024-01-02 09:30:00)"),
    (1704187800.000005, "<SessionDateTime>(2024-01-02 09:30:00.000005)"),
    (5e-7, "<SessionDateTime>(1970-01-01 00:00:00.000000)"),  # 500 ns: a fraction, no whole microsecond
    (-62135596800.0, "<SessionDateTime>(0001-01-01 00:00:00)"),
])
def test_text_form(unix_ts, text):
    sdt = SessionDateTime.from_unix(unix_ts)
    assert repr(sdt) == str(sdt) == text


# ---- update ----

def test_update_within_a_day_touches_only_the_time():
    sdt = SessionDateTime.from_unix(1704187800.0)
    date_view, time_view = sdt.date, sdt.time
    assert sdt.update(1704187800.0 + 3600.5) is sdt
    assert sdt.date is date_view and sdt.time is time_view
    assert fields(sdt) == (2024, 1, 2, 10, 30, 0, 500000)
    assert (sdt.timestamp, sdt.ts, sdt.ordinal) == (1704191400.5, 37800.5, 738887)
    assert time_view.hour == 10  # the views read the record live


def test_update_follows_from_unix_over_a_random_walk():
    rng = random.Random(7)
    unix_ts = 1704187800.0
    sdt = SessionDateTime.from_unix(unix_ts)
    for _ in range(3000):
        unix_ts += rng.choice([rng.uniform(-5, 5), rng.uniform(-2e5, 2e5), rng.uniform(-5e9, 5e9)])
        unix_ts = min(max(unix_ts, -62135596800.0), 253402300799.0)
        fresh = SessionDateTime.from_unix(unix_ts)
        sdt.update(unix_ts)
        assert (fields(sdt), sdt.timestamp, sdt.ts, sdt.ordinal) == (
            fields(fresh), fresh.timestamp, fresh.ts, fresh.ordinal)


@pytest.mark.parametrize("unix_ts", [math.nan, math.inf, -math.inf, 1e300, -1e13])
def test_failed_update_leaves_the_record_unchanged(unix_ts):
    sdt = SessionDateTime.from_unix(1704187800.25)
    before = (repr(sdt), sdt.timestamp, sdt.ts, sdt.ordinal, sdt.time.elapsed_seconds)
    with pytest.raises(RuntimeError) as info:
        sdt.update(unix_ts)
    assert str(info.value) == "c_ex_profile_session_datetime_update failed with err code: -1"
    assert (repr(sdt), sdt.timestamp, sdt.ts, sdt.ordinal, sdt.time.elapsed_seconds) == before


def test_update_argument_errors():
    sdt = SessionDateTime.from_unix(0)
    assert sdt.update(unix_ts=60).ts == 60.0
    with pytest.raises(TypeError):
        sdt.update()
    with pytest.raises(TypeError):
        sdt.update("1")
    with pytest.raises(TypeError):
        sdt.update(ts=1.0)


# ---- views and forks ----

def test_views_outlive_their_parent():
    kept_time = SessionDateTime.from_unix(1704239999.5).time
    kept_date = SessionDateTime.from_unix(951782400.0).date
    churn()
    assert (kept_time.hour, kept_time.minute, kept_time.second, kept_time.microsecond) == (23, 59, 59, 500000)
    assert (kept_date.year, kept_date.month, kept_date.day) == (2000, 2, 29)
    many = [SessionDateTime.from_unix(86400.0 * day + day) for day in range(500)]
    times = [sdt.time for sdt in many]
    del many
    churn()
    assert [(t.minute, t.second) for t in times] == [divmod(day, 60) for day in range(500)]


def test_fork_shares_the_record_and_keeps_it_alive():
    sdt = SessionDateTime.from_unix(1704187800.0)
    fork = sdt.fork()
    assert type(fork) is SessionDateTime and fork is not sdt
    assert fork.time is not sdt.time  # views of its own, over the same record
    fork.update(1704274200.0)
    assert repr(sdt) == repr(fork) == "<SessionDateTime>(2024-01-03 09:30:00)"
    del sdt
    churn()
    assert repr(fork) == "<SessionDateTime>(2024-01-03 09:30:00)"
    view_of_fork = SessionDateTime.from_unix(0.0).fork().fork().time
    churn()
    assert view_of_fork.ts == 0.0


def test_views_held_outside_survive_the_collection_of_their_parent():
    parent = SessionDateTime.from_unix(1704187800.0)
    fork = parent.fork()
    garbage = [parent, fork]
    garbage.append(garbage)  # the collector, not reference counting, frees these
    kept = (parent.time, fork.date, fork.time)
    del parent, fork, garbage
    churn()
    assert (kept[0].hour, kept[1].day, kept[2].minute) == (9, 2, 30)


# ---- from_pydatetime ----

@pytest.mark.parametrize("wall", [
    datetime(2024, 1, 2, 9, 30, 0, 5),
    datetime(1969, 12, 31, 23, 59, 59, 999999),
    datetime(1, 1, 1),
    datetime(9999, 12, 31, 23, 59, 59, 999999),
    datetime(2024, 1, 2, 9, 30, tzinfo=timezone(timedelta(hours=5))),  # its tzinfo takes no part
])
def test_from_pydatetime_reads_the_wall_clock(wall):
    sdt = SessionDateTime.from_pydatetime(wall)
    assert type(sdt) is SessionDateTime
    assert fields(sdt) == expected_fields(wall)
    naive = wall.replace(tzinfo=None)
    # The instant that wall clock names at the active offset (0 here).
    assert sdt.timestamp == pytest.approx((naive - datetime(1970, 1, 1)) / timedelta(seconds=1), abs=1e-9)
    assert sdt.ordinal == wall.toordinal()
    assert sdt.ts == (naive - datetime.combine(naive.date(), time())).total_seconds()
    assert sdt.time.elapsed_seconds == pytest.approx(sdt.ts)


def test_first_update_after_from_pydatetime_stays_on_the_day():
    sdt = SessionDateTime.from_pydatetime(datetime(2024, 1, 2, 9, 30))
    sdt.update(sdt.timestamp + 60)
    assert repr(sdt) == "<SessionDateTime>(2024-01-02 09:31:00)"


@pytest.mark.parametrize("arg, got", [(date(2024, 1, 2), "datetime.date"), (None, "NoneType"),
                                      (time(1), "datetime.time"), (0.0, "float")])
def test_from_pydatetime_needs_a_datetime(arg, got):
    with pytest.raises(TypeError) as info:
        SessionDateTime.from_pydatetime(arg)
    assert str(info.value) == f"Argument 't' has incorrect type (expected datetime.datetime, got {got})"


def test_from_pydatetime_accepts_subclasses_and_keywords():
    class Stamp(datetime):
        pass

    sdt = SessionDateTime.from_pydatetime(t=Stamp(2024, 1, 2, 3, 4, 5))
    assert repr(sdt) == "<SessionDateTime>(2024-01-02 03:04:05)"


# ---- bare objects, pickling, classes ----

def test_calling_the_class_gives_a_bare_object():
    class Custom(SessionDateTime):
        pass

    for bare in (SessionDateTime(), SessionDateTime(1, 2, x=3), Custom(5)):
        assert bare.time is None and bare.date is None
        for read in (lambda: bare.timestamp, lambda: bare.ts, lambda: bare.ordinal, lambda: repr(bare),
                     bare.to_pydatetime, bare.fork, lambda: bare.update(0.0)):
            with pytest.raises(ValueError, match="object holds no record"):
                read()
    assert type(Custom(5)) is Custom


def test_equality_is_identity_and_gc_tracks_objects():
    a, b = SessionDateTime.from_unix(0.0), SessionDateTime.from_unix(0.0)
    assert a == a and a != b
    assert hash(a) != hash(b)
    assert gc.is_tracked(a)


def test_pickling_is_refused():
    sdt = SessionDateTime.from_unix(0.0)
    for attempt in (lambda: pickle.dumps(sdt), lambda: copy.copy(sdt), lambda: copy.deepcopy(sdt),
                    lambda: sdt.__setstate__(None)):
        with pytest.raises(TypeError) as info:
            attempt()
        assert str(info.value) == "self.header cannot be converted to a Python object for pickling"


def test_to_pydatetime_carries_the_profile_zone():
    # PROFILE's zone: None while the active offset is the machine's own.
    wall = SessionDateTime.from_unix(1704187800.125).to_pydatetime()
    assert wall.tzinfo is venuecal.PROFILE.time_zone
    assert wall.replace(tzinfo=None) == datetime(2024, 1, 2, 9, 30, 0, 125000)


# ---- at a non-zero UTC offset ----

def test_conversions_at_the_cn_offset(fresh_python):
    proc = fresh_python(USE_CN_PROFILE + """
from datetime import datetime, timedelta, timezone
from velmora.exchange_profile.venuecal import SessionDateTime, SessionTime, unix_to_datetime
cn = timezone(timedelta(hours=8))
for unix_ts in (0.0, -28800.0, -28801.0, 1704187800.5, -62135596800.0 + 86400, 253402300799.0 - 28800):
    sdt = SessionDateTime.from_unix(unix_ts)
    wall = datetime.fromtimestamp(unix_ts, cn)
    got = (sdt.date.year, sdt.date.month, sdt.date.day, sdt.time.hour, sdt.time.minute, sdt.time.second,
           sdt.time.nanosecond // 1000, sdt.ordinal)
    want = (wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second, wall.microsecond, wall.toordinal())
    assert got == want, (unix_ts, got, want)
    assert sdt.to_pydatetime() == wall and sdt.to_pydatetime().utcoffset() == timedelta(hours=8)
    assert unix_to_datetime(unix_ts) == wall and unix_to_datetime(unix_ts).utcoffset() == timedelta(hours=8)
    assert SessionTime.from_timestamp(unix_ts) == wall.time()
print(SessionDateTime.from_unix(0.0).ts)
made = SessionDateTime.from_pydatetime(datetime(2024, 1, 5, 9, 30))
print(made.timestamp == datetime(2024, 1, 5, 9, 30, tzinfo=cn).timestamp(), made.ts, made.ordinal)
print(made.date.session_type, made.time.session_phase, made.time.elapsed_seconds)
made.update(made.timestamp + 86400)  # Saturday 2024-01-06
print(repr(made), made.date.session_type, made.time.elapsed_seconds)
made.update(made.timestamp + 2 * 86400 - 3600)  # Monday 2024-01-08, 08:30
print(repr(made), made.date.session_type, made.time.elapsed_seconds)
""")
    lines = proc.stdout.splitlines()
    assert lines[0] == "28800.0"
    assert lines[1] == "True 34200.0 738890"
    assert lines[2] == "1 208 0.0"
    assert lines[3] == "<SessionDateTime>(2024-01-06 09:30:00) 0 0.0"
    assert lines[4] == "<SessionDateTime>(2024-01-08 08:30:00) 1 -3600.0"
