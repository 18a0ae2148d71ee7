import copy
import gc
import math
import pickle
from datetime import date, datetime, timedelta

import pytest

from velmora.exchange_profile.venuecal import SessionDate, SessionDateEx, SessionDateRange, SessionType

from profile_core import USE_CN_PROFILE


class Sub(SessionDateEx):
    """A Python subclass, at module level so that pickling can name it."""


def churn():
    """Collects garbage, then reuses freed record blocks for other days."""
    gc.collect()
    for _ in range(3):
        junk = [SessionDateEx(1999, 9, 9) for _ in range(5000)]
        del junk


def day(d):
    return (d.year, d.month, d.day)


DAYS = [(1, 1, 1), (1600, 2, 29), (1900, 3, 1), (1969, 12, 31), (1970, 1, 1), (2024, 1, 5), (2024, 1, 6),
        (2024, 1, 7), (2024, 12, 31), (9999, 12, 31)]


# ---- construction and the record ----

@pytest.mark.parametrize("ymd", DAYS)
def test_methods_agree_with_date(ymd):
    plain = date(*ymd)
    d = SessionDateEx(*ymd)
    assert not isinstance(d, date)
    assert day(d) == ymd and d.session_type is SessionType.NORMINAL
    assert d.to_pydate() == plain and type(d.to_pydate()) is date
    assert d.to_ordinal() == plain.toordinal() == hash(d)
    assert d.is_valid() and d.is_weekend() == (plain.weekday() >= 5)
    assert d.timestamp() == (plain.toordinal() - 719163) * 86400.0  # default profile: UTC
    assert (d.weekday(), d.isocalendar(), d.ctime(), d.isoformat()) == \
        (plain.weekday(), plain.isocalendar(), plain.ctime(), plain.isoformat())
    assert d.strftime("%Y|%j|%a") == plain.strftime("%Y|%j|%a") == d.strftime(format="%Y|%j|%a")
    assert f"{d:%d.%m.%Y}" == f"{plain:%d.%m.%Y}" and format(d, "") == str(plain)
    assert repr(d) == str(d) == "<SessionDateEx>(%04d-%02d-%02d)" % ymd


def test_invalid_days_are_accepted_and_reported_by_is_valid():
    d = SessionDateEx(2024, 2, 30)
    assert repr(d) == "<SessionDateEx>(2024-02-30)"
    assert not d.is_valid() and d.to_ordinal() == 0 == hash(d) and not d.is_weekend()
    assert math.isnan(d.timestamp())
    with pytest.raises(ValueError, match="day is out of range for month"):
        d.to_pydate()
    with pytest.raises(ValueError):
        d.isoformat()


