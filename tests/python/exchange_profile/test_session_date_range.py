import copy
import gc
import pickle
import sys
from datetime import date, datetime, timedelta

import pytest

from velmora.exchange_profile.venuecal import SessionDate, SessionDateEx, SessionDateRange, SessionType

from profile_core import USE_CN_PROFILE

SESSION_DATE = "velmora.exchange_profile.venuecal.SessionDate"

# The CN profile made active together with its trading calendar as the core's
# calendar cache (child processes only: nothing is ever activated after it).
USE_CN_CALENDAR = USE_CN_PROFILE + """
_calendar = ctypes.CFUNCTYPE(ctypes.c_void_p)(("c_ex_profile_cn_get_calendar", _core))()
ctypes.c_void_p.in_dll(_core, "EX_TRADE_CALENDAR_CACHE").value = _calendar
"""


def days_from(start, n):
    return [start + timedelta(days=i) for i in range(n)]


def churn():
    """Collects garbage, then reuses freed record blocks for other days."""
    gc.collect()
    for _ in range(3):
        junk = [SessionDateRange(SessionDate(1999, 9, 1), SessionDate(1999, 9, 4)) for _ in range(500)]
        junk += [SessionDateRange(SessionDate(1999, 9, 1), SessionDate(2000, 1, 1)) for _ in range(20)]
        del junk


@pytest.fixture
def week():
    """2024-01-05 (a Friday) to 2024-01-11; without a calendar cache every day counts."""
    return SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 11))


# ---- construction ----

def test_range_holds_every_calendar_day_without_a_cache(week):
    expected = days_from(date(2024, 1, 5), 7)
    assert week.n_days == len(week) == 7
    assert week.to_list() == expected and all(type(d) is date for d in week.to_list())
    assert list(week) == expected and all(type(d) is SessionDate for d in week)
    assert week.start_date == expected[0] and week.end_date == expected[-1]
    assert week.dates is week.dates and week.dates == tuple(expected)
    assert [d.session_type for d in week] == [SessionType.NORMINAL] * 7


@pytest.mark.parametrize("start, end", [((2024, 1, 5), (2024, 1, 5)), ((2023, 12, 30), (2024, 3, 2)),
                                        ((1, 1, 1), (1, 3, 1)), ((9999, 11, 30), (9999, 12, 31))])
def test_length_is_the_day_difference_plus_one(start, end):
    r = SessionDateRange(end_date=SessionDate(*end), start_date=SessionDate(*start))
    n = date(*end).toordinal() - date(*start).toordinal() + 1
    assert r.n_days == n and r.to_list() == days_from(date(*start), n)


def test_reversed_span_raises_memory_error():
    class Custom(SessionDateRange):
        pass

    for cls, name in ((SessionDateRange, "SessionDateRange"), (Custom, "Custom")):
        with pytest.raises(MemoryError) as raised:
            cls(SessionDate(2024, 1, 8), SessionDate(2024, 1, 5))
        assert str(raised.value) == "Failed to allocate memory for " + name
    assert type(Custom(SessionDate(2024, 1, 5), SessionDate(2024, 1, 8))) is Custom


@pytest.mark.parametrize("start, end, argument, got", [
    (SessionDateEx(2024, 1, 5), SessionDate(2024, 1, 8), "start_date", "velmora.exchange_profile.venuecal.SessionDateEx"),
    (date(2024, 1, 5), SessionDate(2024, 1, 8), "start_date", "datetime.date"),
    (None, SessionDate(2024, 1, 8), "start_date", "NoneType"),
    (SessionDate(2024, 1, 5), datetime(2024, 1, 8), "end_date", "datetime.datetime"),
])
def test_constructor_takes_session_dates_only(start, end, argument, got):
    with pytest.raises(TypeError) as raised:
        SessionDateRange(start, end)
    assert str(raised.value) == f"Argument '{argument}' has incorrect type (expected {SESSION_DATE}, got {got})"


def test_constructor_argument_counts():
    for call in (lambda: SessionDateRange(SessionDate(2024, 1, 5)),
                 lambda: SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 6), True),
                 lambda: SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 6), until=1)):
        with pytest.raises(TypeError):
            call()


