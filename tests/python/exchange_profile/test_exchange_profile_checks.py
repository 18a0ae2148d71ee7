"""The precondition checks of the query methods: they run while assertions
are enabled (the interpreter's __debug__ at import) and are skipped under
-O, where the methods go on as if they had passed."""
import sys
from datetime import date, datetime, time, timedelta, timezone

import pytest

from profile_core import cn_active, restore_default  # noqa: F401

CN = timezone(timedelta(hours=8))
NOON = datetime(2024, 1, 2, 12, tzinfo=CN).timestamp()  # in the lunch break
TEN = datetime(2024, 1, 2, 10, tzinfo=CN).timestamp()

pytestmark = pytest.mark.skipif(sys.flags.optimize > 0, reason="assertions disabled in this interpreter")


@pytest.mark.parametrize("call, text", [
    (lambda p: p.trading_days_before(date(2024, 1, 5), 0), "days must be positive"),
    (lambda p: p.trading_days_after(date(2024, 1, 5), -3), "days must be positive"),
    (lambda p: p.trading_days_between(date(2024, 1, 5), date(2024, 1, 1)),
     "The end_date=datetime.date(2024, 1, 1) must not prior to the start_date=datetime.date(2024, 1, 5)"),
    (lambda p: p.time_to_seconds(time(12)), "12:00:00 not in continuous trading session"),
    (lambda p: p.time_to_seconds(time(9, 29, 59, 5), False), "09:29:59.000005 not in continuous trading session"),
    (lambda p: p.timestamp_to_seconds(NOON), f"{NOON!r} not in continuous trading session"),
    (lambda p: p.trading_time_between(NOON, TEN + 86400), f"{NOON} not in trading session"),
    (lambda p: p.trading_time_between(datetime(2024, 1, 2, 10), datetime(2024, 1, 3, 12, 30)),
     "2024-01-03 12:30:00 not in trading session"),
    (lambda p: p.trading_time_between(TEN + 60, TEN),
     f"The end_time={TEN!r} must not prior to the start_time={TEN + 60!r}"),
    (lambda p: p.trading_time_between(datetime(2024, 1, 3, 10), datetime(2024, 1, 2, 10)),
     "The end_time=datetime.datetime(2024, 1, 2, 10, 0) must not prior to the start_time="
     "datetime.datetime(2024, 1, 3, 10, 0)"),
])
def test_failed_checks_raise_assertion_error(cn_active, call, text):
    with pytest.raises(AssertionError) as info:
        call(cn_active)
    assert str(info.value) == text


def test_passing_checks_give_the_results(cn_active):
    assert cn_active.time_to_seconds(time(10), break_adjusted=False) == 36000.0
    assert cn_active.time_to_seconds(time(10)) == 1800.0
    assert cn_active.trading_days_between(date(2024, 1, 5), date(2024, 1, 5)) == 0
    # Numbers compare with numbers, datetimes with datetimes; a mixed pair cannot be ordered.
    with pytest.raises(TypeError):
        cn_active.trading_time_between(datetime(2024, 1, 2, 10, tzinfo=CN), TEN + 60)


def test_checks_are_skipped_under_O(fresh_python):
    proc = fresh_python(f"""
import subprocess, sys
code = '''
from datetime import date, datetime, time
from velmora.exchange_profile import venuecal
p = venuecal.PROFILE_CN
p.activate()
def attempt(call):
    try:
        return repr(call())
    except Exception as error:
        return type(error).__name__ + ": " + str(error)
print(attempt(lambda: p.trading_days_before(date(2024, 1, 5), 0)))
print(attempt(lambda: p.trading_days_before(date(2024, 1, 5), -1)))
print(attempt(lambda: p.trading_days_between(date(2024, 1, 5), date(2024, 1, 1))))
print(attempt(lambda: p.time_to_seconds(time(12))))
print(attempt(lambda: p.timestamp_to_seconds({NOON!r})))
print(attempt(lambda: p.trading_time_between(datetime(2024, 1, 3, 10), datetime(2024, 1, 2, 12))))
print(attempt(lambda: p.trading_time_between({TEN + 60!r}, {TEN!r})))
print(attempt(lambda: p.trading_time_between("10:00", datetime(2024, 1, 2, 12))))
'''
proc = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True)
sys.stdout.write(proc.stdout + proc.stderr)
""")
    assert proc.stdout.splitlines() == [
        "RuntimeError: c_ex_profile_trading_days_before failed with err code: -1",
        "datetime.date(2015, 1, 5)",  # -1 read as an unsigned count: clamped to the first cached day
        "-4",  # 2024-01-02 to 01-05 are trading days
        "7200.0",
        "7200.0",
        "-9000.0",  # one trading day back, then 10:00 to 12:00 (the break counts from 11:30)
        "-60.0",
        "TypeError: Argument 'start_time' has incorrect type (expected datetime.datetime, got str)",
    ]