@pytest.mark.parametrize("call, error, text", [
    (lambda: SessionDateEx(-1, 1, 1), OverflowError, "can't convert negative value to uint16_t"),
    (lambda: SessionDateEx(65536, 1, 1), OverflowError, "value too large to convert to uint16_t"),
    (lambda: SessionDateEx(2024, 256, 1), OverflowError, "value too large to convert to uint8_t"),
    (lambda: SessionDateEx(-1, 0, 0, no_alloc=True), OverflowError, "can't convert negative value to uint16_t"),
    (lambda: SessionDateEx.from_ordinal(0), RuntimeError, "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SessionDateEx.from_ordinal(2**32), OverflowError, "value too large to convert to uint32_t"),
    (lambda: SessionDateEx.from_unix(math.inf), RuntimeError,
     "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SessionDateEx.from_pydate(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SessionDateEx.fromisoformat(None), TypeError,
     "Argument 'date_str' has incorrect type (expected str, got NoneType)"),
    (lambda: SessionDateEx(2024, 1, 5).__format__(5), TypeError,
     "Argument 'format_spec' has incorrect type (expected str, got int)"),
    (lambda: SessionDateEx(2024, 1, 5).add_days(2**63), OverflowError, "value too large to convert to int64_t"),
    (lambda: SessionDateEx(1, 1, 1).add_days(-1), RuntimeError, "c_ex_profile_days_before failed with err code: -1"),
    (lambda: SessionDateEx(1, 1, 1).add_days(0 - 2**63), RuntimeError,
     "c_ex_profile_days_before failed with err code: -1"),
    (lambda: SessionDateEx(9999, 12, 31).add_days(1), RuntimeError,
     "c_ex_profile_days_after failed with err code: -1"),
    (lambda: SessionDateEx(2024, 2, 30).add_days(0), RuntimeError,
     "c_ex_profile_days_before failed with err code: -1"),
])
def test_argument_and_routine_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


def test_wrong_argument_counts_raise_type_error():
    for call in (lambda: SessionDateEx(2024, 1), lambda: SessionDateEx(2024, 1, 5, True),
                 lambda: SessionDateEx(2024, 1, 5, alloc=True), lambda: SessionDateEx(2024, 1, 5).strftime()):
        with pytest.raises(TypeError):
            call()


def test_shell_refuses_to_read_and_routines_give_their_null_answers():
    shell = SessionDateEx(0, 0, 0, no_alloc=True)
    for read in (lambda: shell.year, lambda: shell.session_type, lambda: repr(shell), lambda: shell.to_pydate(),
                 lambda: shell.isoformat(), lambda: copy.deepcopy(shell), lambda: pickle.dumps(shell)):
        with pytest.raises(ValueError, match="SessionDateEx object holds no record"):
            read()
    assert (shell.to_ordinal(), shell.is_valid(), shell.is_weekend(), hash(shell)) == (0, False, False, 0)
    assert math.isnan(shell.timestamp())
    assert shell < SessionDateEx(1, 1, 1) and shell == SessionDateEx(1, 1, 1, no_alloc=True)
    assert shell - SessionDateEx(2024, 1, 5) is None
    with pytest.raises(ValueError, match="Resulting date out of range"):
        shell + timedelta(days=1)
    with pytest.raises(RuntimeError, match="c_ex_profile_days_after failed"):
        shell.add_days(1)


# ---- factories ----

def test_factories():
    d = SessionDateEx.from_ordinal(738886)
    assert day(d) == (2024, 1, 1) and d.session_type is SessionType.NON_TRADING
    for made in (SessionDateEx.from_unix(1704067200.0), SessionDateEx.from_pydate(datetime(2024, 1, 1, 23, 59)),
                 SessionDateEx.fromisoformat("2024-01-01"), SessionDateEx.fromisocalendar(2024, 1, 1),
                 SessionDateEx.from_pydate(SessionDate(2024, 1, 1))):
        assert type(made) is SessionDateEx and day(made) == (2024, 1, 1)
        assert made.session_type is SessionType.NORMINAL
    assert SessionDateEx.today().to_pydate() == date.today()
    assert SessionDateEx.is_leap_year(2000) and not SessionDateEx.is_leap_year(1900)
    assert not SessionDateEx.is_leap_year(0) and not SessionDateEx.is_leap_year(10000)
    assert [SessionDateEx.days_in_month(2024, m) for m in (0, 2, 4, 13)] == [0, 29, 30, 0]
    assert SessionDateEx.days_in_month(10000, 1) == 0


@pytest.mark.parametrize("unix_ts, ordinal", [
    (0.0, 719163), (-1.0, 719162), (86400.0, 719164), (1e300, 4294967295), (-math.inf, 4294967295),
    (math.inf, 4294967295), (math.nan, 0),
])
def test_unix_to_ordinal(unix_ts, ordinal):
    assert SessionDateEx.unix_to_ordinal(unix_ts) == ordinal
    assert SessionDateEx.unix_to_ordinal(unix_ts=unix_ts) == ordinal


def test_class_methods_make_the_class_they_are_called_on():
    made = [Sub.from_unix(0.0), Sub.from_ordinal(738886), Sub.from_pydate(date(2024, 1, 1)), Sub.today(),
            Sub.fromisoformat("2024-01-01"), Sub.fromisocalendar(2024, 1, 1)]
    assert all(type(d) is Sub for d in made)
    assert day(made[1]) == (2024, 1, 1) and made[1].session_type is SessionType.NON_TRADING
    s = Sub(2024, 1, 5)
    others = [s.add_days(3), s + timedelta(days=2), s - timedelta(days=2), s.fork(), copy.deepcopy(s),
              copy.copy(s), s + timedelta(0)]
    assert all(type(d) is SessionDateEx for d in others)


def test_subclass_constructor_receives_the_factory_call():
    seen = []

    class Recording(SessionDateEx):
        def __init__(self, *args, **kwargs):
            seen.append((args, kwargs))

    Recording.from_ordinal(738886)
    Recording.from_pydate(date(2024, 1, 2))
    assert seen == [((0, 0, 0), {"no_alloc": True}), ((2024, 1, 2), {})]


# ---- arithmetic ----

@pytest.mark.parametrize("start, days", [
    ((2024, 1, 5), 1), ((2024, 1, 5), 2), ((2024, 1, 5), -1), ((2024, 1, 5), -2), ((2024, 2, 28), 1),
    ((2023, 12, 31), 1), ((2024, 12, 30), 2), ((2024, 3, 1), -1), ((1, 1, 1), 3652058), ((9999, 12, 31), -3652058),
])
def test_stepping_agrees_with_date(start, days):
    expected = date(*start) + timedelta(days=days)
    expected_type = SessionType.NORMINAL if abs(days) == 1 else SessionType.NON_TRADING
    d = SessionDateEx(*start)
    for result in (d + timedelta(days=days), d - timedelta(days=-days), d.add_days(days),
                   d + timedelta(days=days, hours=5), d - timedelta(days=-days, microseconds=1)):
        assert type(result) is SessionDateEx and result.to_pydate() == expected
        assert result.session_type is expected_type


def test_less_than_a_day_gives_a_view_of_the_same_record():
    d = SessionDateEx(2024, 1, 5)
    views = [d + timedelta(hours=23), d - timedelta(seconds=5), d.fork(), copy.copy(d)]
    copied = d.add_days(0)  # a new owning copy
    d += timedelta(days=3)
    assert [day(v) for v in views] == [(2024, 1, 8)] * 4
    assert day(copied) == (2024, 1, 5)


def test_in_place_addition_moves_the_record_and_its_views():
    d = SessionDateEx.from_ordinal(738890)  # 2024-01-05, type NON_TRADING
    d.fork()
    same = d
    d += timedelta(hours=12)
    assert d is same and day(d) == (2024, 1, 5)
    view = d.fork()
    d += timedelta(days=30)
    assert d is same and day(view) == (2024, 2, 4)
    d += timedelta(days=-1)
    assert day(view) == (2024, 2, 3) and view.session_type is SessionType.NON_TRADING
    last = SessionDateEx(9999, 12, 30)
    with pytest.raises(ValueError) as raised:
        last += timedelta(days=2)
    assert str(raised.value) == "Resulting date out of range for SessionDateEx + timedelta: 2 days, 0:00:00"
    assert day(last) == (9999, 12, 30)  # unchanged


@pytest.mark.parametrize("call, error, text", [
    (lambda d: d + timedelta(days=1), ValueError,
     "Resulting date out of range for SessionDateEx + timedelta: 1 day, 0:00:00"),
    (lambda d: d - timedelta(days=-1), ValueError,
     "Resulting date out of range for SessionDateEx - timedelta: -1 day, 0:00:00"),
    (lambda d: d + 5, TypeError, "Can only add timedelta to SessionDateEx, not int"),
    (lambda d: d + date(2024, 1, 1), TypeError, "Can only add timedelta to SessionDateEx, not date"),
    (lambda d: d.__iadd__(None), TypeError, "Can only add timedelta to SessionDateEx, not NoneType"),
    (lambda d: d - 5, TypeError, "Can not subtract SessionDateEx with int"),
    (lambda d: "x" - d, TypeError, "Can not subtract SessionDateEx with str"),
    (lambda d: timedelta(days=1) - d, TypeError, "Can not subtract SessionDateEx with timedelta"),
    (lambda d: timedelta(days=1) + d, TypeError, "unsupported operand type(s) for +: 'datetime.timedelta' and "
                                                 "'velmora.exchange_profile.venuecal.SessionDateEx'"),
])
def test_arithmetic_errors(call, error, text):
    with pytest.raises(error) as raised:
        call(SessionDateEx(9999, 12, 31))
    assert str(raised.value) == text


def test_difference_of_dates_is_the_range_from_the_right_operand():
    friday, monday = SessionDateEx(2024, 1, 5), SessionDateEx(2024, 1, 8)
    expected = [date(2024, 1, 5) + timedelta(days=i) for i in range(4)]
    for later, earlier in [(monday, friday), (monday, date(2024, 1, 5)), (date(2024, 1, 8), friday),
                           (monday, datetime(2024, 1, 5, 9)), (monday, SessionDate(2024, 1, 5)),
                           (datetime(2024, 1, 8, 9), friday)]:
        r = later - earlier
        assert type(r) is SessionDateRange and r.to_list() == expected
    assert friday - monday is None and date(2024, 1, 5) - monday is None
    assert friday.__rsub__(monday).to_list() == expected


# ---- comparison and hashing ----

@pytest.mark.parametrize("a, b", [((2024, 1, 5), (2024, 1, 5)), ((2024, 1, 5), (2024, 1, 6)),
                                  ((2024, 2, 1), (2024, 1, 31)), ((1, 1, 1), (9999, 12, 31))])
def test_comparisons_agree_with_date(a, b):
    pa, pb = date(*a), date(*b)
    for x, y in [(SessionDateEx(*a), SessionDateEx(*b)), (SessionDateEx(*a), pb), (pa, SessionDateEx(*b)),
                 (SessionDateEx(*a), datetime(*b, 23)), (SessionDateEx(*a), SessionDateEx.from_ordinal(pb.toordinal())),
                 (SessionDateEx(*a), SessionDate(*b))]:
        assert (x == y, x != y, x < y, x <= y, x > y, x >= y) == \
            (pa == pb, pa != pb, pa < pb, pa <= pb, pa > pb, pa >= pb)


@pytest.mark.parametrize("other, name", [(5, "int"), ("2024-01-05", "str"), (None, "NoneType")])
def test_comparison_with_other_types_raises(other, name):
    d = SessionDateEx(2024, 1, 5)
    for compare in (lambda: d == other, lambda: d != other, lambda: other == d, lambda: d >= other):
        with pytest.raises(TypeError) as raised:
            compare()
        assert str(raised.value) == "Can not compare SessionDateEx with " + name


def test_equal_dates_hash_equal():
    assert hash(SessionDateEx(2024, 1, 5)) == hash(SessionDateEx.from_ordinal(738890)) == 738890
    assert len({SessionDateEx(2024, 1, 5), SessionDateEx.from_ordinal(738890), SessionDateEx(2024, 1, 6)}) == 2


# ---- copies and pickling ----

def test_deepcopy_is_independent():
    d = SessionDateEx.from_ordinal(738890)
    deep = copy.deepcopy(d)
    assert deep == d and deep.session_type is SessionType.NON_TRADING  # the whole record is copied
    d += timedelta(days=10)
    assert day(deep) == (2024, 1, 5)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickling_round_trip_resolves_the_type_again(protocol):
    for original in (SessionDateEx.from_ordinal(738890), Sub(1, 1, 1)):
        loaded = pickle.loads(pickle.dumps(original, protocol))
        assert type(loaded) is type(original) and loaded == original
        assert loaded.session_type is SessionType.NORMINAL
    loader, args = Sub(2024, 1, 5).__reduce__()
    assert loader == Sub.from_pydate and args == (date(2024, 1, 5),) and type(args[0]) is date


def test_fork_override_is_used_by_the_internal_forks():
    calls = []

    class Tracing(SessionDateEx):
        def fork(self):
            calls.append(self)
            return super().fork()

    t = Tracing(2024, 1, 5)
    results = [copy.copy(t), t + timedelta(hours=1), t - timedelta(hours=1)]
    assert calls == [t, t, t]
    assert all(type(r) is SessionDateEx for r in results)


# ---- views outlive the objects they were taken from ----

def test_views_of_temporaries_read_correct_values_after_churn():
    views = [SessionDateEx(2024, 1, 5) + timedelta(hours=23), SessionDateEx(2024, 1, 5) - timedelta(hours=23),
             SessionDateEx(2024, 1, 5).fork(), copy.copy(SessionDateEx(2024, 1, 5)),
             SessionDateEx(2024, 1, 5).fork().fork()]
    churn()
    for view in views:
        assert day(view) == (2024, 1, 5) and view.to_ordinal() == 738890
        assert view.session_type is SessionType.NORMINAL


# ---- at the CN profile (UTC+8) ----

def test_conversions_at_a_non_zero_offset(fresh_python):
    proc = fresh_python(
        "from velmora.exchange_profile.venuecal import SessionDateEx\n"
        + USE_CN_PROFILE +
        "print(SessionDateEx(1970, 1, 2).timestamp(), SessionDateEx.unix_to_ordinal(-28800.0),"
        " SessionDateEx.from_unix(-1.0), SessionDateEx(2024, 1, 6).session_type.name)\n")
    assert proc.stdout.split() == ["57600.0", "719163", "<SessionDateEx>(1970-01-01)", "NON_TRADING"]


def test_method_docstrings_are_signature_lines():
    for name in ["from_unix", "from_ordinal", "from_pydate", "today", "fromisoformat", "fromisocalendar",
                 "unix_to_ordinal", "is_leap_year", "days_in_month", "fork", "__copy__", "__deepcopy__", "__reduce__",
                 "to_pydate", "to_ordinal", "is_valid", "is_weekend", "timestamp", "add_days", "ctime", "isocalendar",
                 "isoformat", "strftime", "weekday", "__format__"]:
        doc = getattr(SessionDateEx, name).__doc__
        assert doc.startswith(f"SessionDateEx.{name}(") and ") -> " in doc, name
