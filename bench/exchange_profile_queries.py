"""ExchangeProfile's calendar queries against plain Python over the same
calendar, in one run.

The CN profile is activated (its trading calendar becomes the core's cache).
The baseline answers the same questions the usual way in Python: the
calendar as a sorted list of dates searched with bisect, the session as a
list of phase boundaries. Each line prints ours / baseline (below 1: ours is
faster). Goal: each at most 0.3x.

    PYTHONPATH=/tmp/NAME-site python3 bench/exchange_profile_queries.py
    (add -O to time the methods without their precondition checks)
"""
import bisect
import random
import sys
from datetime import date, datetime

from timing import best_time
from velmora.exchange_profile import venuecal

N = 20_000
REPEATS = 7
GOAL = 0.3


def best_per_call(loop, argument):
    return best_time(lambda: loop(argument), REPEATS) / N


def compare(label, ours, baseline):
    ratio = ours / baseline
    verdict = "met" if ratio <= GOAL else "MISSED"
    print("%-24s %8.1f ns  vs %8.1f ns  ratio %5.2fx  (goal <= %.1fx: %s)"
          % (label, ours * 1e9, baseline * 1e9, ratio, GOAL, verdict))


class PlainCalendar:
    """The same answers in plain Python: bisect over the list of trading days,
    the CN session as phase boundaries in seconds of the day."""

    def __init__(self, days, session_start, session_end, break_start, break_end, close_auction, session_length):
        self.days = days
        self.session_start, self.session_end = session_start, session_end
        self.break_start, self.break_end = break_start, break_end
        self.close_auction = close_auction
        self.session_length = session_length

    def locate(self, day):
        """Index of the last trading day not after `day`, clamped to the calendar."""
        return min(max(bisect.bisect_right(self.days, day) - 1, 0), len(self.days) - 1)

    def is_trading_day(self, day):
        i = bisect.bisect_left(self.days, day)
        return i < len(self.days) and self.days[i] == day

    def in_continuous(self, seconds):
        return (self.session_start <= seconds < self.break_start) or (self.break_end <= seconds < self.close_auction)

    def is_market_session(self, moment):
        if not self.is_trading_day(moment.date()):
            return False
        return self.in_continuous(moment.hour * 3600 + moment.minute * 60 + moment.second + moment.microsecond / 1e6)

    def trading_days_between(self, start, end):
        return self.locate(end) - self.locate(start)

    def elapsed(self, s):
        if s <= self.session_start:
            return s - self.session_start
        if s >= self.session_end:
            return self.session_length + (s - self.session_end)
        if s > self.break_end:
            return s - (self.break_end - self.break_start) - self.session_start
        if s > self.break_start:
            return self.break_start - self.session_start
        return s - self.session_start

    def trading_time_between(self, start, end):
        days = 0 if start.date() == end.date() else self.locate(end.date()) - self.locate(start.date())
        seconds = [m.hour * 3600 + m.minute * 60 + m.second + m.microsecond / 1e6 for m in (start, end)]
        return days * self.session_length + self.elapsed(seconds[1]) - self.elapsed(seconds[0])


def main():
    cn = venuecal.PROFILE_CN
    cn.activate()
    cache = cn.trade_calendar_cache
    lunch = cn.session_breaks[0]
    plain = PlainCalendar([date(d.year, d.month, d.day) for d in cache], cn.session_start_ts, cn.session_end_ts,
                          lunch.break_start_ts, lunch.break_end_ts, cn.close_call_auction.auction_start.ts,
                          cn.session_length_seconds)
    rng = random.Random(7)
    first, span = cache[0].toordinal(), cache[len(cache) - 1].toordinal() - cache[0].toordinal()
    in_session = [(9, 31), (10, 15), (11, 0), (13, 5), (14, 0), (14, 50)]

    def moment():
        day = date.fromordinal(first + rng.randrange(span))
        hour, minute = rng.choice(in_session)
        return datetime(day.year, day.month, day.day, hour, minute, rng.randrange(60))

    moments = [moment() for _ in range(N)]
    pairs = [(a, b) if a <= b else (b, a) for a, b in zip(moments, moments[1:] + moments[:1])]
    day_pairs = [(a.date(), b.date()) for a, b in pairs]

    # Same answers first, then timings.
    for (a, b), (da, db) in zip(pairs[:2000], day_pairs[:2000]):
        assert cn.is_market_session(a) == plain.is_market_session(a)
        assert cn.trading_days_between(da, db) == plain.trading_days_between(da, db)
        assert cn.trading_time_between(a, b) == plain.trading_time_between(a, b)

    def each(function):
        def loop(values):
            for value in values:
                function(value)
        return loop

    def each_pair(function):
        def loop(values):
            for a, b in values:
                function(a, b)
        return loop

    print("CN calendar of %d days; %s" % (len(cache), "checks off (-O)" if sys.flags.optimize else "checks on"))
    compare("is_market_session", best_per_call(each(cn.is_market_session), moments),
            best_per_call(each(plain.is_market_session), moments))
    compare("trading_days_between", best_per_call(each_pair(cn.trading_days_between), day_pairs),
            best_per_call(each_pair(plain.trading_days_between), day_pairs))
    compare("trading_time_between", best_per_call(each_pair(cn.trading_time_between), pairs),
            best_per_call(each_pair(plain.trading_time_between), pairs))
    venuecal.PROFILE_DEFAULT.activate()


if __name__ == "__main__":
    main()
