import calendar
import copy
import ctypes
import gc
import math
import pickle
from datetime import date, datetime, timedelta

import pytest

from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import SessionDate, SessionDateRange, SessionType

from profile_core import USE_CN_PROFILE

# The CN profile made active together with its trading calendar as the core's
# calendar cache (child processes only: nothing is ever activated after it).
USE_CN_CALENDAR = USE_CN_PROFILE + """
_calendar = ctypes.CFUNCTYPE(ctypes.c_void_p)(("c_ex_profile_cn_get_calendar", _core))()
ctypes.c_void_p.in_dll(_core, "EX_TRADE_CALENDAR_CACHE").value = _calendar
"""


class Sub(SessionDate):
    """A Python subclass, at module level so that pickling can name it."""


def churn():
    """Collects garbage, then reuses freed record blocks for other days."""
    gc.collect()
    for _ in range(3):
        junk = [SessionDate(1999, 9, 9) for _ in range(5000)] + [SessionDate(1999, 9, 9) - SessionDate(1999, 9, 1)
                                                                 for _ in range(200)]
        del junk


def day(d):
    return (d.year, d.month, d.day)


DAYS = [(1, 1, 1), (1, 12, 31), (1600, 2, 29), (1900, 2, 28), (1969, 12, 31), (1970, 1, 1), (2000, 2, 29),
        (2024, 1, 5), (2024, 1, 6), (2024, 1, 7), (2024, 12, 31), (9999, 12, 31)]


# ---- construction and the date it holds ----

@pytest.mark.parametrize("ymd", DAYS)
def test_construction_agrees_with_date(ymd):
    plain = date(*ymd)
    d = SessionDate(*ymd)
    assert isinstance(d, date)
    assert day(d) == ymd
    assert d == plain and plain == d
    assert d.to_pydate() == plain and type(d.to_pydate()) is date
    assert d.to_ordinal() == plain.toordinal()
    assert d.isoformat() == plain.isoformat() and d.weekday() == plain.weekday()
    assert d.is_weekend() == (plain.weekday() >= 5)
    assert d.is_valid()
    assert d.timestamp() == (plain.toordinal() - 719163) * 86400.0  # default profile: UTC
    assert d.session_type is SessionType.NORMINAL
    assert hash(d) == plain.toordinal()


def test_keywords_subclass_and_text_forms():
    d = SessionDate(day=5, month=1, year=2024)
    assert repr(d) == "<SessionDate>(2024-01-05)"
    assert str(d) == "2024-01-05" and f"{d:%d/%m}" == "05/01"  # the date base's own text
    assert repr(SessionDate(1, 2, 3)) == "<SessionDate>(0001-02-03)"
    s = Sub(2024, 1, 5)
    assert type(s) is Sub and repr(s) == "<Sub>(2024-01-05)"
    assert int(d.addr, 16) != 0 and d.addr.startswith("0x")


@pytest.mark.parametrize("args", [(2023, 2, 29), (0, 1, 1), (10000, 1, 1), (2024, 13, 1), (2024, 1, 32)])
def test_construction_applies_the_date_checks(args):
    with pytest.raises(ValueError) as expected:
        date(*args)
    with pytest.raises(ValueError) as got:
        SessionDate(*args)
    assert str(got.value) == str(expected.value)


def test_construction_argument_errors():
    with pytest.raises(TypeError):
        SessionDate(2024, 1)
    with pytest.raises(TypeError):
        SessionDate("2024", 1, 5)
    with pytest.raises(TypeError):
        SessionDate(2024, 1, 5, 6)


# ---- factories ----

@pytest.mark.parametrize("ordinal", [1, 146097, 719163, 730485, 738890, 3652059])
def test_from_ordinal_agrees_with_date_and_leaves_the_type_unresolved(ordinal):
    d = SessionDate.from_ordinal(ordinal)
    assert type(d) is SessionDate
    assert d == date.fromordinal(ordinal) and d.to_ordinal() == ordinal
    assert d.session_type is SessionType.NON_TRADING


