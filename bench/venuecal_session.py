"""Session value classes against the standard library, in one run.

Each line times one of our operations and the nearest datetime operation
over the same inputs, and prints the ratio ours / baseline (below 1: ours is
faster). Targets: SessionDateTime.update within a day at most 0.25x of
datetime.fromtimestamp with a fixed-offset zone; SessionDateTime.from_unix
at most 1.0x.

    PYTHONPATH=/tmp/NAME-site python3 bench/venuecal_session.py
"""
from datetime import date, datetime, timedelta, timezone

from timing import best_time
from velmora.exchange_profile import venuecal

N = 100_000
REPEATS = 7
ZONE = timezone(timedelta(hours=8))
START = 1704187800.0  # 2024-01-02 09:30 UTC


def best_per_call(loop, argument):
    """Seconds per call of the fastest of REPEATS runs of loop(argument)."""
    return best_time(lambda: loop(argument), REPEATS) / N


def compare(label, ours, baseline, goal=None):
    ratio = ours / baseline
    verdict = "" if goal is None else ("  (goal <= %.2fx: %s)" % (goal, "met" if ratio <= goal else "MISSED"))
    print("%-46s %8.1f ns  vs %8.1f ns  ratio %5.2fx%s" % (label, ours * 1e9, baseline * 1e9, ratio, verdict))


def call_each(function):
    def loop(values):
        for value in values:
            function(value)
    return loop


def main():
    within_day = [START + i * 0.001 for i in range(N)]  # 100 s of one day
    across_days = [START + i * 86400.5 for i in range(N)]  # a new day every call

    from_timestamp = datetime.fromtimestamp

    def stdlib_from_timestamp(values):
        for value in values:
            from_timestamp(value, ZONE)

    baseline_day = best_per_call(stdlib_from_timestamp, within_day)
    baseline_days = best_per_call(stdlib_from_timestamp, across_days)

    moving = venuecal.SessionDateTime.from_unix(START)
    compare("SessionDateTime.update, within one day", best_per_call(call_each(moving.update), within_day),
            baseline_day, goal=0.25)
    compare("SessionDateTime.update, across days", best_per_call(call_each(moving.update), across_days),
            baseline_days)
    compare("SessionDateTime.from_unix", best_per_call(call_each(venuecal.SessionDateTime.from_unix), within_day),
            baseline_day, goal=1.0)

    session_date = getattr(venuecal, "SessionDate", None)
    if session_date is None:
        print("SessionDate not built: date benchmarks skipped")
        return
    compare("SessionDate.from_unix vs datetime.fromtimestamp",
            best_per_call(call_each(session_date.from_unix), across_days), baseline_days)
    compare("SessionDate.from_unix vs date.fromtimestamp",
            best_per_call(call_each(session_date.from_unix), across_days),
            best_per_call(call_each(date.fromtimestamp), across_days))

    days = [timedelta(days=i % 400 + 2) for i in range(N)]
    ours, plain = session_date(2024, 1, 5), date(2024, 1, 5)

    def subtract_from(day):
        def loop(deltas):
            for delta in deltas:
                day - delta
        return loop

    def add_to(day):
        def loop(deltas):
            for delta in deltas:
                day + delta
        return loop

    compare("SessionDate - timedelta", best_per_call(subtract_from(ours), days),
            best_per_call(subtract_from(plain), days))
    compare("SessionDate + timedelta (date base)", best_per_call(add_to(ours), days),
            best_per_call(add_to(plain), days))
    counts = [i % 400 + 2 for i in range(N)]

    def add_days(values):
        step = ours.add_days
        for value in values:
            step(value)

    compare("SessionDate.add_days vs date + timedelta", best_per_call(add_days, counts),
            best_per_call(add_to(plain), days))


if __name__ == "__main__":
    main()
