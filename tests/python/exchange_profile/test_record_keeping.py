"""Who keeps a calendar record alive: an object that owns its record and
every view of it (stored views, forks, dates of a range) share it, so views
outlive their parent, and parents and views never form reference cycles."""
import gc
from datetime import timedelta

import pytest

from velmora.exchange_profile.venuecal import (SessionDate, SessionDateEx, SessionDateRange, SessionDateTime,
                                               SessionTime, SessionTimeRange)


def churn():
    """Makes and frees records of every kind the table takes views of, with
    values of their own: a view whose record was freed reads one of these."""
    made = []
    for i in range(8):
        made += [SessionTimeRange(SessionTime(11), SessionTime(12, 45)),
                 SessionDateRange(SessionDate(2023, 6, 12), SessionDate(2023, 6, 20)),
                 SessionDateTime.from_unix(1686552300.25 + i), SessionDate(2023, 6, 12 + i),
                 SessionDateEx(2023, 6, 12 + i)]
    del made


# (make a parent, take one view of its record, read the view); each view is
# taken alone, so that another view's keeper cannot keep the record for it.
PARENTS_AND_VIEWS = [
    pytest.param(make, take, read, id=f"{kind}: {name}")
    for kind, make, read, views in [
        ("time range", lambda: SessionTimeRange(SessionTime(9), SessionTime(10, 30)), lambda v: (v.hour, v.minute),
         [("start_time", lambda r: r.start_time), ("end_time", lambda r: r.end_time)]),
        ("date range", lambda: SessionDateRange(SessionDate(2024, 1, 5), SessionDate(2024, 1, 9)),
         lambda v: v.to_ordinal(),
         [("start_date", lambda r: r.start_date), ("end_date", lambda r: r.end_date), ("item", lambda r: r[2]),
          ("dates", lambda r: r.dates[-1]), ("item fork", lambda r: r[1].fork())]),
        ("date-time", lambda: SessionDateTime.from_unix(1704187800.5), lambda v: repr(v),
         [("time", lambda s: s.time), ("date", lambda s: s.date), ("fork", lambda s: s.fork()),
          ("fork of fork time", lambda s: s.fork().fork().time), ("date fork", lambda s: s.date.fork())]),
        ("date", lambda: SessionDate(2024, 1, 5), lambda v: (v.to_ordinal(), v.session_type),
         [("fork", lambda d: d.fork()), ("fork of fork", lambda d: d.fork().fork()),
          ("minus", lambda d: d - timedelta(hours=1))]),
        ("date ex", lambda: SessionDateEx(2024, 1, 5), lambda v: (v.to_ordinal(), v.session_type),
         [("fork", lambda d: d.fork()), ("fork of fork", lambda d: d.fork().fork()),
          ("plus", lambda d: d + timedelta(hours=1))]),
    ]
    for name, take in views
]


@pytest.mark.parametrize("make, take, read", PARENTS_AND_VIEWS)
def test_views_outlive_their_parent_without_reference_cycles(make, take, read):
    expected = read(take(make()))
    gc.collect()
    gc.disable()
    try:
        for _ in range(20):
            view = take(make())  # the parent goes here, by reference counting alone
            churn()
            assert read(view) == expected
            del view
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
    view = take(holder.parent)
    expected = read(view)
    del holder
    gc.collect()
    churn()
    assert read(view) == expected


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

