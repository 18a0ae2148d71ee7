"""Who keeps a calendar record alive: an object that owns its record and
every view of it (stored views, forks, dates of a range) share it, so views
outlive their parent, and parents and views never form reference cycles."""
import gc
from datetime import timedelta

import pytest

from velmora.exchange_profile.venuecal import (SessionDate, SessionDateEx, SessionDateRange, SessionDateTime,
                                               SessionTime, SessionTimeRange)


def churn():
    """Allocates and frees enough small blocks to reuse freed records."""
    for _ in range(3):
        junk = [bytearray(48) for _ in range(20000)] + [bytearray(16) for _ in range(20000)]
        del junk


# (make a parent, take views of its record, read a view)
PARENTS_AND_VIEWS = [
    pytest.param(lambda: SessionTimeRange(SessionTime(9), SessionTime(10, 30)),
                 lambda r: [r.start_time, r.end_time], lambda v: (v.hour, v.minute), id="time range"),
    pytest.param(lambda: SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 9)),
                 lambda r: [r.start_date, r[2], r.dates[-1], r[1].fork()], lambda v: v.to_ordinal(),
                 id="date range"),
    pytest.param(lambda: SessionDateTime.from_unix(1704187800.5),
                 lambda s: [s.time, s.date, s.fork(), s.fork().fork().time, s.date.fork()],
                 lambda v: repr(v), id="date-time"),
    pytest.param(lambda: SessionDate(2024, 1, 5), lambda d: [d.fork(), d.fork().fork(), d - timedelta(hours=1)],
                 lambda v: (v.to_ordinal(), v.session_type), id="date"),
    pytest.param(lambda: SessionDateEx(2024, 1, 5), lambda d: [d.fork(), d.fork().fork(), d + timedelta(hours=1)],
                 lambda v: (v.to_ordinal(), v.session_type), id="date ex"),
]


@pytest.mark.parametrize("make, take, read", PARENTS_AND_VIEWS)
def test_views_outlive_their_parent_without_reference_cycles(make, take, read):
    expected = [read(view) for view in take(make())]
    gc.collect()
    gc.disable()
    try:
        for _ in range(20):
            views = take(make())  # the parent goes here, by reference counting alone
            churn()
            assert [read(view) for view in views] == expected
            del views
        assert gc.collect() == 0  # nothing was left for the collector
    finally:
        gc.enable()


@pytest.mark.parametrize("make, take, read", PARENTS_AND_VIEWS)
def test_views_survive_the_collection_of_a_parent_in_a_cycle(make, take, read):
    class Holder:
        pass

    holder = Holder()
    holder.parent = make()
    holder.self = holder  # only the collector frees the parent
    views = take(holder.parent)
    expected = [read(view) for view in views]
    del holder
    gc.collect()
    churn()
    assert [read(view) for view in views] == expected


def test_a_collected_session_date_lets_its_views_keep_the_record():
    class Cyclic(SessionDate):
        pass

    owner = Cyclic(2024, 1, 5)
    owner.me = owner  # cleared by the collector, which lets go of its record
    views = [owner.fork(), owner.fork().fork()]
    del owner
    gc.collect()
    churn()
    assert [(v.year, v.month, v.day, v.to_ordinal()) for v in views] == [(2024, 1, 5, 738890)] * 2


@pytest.mark.parametrize("obj, tracked", [
    (SessionTime(9), False),
    (SessionDateEx(2024, 1, 5), False),
    (SessionTimeRange(SessionTime(9), SessionTime(10)), True),
    (SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 6)), True),
    (SessionDateTime.from_unix(0.0), True),
])
def test_only_classes_holding_other_objects_take_part_in_collection(obj, tracked):
    assert gc.is_tracked(obj) is tracked