def test_constructor_binds_unbound_session_dates():
    start = SessionDate(2024, 1, 5).replace(day=6)
    r = SessionDateRange(start, SessionDate(2024, 1, 8))
    assert r.to_list() == days_from(date(2024, 1, 6), 3)
    assert start.addr != "0x0"


def test_shell_holds_no_record():
    shell = SessionDateRange(None, None, no_alloc=True)
    assert (shell.start_date, shell.end_date, shell.dates) == (None, None, None)
    assert date(2024, 1, 5) not in shell
    assert repr(shell) == "<SessionDateRange>(no record)"
    with pytest.raises(ValueError) as raised:
        shell.index(date(2024, 1, 5))
    assert str(raised.value) == "2024-01-05 not found in <SessionDateRange>(no record)"
    for read in (lambda: shell.n_days, lambda: len(shell), lambda: shell.to_list()):
        with pytest.raises(ValueError, match="SessionDateRange object holds no record"):
            read()
    with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
        shell[0]
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        iter(shell)


# ---- sequence ----

def test_indexing_hands_out_the_stored_views(week):
    assert week[0] is week.dates[0] is week[-7]
    assert week[-1] is week.dates[6] and week[-1] == date(2024, 1, 11)
    assert week[True] is week[1]
    for key, error in [(7, IndexError), (-8, IndexError), (2**70, IndexError), (slice(0, 2), TypeError),
                       ("0", TypeError), (1.0, TypeError)]:
        with pytest.raises(error):
            week[key]


@pytest.mark.parametrize("item, position", [
    (date(2024, 1, 5), 0), (date(2024, 1, 11), 6), (datetime(2024, 1, 7, 15, 30), 2), (SessionDate(2024, 1, 9), 4),
    (date(2024, 1, 4), None), (date(2024, 1, 12), None), (date(1, 1, 1), None), (date(9999, 12, 31), None),
])
def test_membership_and_index(week, item, position):
    assert (item in week) == (position is not None)
    if position is not None:
        assert week.index(item) == week.index(item=item) == position
    else:
        with pytest.raises(ValueError) as raised:
            week.index(item)
        assert str(raised.value) == f"{item} not found in {week!r}"


def test_lookup_reads_the_session_dates_current_day(week):
    moved = SessionDate(2024, 1, 5).override(date(2024, 1, 20))  # its year, month and day now read 2024-01-20
    assert moved not in week
    assert SessionDate(2024, 1, 20).override(date(2024, 1, 6)) in week


@pytest.mark.parametrize("item, name", [(SessionDateEx(2024, 1, 5), "SessionDateEx"), ("2024-01-05", "str"),
                                        (None, "NoneType"), (738890, "int")])
def test_lookup_of_other_types_raises(week, item, name):
    with pytest.raises(TypeError) as raised:
        item in week
    assert str(raised.value) == "Unsupported type for membership test: " + name
    with pytest.raises(TypeError) as raised:
        week.index(item)
    assert str(raised.value) == "Unsupported type for index lookup: " + name


def test_text_form():
    r = SessionDateRange(SessionDate(2024, 1, 2), SessionDate(2027, 5, 19))
    assert repr(r) == str(r) == "<SessionDateRange>(n_days=1,234, start=2024-01-02, end=2027-05-19)"

    class Custom(SessionDateRange):
        pass

    single = Custom(SessionDate(2024, 1, 2), SessionDate(2024, 1, 2))
    assert repr(single) == "<Custom>(n_days=1, start=2024-01-02, end=2024-01-02)"


def test_identity_equality_and_hash():
    a = SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 8))
    b = SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 8))
    assert a == a and a != b and hash(a) != hash(b)


@pytest.mark.parametrize("refuse", [pickle.dumps, copy.copy, copy.deepcopy,
                                    lambda r: r.__setstate__(None), lambda r: r.__reduce__()])
def test_pickling_is_refused(week, refuse):
    with pytest.raises(TypeError) as raised:
        refuse(week)
    assert str(raised.value) == "no default __reduce__ due to non-trivial __cinit__"


# ---- lifetime ----