@pytest.mark.parametrize("call, error, text", [
    (lambda: SessionDate.from_ordinal(0), RuntimeError, "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SessionDate.from_ordinal(3652060), RuntimeError,
     "c_ex_profile_date_from_ordinal failed with err code: -1"),
    (lambda: SessionDate.from_ordinal(-1), OverflowError, "can't convert negative value to uint32_t"),
    (lambda: SessionDate.from_ordinal(2**32), OverflowError, "value too large to convert to uint32_t"),
    (lambda: SessionDate.from_unix(math.nan), RuntimeError,
     "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SessionDate.from_unix(-math.inf), RuntimeError,
     "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SessionDate.from_unix(1e300), RuntimeError,
     "c_ex_profile_session_date_from_unix failed with err code: -1"),
    (lambda: SessionDate.from_pydate(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SessionDate.from_pydate("2024-01-05"), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got str)"),
    (lambda: SessionDate.fromisoformat(20240105), TypeError,
     "Argument 'date_str' has incorrect type (expected str, got int)"),
    (lambda: SessionDate(2024, 1, 5).override(None), TypeError,
     "Argument 'dt' has incorrect type (expected datetime.date, got NoneType)"),
    (lambda: SessionDate.unix_to_ordinal(math.nan), ValueError, "Invalid timestamp: nan"),
    (lambda: SessionDate(2024, 1, 5).add_days(2**63), OverflowError, "value too large to convert to Py_ssize_t"),
    (lambda: SessionDate.is_leap_year(65536), OverflowError, "value too large to convert to uint16_t"),
    (lambda: SessionDate.days_in_month(2024, -1), OverflowError, "can't convert negative value to uint8_t"),
])
def test_factory_and_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text


@pytest.mark.parametrize("unix_ts", [0.0, -1.0, 86399.999, 86400.0, -86400.5, 1.7e9, 253402300799.0])
def test_from_unix_agrees_with_utc_dates(unix_ts):
    d = SessionDate.from_unix(unix_ts)
    expected = (datetime(1970, 1, 1) + timedelta(seconds=unix_ts)).date()
    assert type(d) is SessionDate and d == expected
    assert d.session_type is SessionType.NORMINAL
    assert SessionDate.unix_to_ordinal(unix_ts) == expected.toordinal()


@pytest.mark.parametrize("unix_ts", [1e300, -1e300, math.inf, -math.inf, -62135596801.0, 253402300800.0])
def test_unix_to_ordinal_outside_the_calendar(unix_ts):
    assert SessionDate.unix_to_ordinal(unix_ts) == 4294967295


def test_from_pydate_reads_the_date_part():
    assert SessionDate.from_pydate(datetime(2024, 1, 5, 23, 59)) == date(2024, 1, 5)
    overridden = SessionDate(2024, 1, 5).override(date(2025, 1, 1))
    # A SessionDate argument gives its date base, not its record.
    assert day(SessionDate.from_pydate(overridden)) == (2024, 1, 5)
    assert SessionDate.from_pydate(dt=date(2024, 1, 5)).session_type is SessionType.NORMINAL


def test_class_methods_always_make_a_session_date():
    iso = date(2024, 1, 5).isocalendar()
    made = [Sub.from_unix(0.0), Sub.from_ordinal(738890), Sub.from_pydate(date(2024, 1, 5)), Sub.today(),
            Sub.fromisoformat("2024-01-05"), Sub.fromisocalendar(iso[0], iso[1], iso[2])]
    assert all(type(d) is SessionDate for d in made)
    assert made[2:] == [date(2024, 1, 5), date.today(), date(2024, 1, 5), date(2024, 1, 5)]
    # The date base's own addition builds through the class: a bound Sub.
    later = Sub(2024, 1, 5) + timedelta(days=1)
    assert type(later) is Sub and later.addr != "0x0" and later == date(2024, 1, 6)


@pytest.mark.parametrize("year", [0, 1, 4, 100, 400, 1900, 2000, 2023, 2024, 9996, 9999, 10000, 65535])
def test_leap_years_and_month_lengths(year):
    in_range = 1 <= year <= 9999
    assert SessionDate.is_leap_year(year) == (in_range and calendar.isleap(year))
    for month in range(0, 14):
        expected = calendar.monthrange(year, month)[1] if in_range and 1 <= month <= 12 else 0
        assert SessionDate.days_in_month(year, month) == expected
    assert SessionDate.days_in_month(year=2024, month=2) == 29


# ---- stepping and subtraction ----

@pytest.mark.parametrize("start, days", [
    ((2024, 1, 5), 1), ((2024, 1, 5), 2), ((2024, 2, 28), 1), ((2023, 12, 31), 1), ((2024, 12, 30), 2),
    ((2024, 3, 1), -1), ((2024, 1, 1), -1), ((2000, 1, 1), -36525), ((1, 1, 1), 3652058), ((9999, 12, 31), -3652058),
])
def test_add_days_agrees_with_date(start, days):
    d = SessionDate(*start)
    result = d.add_days(days)
    assert type(result) is SessionDate and result == date(*start) + timedelta(days=days)
    # One day carries the source's type; longer steps leave the new record's 0.
    assert result.session_type is (SessionType.NORMINAL if abs(days) == 1 else SessionType.NON_TRADING)


@pytest.mark.parametrize("start, days, routine", [
    ((1, 1, 1), -1, "c_ex_profile_days_before"),
    ((9999, 12, 31), 1, "c_ex_profile_days_after"),
    ((9999, 12, 30), 2, "c_ex_profile_days_after"),
    ((2024, 1, 5), -(2**62), "c_ex_profile_days_before"),
])
def test_add_days_out_of_range(start, days, routine):
    with pytest.raises(RuntimeError) as raised:
        SessionDate(*start).add_days(days)
    assert str(raised.value) == routine + " failed with err code: -1"


@pytest.mark.parametrize("delta", [timedelta(days=1), timedelta(days=2), timedelta(days=-1), timedelta(hours=-1),
                                   timedelta(days=400, hours=23), timedelta(days=-2, seconds=5)])
def test_subtracting_a_timedelta_counts_whole_days(delta):
    d = SessionDate.from_ordinal(738890)  # session type 0 (NON_TRADING) ...
    n = SessionDate(2024, 1, 5)            # ... and 1 (NORMINAL)
    expected = date(2024, 1, 5) - timedelta(days=delta.days)
    for source in (d, n):
        result = source - delta
        assert type(result) is SessionDate and result == expected
        expected_type = source.session_type if abs(delta.days) == 1 else SessionType.NON_TRADING
        assert result.session_type is expected_type


def test_subtracting_less_than_a_day_gives_a_view_of_the_same_record():
    d = SessionDate(2024, 1, 5)
    view = d - timedelta(hours=23)
    assert view.addr == d.addr
    d.override(date(2025, 1, 1))
    assert view.year == 2025


@pytest.mark.parametrize("start, delta, text", [
    ((1, 1, 1), timedelta(days=1), "Resulting date out of range for SessionDate - timedelta: 1 day, 0:00:00"),
    ((9999, 12, 31), timedelta(days=-1), "Resulting date out of range for SessionDate - timedelta: -1 day, 0:00:00"),
    ((9999, 12, 31), timedelta(hours=-1), "Resulting date out of range for SessionDate - timedelta: -1 day, 23:00:00"),
])
def test_subtracting_a_timedelta_out_of_range(start, delta, text):
    with pytest.raises(ValueError) as raised:
        SessionDate(*start) - delta
    assert str(raised.value) == text


def test_difference_of_dates_is_the_range_from_the_right_operand():
    friday, monday = SessionDate(2024, 1, 5), SessionDate(2024, 1, 8)
    for later, earlier in [(monday, friday), (monday, date(2024, 1, 5)), (date(2024, 1, 8), friday),
                           (datetime(2024, 1, 8, 12), friday), (monday, datetime(2024, 1, 5, 12))]:
        r = later - earlier
        assert type(r) is SessionDateRange
        assert r.to_list() == [date(2024, 1, 5) + timedelta(days=i) for i in range(4)]  # weekend included
    assert friday - monday is None
    assert date(2024, 1, 5) - monday is None
    # Without a calendar cache every day of a range from a plain date carries type 0.
    assert [d.session_type for d in monday - date(2024, 1, 5)] == [SessionType.NON_TRADING] * 4
    assert [d.session_type for d in monday - friday] == [SessionType.NORMINAL] * 4
    # Called directly, the reflected form gives the range from self to the argument.
    assert friday.__rsub__(monday).to_list() == (monday - friday).to_list()


@pytest.mark.parametrize("left, right, text", [
    (SessionDate(2024, 1, 5), 5, "Can not subtract SessionDate with int"),
    (SessionDate(2024, 1, 5), "2024-01-01", "Can not subtract SessionDate with str"),
    (SessionDate(2024, 1, 5), None, "Can not subtract SessionDate with NoneType"),
    (5, SessionDate(2024, 1, 5), "Can not subtract SessionDate with int"),
    (timedelta(days=1), SessionDate(2024, 1, 5), "Can not subtract SessionDate with timedelta"),
    (Sub(2024, 1, 5), 1.5, "Can not subtract Sub with float"),
])
def test_subtraction_errors(left, right, text):
    with pytest.raises(TypeError) as raised:
        left - right
    assert str(raised.value) == text


# ---- addition: the date base's own, building through the class ----

@pytest.mark.parametrize("start, delta", [
    ((2024, 1, 5), timedelta(days=1)), ((2024, 1, 5), timedelta(days=2, hours=23)), ((2024, 1, 5), timedelta()),
    ((2024, 1, 5), timedelta(hours=-1)), ((2024, 2, 28), timedelta(days=1)), ((2023, 12, 31), timedelta(days=1)),
    ((2024, 3, 1), timedelta(days=-1)), ((1, 1, 1), timedelta(days=3652058)), ((9999, 12, 31), timedelta(days=-3652058)),
])
def test_adding_a_timedelta_agrees_with_date(start, delta):
    expected = date(*start) + delta
    d = SessionDate(*start)
    for result in (d + delta, delta + d):
        # A new bound SessionDate, never a view, typed as the profile resolves
        # the new day (a step by add_days would carry the source's type).
        assert type(result) is SessionDate and day(result) == day(expected)
        assert result.isoformat() == expected.isoformat() and result.addr not in ("0x0", d.addr)
        assert result.session_type is SessionType.NORMINAL


@pytest.mark.parametrize("start, days", [((9999, 12, 31), 1), ((1, 1, 1), -1), ((2024, 1, 5), 999999999)])
def test_adding_a_timedelta_out_of_range(start, days):
    for left, right in [(SessionDate(*start), timedelta(days=days)), (timedelta(days=days), SessionDate(*start)),
                        (Sub(*start), timedelta(days=days))]:
        with pytest.raises(OverflowError) as raised:
            left + right
        assert str(raised.value) == "date value out of range"


def test_addition_reads_the_date_base_and_binds_the_result():
    d = SessionDate(2024, 1, 5).override(date(2025, 1, 1))
    assert day(d + timedelta(days=1)) == (2024, 1, 6)  # the date base, not the record
    u = unbound_session_date()
    result = u + timedelta(days=1)
    assert u.addr == "0x0" and result.addr != "0x0" and day(result) == (2024, 1, 7)


def test_addition_of_a_subclass_goes_through_its_constructor():
    calls = []

    class Tagged(SessionDate):
        def __new__(cls, year, month, day):
            calls.append((year, month, day))
            return super().__new__(cls, year, month, day)

    class Delta(timedelta):
        pass

    later = Tagged(2024, 1, 5) + Delta(days=2)
    assert type(later) is Tagged and calls == [(2024, 1, 5), (2024, 1, 7)]
    assert (Delta(days=-1) + Tagged(2024, 1, 5)) == date(2024, 1, 4)


@pytest.mark.parametrize("left, right", [
    (SessionDate(2024, 1, 5), 1), (SessionDate(2024, 1, 5), SessionDate(2024, 1, 5)),
    (SessionDate(2024, 1, 5), date(2024, 1, 5)), (datetime(2024, 1, 5), SessionDate(2024, 1, 5)),
    (None, SessionDate(2024, 1, 5)),
])
def test_addition_of_other_operands_is_unsupported(left, right):
    with pytest.raises(TypeError) as raised:
        left + right
    names = [t.__qualname__ if t.__module__ == "builtins" else t.__module__ + "." + t.__qualname__
             for t in (type(left), type(right))]
    assert str(raised.value) == "unsupported operand type(s) for +: '%s' and '%s'" % tuple(names)


def test_addition_resolves_the_type_of_the_new_day(fresh_python):
    proc = fresh_python(
        "from datetime import timedelta\n"
        "from velmora.exchange_profile.venuecal import SessionDate\n"
        + USE_CN_PROFILE +
        "friday = SessionDate(2024, 1, 5)\n"
        "print((friday + timedelta(days=1)).session_type.name, (timedelta(days=3) + friday).session_type.name,"
        " friday.add_days(1).session_type.name)\n")
    assert proc.stdout.split() == ["NON_TRADING", "NORMINAL", "NORMINAL"]


# ---- comparison and hashing ----

PAIRS = [((2024, 1, 5), (2024, 1, 5)), ((2024, 1, 5), (2024, 1, 6)), ((2024, 2, 1), (2024, 1, 31)),
         ((2023, 12, 31), (2024, 1, 1)), ((1, 1, 1), (9999, 12, 31))]


@pytest.mark.parametrize("a, b", PAIRS)
def test_comparisons_agree_with_date(a, b):
    pa, pb = date(*a), date(*b)
    sb_typed = SessionDate.from_ordinal(pb.toordinal())  # session type takes no part
    for x, y in [(SessionDate(*a), SessionDate(*b)), (SessionDate(*a), pb), (pa, SessionDate(*b)),
                 (SessionDate(*a), sb_typed), (SessionDate(*a), datetime(*b, 12))]:
        assert (x == y, x != y, x < y, x <= y, x > y, x >= y) == \
            (pa == pb, pa != pb, pa < pb, pa <= pb, pa > pb, pa >= pb)


@pytest.mark.parametrize("other, name", [("2024-01-05", "str"), (None, "NoneType"), (738890, "int")])
def test_comparison_with_other_types_raises(other, name):
    d = SessionDate(2024, 1, 5)
    for compare in (lambda: d == other, lambda: other != d, lambda: d < other):
        with pytest.raises(TypeError) as raised:
            compare()
        assert str(raised.value) == "Can not compare SessionDate with " + name


def test_hash_is_the_ordinal():
    d = SessionDate(2024, 1, 5)
    assert hash(d) == 738890 != hash(date(2024, 1, 5))
    assert len({d, SessionDate.from_ordinal(738890), SessionDate(2024, 1, 6)}) == 2


# ---- binding, override, copies ----

def unbound_session_date():
    """A SessionDate whose date base the date type made on its own."""
    made = SessionDate(2024, 1, 5).replace(day=6)
    if made.addr != "0x0":
        pytest.skip("date.replace builds through the class on this interpreter")
    return made


def test_unbound_object_binds_on_first_use():
    u = unbound_session_date()
    assert repr(u) == "<SessionDate Unbound>(2024-01-06)"
    assert day(u) == (2024, 1, 6) and hash(u) == hash(date(2024, 1, 6))
    assert u.session_type is SessionType.NORMINAL  # binds
    assert u.addr != "0x0" and repr(u) == "<SessionDate>(2024-01-06)"
    assert hash(u) == 738891


@pytest.mark.parametrize("use", [
    lambda u: u.to_ordinal(), lambda u: u.fork(), lambda u: u - timedelta(days=3), lambda u: u == date(2024, 1, 6),
    lambda u: u.__deepcopy__({}), lambda u: u.add_days(1), lambda u: u - date(2024, 1, 1),
])
def test_every_use_that_needs_a_record_binds(use):
    u = unbound_session_date()
    use(u)
    assert u.addr != "0x0" and u.to_ordinal() == 738891


def test_override_changes_the_record_until_the_next_bind():
    d = SessionDate(2024, 1, 5)
    assert d.override(date(2025, 1, 1)) is d
    assert day(d) == (2025, 1, 1) and repr(d) == "<SessionDate>(2025-01-01)"
    assert d.isoformat() == "2024-01-05"  # the date base is not changed
    # A method that binds copies the date base into the record again.
    assert d.to_ordinal() == 738890 and day(d) == (2024, 1, 5)


def test_copy_shares_the_record_and_deepcopy_does_not():
    d = SessionDate.from_ordinal(738890)
    shallow, deep = copy.copy(d), copy.deepcopy(d)
    assert type(shallow) is type(deep) is SessionDate
    assert shallow.addr == d.addr != deep.addr
    assert deep.session_type is SessionType.NON_TRADING  # the whole record is copied
    d.override(date(2030, 6, 1))
    assert day(shallow) == (2030, 6, 1) and day(deep) == (2024, 1, 5)


def test_add_days_zero_is_a_view():
    d = SessionDate(2024, 1, 5)
    assert d.add_days(0).addr == d.addr


def test_fork_override_is_used_by_the_internal_forks():
    calls = []

    class Tracing(SessionDate):
        def fork(self):
            calls.append(self)
            return super().fork()

    t = Tracing(2024, 1, 5)
    results = [copy.copy(t), t - timedelta(hours=1), t.add_days(0)]
    assert calls == [t, t, t]
    assert all(type(r) is SessionDate and r.addr == t.addr for r in results)


# ---- pickling ----

@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickling_round_trip_resolves_the_type_again(protocol):
    for original in (SessionDate.from_ordinal(738890), Sub(1, 1, 1), SessionDate(9999, 12, 31)):
        loaded = pickle.loads(pickle.dumps(original, protocol))
        assert type(loaded) is SessionDate
        assert loaded == original and loaded.addr != original.addr
        assert loaded.session_type is SessionType.NORMINAL


def test_reduce_names_the_class_loader():
    loader, args = Sub(2024, 1, 5).__reduce__()
    assert loader == Sub.from_pydate and args == (date(2024, 1, 5),)
    assert type(args[0]) is date


def test_pickled_type_follows_the_profile_active_when_loading(fresh_python):
    proc = fresh_python(
        "import pickle\n"
        "from velmora.exchange_profile.venuecal import SessionDate\n"
        "blob = pickle.dumps(SessionDate(2024, 1, 6))\n"
        "before = SessionDate(2024, 1, 6).session_type.name\n"
        + USE_CN_PROFILE +
        "print(before, pickle.loads(blob).session_type.name)\n")
    assert proc.stdout.split() == ["NORMINAL", "NON_TRADING"]  # a Saturday


# ---- views outlive the objects they were taken from ----

def test_views_of_temporaries_read_correct_values_after_churn():
    views = [SessionDate(2024, 1, 5) - timedelta(hours=23), SessionDate(2024, 1, 5).fork(),
             copy.copy(SessionDate(2024, 1, 5)), SessionDate(2024, 1, 5).add_days(0),
             SessionDate(2024, 1, 5).fork().fork()]
    churn()
    for view in views:
        assert (view.year, view.month, view.day) == (2024, 1, 5)
        assert view.session_type is SessionType.NORMINAL and view.to_ordinal() == 738890
    assert (SessionDate(2024, 1, 5) - timedelta(hours=23)).year == 2024


def test_c_from_header_frees_an_owned_record_it_cannot_wrap(fresh_python):
    # An invalid record handed over with owner 1: the date base refuses it, and
    # the record is freed once by the failed call (a second free would abort).
    proc = fresh_python("""
        import ctypes
        from velmora.exchange_profile.venuecal import SessionDate
        get = ctypes.pythonapi.PyCapsule_GetPointer
        get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        table = get(SessionDate.__dict__["__vtable__"], b"struct SessionDateVtable *")
        c_from_header = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
            ctypes.c_void_p.from_address(table).value)
        libc = ctypes.CDLL(None)
        libc.calloc.restype = ctypes.c_void_p
        for fields in ((2023, 2, 29), (2024, 1, 5)):
            record = libc.calloc(1, 6)
            ctypes.memmove(record, bytes([fields[0] & 255, fields[0] >> 8, fields[1], fields[2], 4, 0]), 6)
            try:
                d = c_from_header(record, 1)
                print(repr(d), d.session_type.name)
                del d
            except ValueError as e:
                print("ValueError", e)
        import gc; gc.collect()
        print("done")
    """)
    assert proc.stdout.splitlines() == ["ValueError day is out of range for month",
                                        "<SessionDate>(2024-01-05) HALF_DAY", "done"]


# ---- at the CN profile (UTC+8, weekdays less holidays) ----

def test_conversions_at_a_non_zero_offset(fresh_python):
    proc = fresh_python(
        "from velmora.exchange_profile.venuecal import SessionDate\n"
        + USE_CN_PROFILE +
        "print(SessionDate(1970, 1, 2).timestamp(), SessionDate.unix_to_ordinal(-28800.0),"
        " SessionDate.unix_to_ordinal(-28801.0), SessionDate.from_unix(57600.0), SessionDate.from_unix(57599.0),"
        " SessionDate(2024, 1, 5).session_type.name, SessionDate(2024, 1, 6).session_type.name,"
        " SessionDate.from_unix(1704470400.0).session_type.name)\n")
    assert proc.stdout.split() == ["57600.0", "719163", "719162", "1970-01-02", "1970-01-01", "NORMINAL", "NON_TRADING",
                                   "NON_TRADING"]


def test_subtraction_with_a_calendar_cache_gives_trading_days(fresh_python):
    proc = fresh_python(
        "from datetime import date\n"
        "from velmora.exchange_profile.venuecal import SessionDate\n"
        + USE_CN_CALENDAR +
        "r = SessionDate(2024, 1, 8) - SessionDate(2024, 1, 5)\n"
        "print(*(d.isoformat() for d in r))\n"
        "print(SessionDate(2024, 1, 7) - SessionDate(2024, 1, 6))\n"
        "print(*(d.isoformat() for d in date(2024, 1, 3) - SessionDate(2024, 1, 8)))\n")
    lines = proc.stdout.splitlines()
    assert lines[0].split() == ["2024-01-05", "2024-01-08"]
    assert lines[1] == "None"  # a weekend holds no trading day
    # With a cache the bounds may come in either order.
    assert lines[2].split() == ["2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08"]


# ---- published form ----

def test_method_docstrings_are_signature_lines():
    for name in ["__copy__", "__deepcopy__", "__reduce__", "is_leap_year", "days_in_month", "today",
                 "unix_to_ordinal", "from_unix", "from_ordinal", "from_pydate", "override", "to_pydate", "to_ordinal",
                 "add_days", "is_valid", "is_weekend", "fork", "fromisocalendar", "fromisoformat", "timestamp"]:
        doc = getattr(SessionDate, name).__doc__
        assert doc.startswith(f"SessionDate.{name}(") and ") -> " in doc, name
    assert SessionDate.add_days.__doc__ == "SessionDate.add_days(self, Py_ssize_t days) -> SessionDate"
    assert SessionDate.from_pydate.__doc__ == "SessionDate.from_pydate(type cls, date dt) -> SessionDate"


def test_is_the_date_subclass_venuecal_exports():
    assert SessionDate.__base__ is date and venuecal.SessionDate is SessionDate