def test_views_outlive_the_range():
    r = SessionDate(2024, 1, 8) - SessionDate(2024, 1, 5)
    first, start, end, views, it = r[0], r.start_date, r.end_date, r.dates, iter(r)
    forked = r[1].fork()
    del r
    churn()
    assert [d.to_pydate() for d in (first, start, end, forked, next(it))] == \
        [date(2024, 1, 5), date(2024, 1, 5), date(2024, 1, 8), date(2024, 1, 6), date(2024, 1, 5)]
    assert [(d.year, d.month, d.day) for d in views] == [(2024, 1, d) for d in range(5, 9)]
    assert views[3].session_type is SessionType.NORMINAL
    assert (SessionDate(2024, 1, 8) - SessionDate(2024, 1, 5))[2].day == 7


def test_making_and_dropping_ranges_leaves_no_references():
    start, end = SessionDate(2024, 1, 5), SessionDate(2024, 3, 5)
    before = sys.getrefcount(start), sys.getrefcount(end)
    for _ in range(50):
        r = SessionDateRange(start, end)
        list(r)
        date(2024, 2, 1) in r
        del r
    assert (sys.getrefcount(start), sys.getrefcount(end)) == before


def test_a_range_that_views_a_borrowed_record_keeps_working(fresh_python):
    # c_from_header with owner 0 over a record the caller keeps: the range and
    # its views read it in place; the caller frees it after everything is gone.
    proc = fresh_python("""
        import ctypes, gc
        from velmora.exchange_profile.venuecal import SessionDateRange
        get = ctypes.pythonapi.PyCapsule_GetPointer
        get.restype, get.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
        table = get(SessionDateRange.__dict__["__vtable__"], b"struct SessionDateRangeVtable *")
        c_from_header = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_int)(
            ctypes.c_void_p.from_address(table).value)
        def record(*days):
            image = bytes([0xE8, 0x07, 1, days[0], 1, 0]) + bytes([0xE8, 0x07, 1, days[-1], 1, 0])
            image += bytes(4) + len(days).to_bytes(8, "little")
            for d in days:
                image += bytes([0xE8, 0x07, 1, d, 1, 0])
            return ctypes.create_string_buffer(image, len(image))
        kept = record(2, 3, 5)
        r = c_from_header(ctypes.addressof(kept), 0)
        print(r, [d.day for d in r], r.index(r[2]))
        view = r[1]
        r = None
        gc.collect()
        print(view.day)
        libc = ctypes.CDLL(None)
        libc.calloc.restype = ctypes.c_void_p
        owned = libc.calloc(1, 24 + 12)
        ctypes.memmove(owned, record(2, 32).raw, 36)
        try:
            c_from_header(owned, 1)
        except ValueError as e:
            print("ValueError", e)
        gc.collect()
        print("done")
    """)
    assert proc.stdout.splitlines() == [
        "<SessionDateRange>(n_days=3, start=2024-01-02, end=2024-01-05) [2, 3, 5] 2", "3",
        # A record it cannot wrap is freed once, by the failed call.
        "ValueError day is out of range for month", "done"]


# ---- with the core's cached trading calendar ----

def test_range_holds_only_trading_days_with_a_cache(fresh_python):
    proc = fresh_python(
        "from datetime import date\n"
        "from velmora.exchange_profile.venuecal import SessionDate, SessionDateRange\n"
        + USE_CN_CALENDAR +
        "r = SessionDateRange(SessionDate(2023, 12, 29), SessionDate(2024, 1, 10))\n"
        "print(r.n_days, *(d.isoformat() for d in r))\n"
        "print(date(2024, 1, 6) in r, date(2024, 1, 8) in r, r.index(date(2024, 1, 9)), date(2023, 12, 28) in r)\n"
        "print(*(d.session_type.name for d in r))\n"
        "try:\n"
        "    SessionDateRange(SessionDate(2024, 1, 6), SessionDate(2024, 1, 7))\n"
        "except MemoryError as e:\n"
        "    print(e)\n")
    lines = proc.stdout.splitlines()
    # 2024-01-01 is a holiday; weekends do not trade.
    assert lines[0].split() == ["8", "2023-12-29", "2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05",
                                "2024-01-08", "2024-01-09", "2024-01-10"]
    assert lines[1].split() == ["False", "True", "6", "False"]
    assert set(lines[2].split()) == {"NORMINAL"}
    assert lines[3] == "Failed to allocate memory for SessionDateRange"


def test_method_docstrings_are_signature_lines():
    assert SessionDateRange.to_list.__doc__ == "SessionDateRange.to_list(self) -> list"
    assert SessionDateRange.index.__doc__ == "SessionDateRange.index(self, item) -> int"
