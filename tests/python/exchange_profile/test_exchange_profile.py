"""CallAuction, SessionBreak and ExchangeProfile as views of the core's
profile records: fields, refusal to be made or pickled from Python, the text
form, break ranges, activation and the listener that keeps PROFILE on the
active profile."""
import copy
import gc
import logging
import os
import pickle
import sys
import types
from datetime import time, timedelta, timezone

import pytest

from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import CallAuction, ExchangeProfile, SessionBreak, SessionTimeRange

from profile_core import (Table, active_id, cn_active, count_hooks, hm, listener_nodes, make_record,  # noqa: F401
                          restore_default, wrap)

PROFILE, PROFILE_DEFAULT, PROFILE_CN = venuecal.PROFILE, venuecal.PROFILE_DEFAULT, venuecal.PROFILE_CN
SWITCH = "Active ExchangeProfile switched: "
LISTENER_CONTEXT = "velmora.exchange_profile.venuecal.ExchangeProfile.c_listener_adapter"


@pytest.fixture
def switch_log(caplog):
    """The info lines logged by the profile listener."""
    caplog.set_level(logging.INFO, logger="velmora.exchange_profile")
    return lambda: [r.getMessage() for r in caplog.records if r.getMessage().startswith(SWITCH)]


@pytest.fixture
def on_switch(restore_default):
    """Registers actions that run inside the profile listener: a handler on the
    package's LOGGER calls each with every switch line logged. The handler goes
    before the default profile is restored."""
    logger = logging.getLogger("velmora.exchange_profile")
    actions = []

    class RunActions(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith(SWITCH):
                for action in actions:
                    action(record.getMessage())

    handler, level = RunActions(logging.INFO), logger.level
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    yield actions.append
    logger.removeHandler(handler)
    logger.setLevel(level)
    actions.clear()  # with the profiles they hold


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


# ---- made only from C, never pickled ----

class Foo(ExchangeProfile):
    pass


@pytest.mark.parametrize("cls", [ExchangeProfile, CallAuction, SessionBreak, Foo])
def test_classes_refuse_construction_from_python(cls):
    with pytest.raises(NotImplementedError) as info:
        cls()
    assert str(info.value) == f"{cls.__name__} should not be initialized from python interface."
    for args, kwargs in [((1,), {}), ((), {"profile_id": "X"})]:
        with pytest.raises(TypeError):
            cls(*args, **kwargs)


@pytest.mark.parametrize("obj", [PROFILE, PROFILE_CN, PROFILE_CN.open_call_auction, PROFILE_CN.session_breaks[0]],
                         ids=["PROFILE", "PROFILE_CN", "CallAuction", "SessionBreak"])
def test_pickling_is_refused(obj):
    for attempt in (lambda: pickle.dumps(obj), lambda: copy.copy(obj), lambda: copy.deepcopy(obj),
                    lambda: obj.__setstate__({})):
        with pytest.raises(TypeError) as info:
            attempt()
        assert str(info.value) == "self.header cannot be converted to a Python object for pickling"


def test_an_object_never_bound_reads_no_record():
    bare = Foo.__new__(Foo)
    assert repr(bare) == str(bare) == "<Foo>(None)"
    assert not bare.bound_instance and bare.session_breaks is None and bare.range_break == []
    for attempt in (lambda: bare.session_start_ts, lambda: bare.activate(), lambda: bare.deactivate(),
                    lambda: bare.resolve_session_phase(time(10)), lambda: bare.is_market_session(0.0),
                    lambda: CallAuction.__new__(CallAuction).uncross,
                    lambda: SessionBreak.__new__(SessionBreak).next_break):
        with pytest.raises(ValueError, match="holds no record"):
            attempt()


# ---- fields ----

def test_cn_profile_fields():
    p = PROFILE_CN
    assert (p.profile_id, repr(p), str(p)) == ("CN", "<ExchangeProfile>(CN)", "<ExchangeProfile>(CN)")
    assert (p.session_start, p.session_end) == (time(9, 30), time(15))
    assert (p.session_start_ts, p.session_end_ts, p.session_length_seconds, p.tz_offset_seconds) == \
        (34200.0, 54000.0, 14400.0, 28800.0)
    assert not p.bound_instance and not PROFILE_DEFAULT.bound_instance and PROFILE.bound_instance
    # The stored fields are snapshots: the same objects on every read.
    for name in ("profile_id", "session_start", "session_end", "open_call_auction", "close_call_auction",
                 "session_breaks", "time_zone"):
        assert getattr(p, name) is getattr(p, name)


def test_cn_call_auctions():
    open_auction, close_auction = PROFILE_CN.open_call_auction, PROFILE_CN.close_call_auction
    assert type(open_auction) is CallAuction
    assert (open_auction.auction_start, open_auction.uncross, open_auction.auction_end) == \
        (time(9, 15), time(9, 25), time(9, 25))
    assert isinstance(open_auction.active, SessionTimeRange)
    assert (open_auction.active.start_time, open_auction.active.end_time) == (time(9, 15), time(9, 20))
    assert (open_auction.no_cancel.start_time, open_auction.no_cancel.end_time) == (time(9, 20), time(9, 25))
    assert open_auction.frozen is None
    assert close_auction.active is None and close_auction.frozen is None
    assert (close_auction.auction_start, close_auction.no_cancel.end_time) == (time(14, 57), time(15))
    assert open_auction.uncross is not open_auction.uncross  # a new view on every read
    assert PROFILE_DEFAULT.open_call_auction is None and PROFILE_DEFAULT.close_call_auction is None


def test_session_breaks_follow_the_chain():
    (lunch,) = PROFILE_CN.session_breaks
    assert type(lunch) is SessionBreak
    assert (lunch.break_start, lunch.break_end) == (time(11, 30), time(13))
    assert (lunch.break_start_ts, lunch.break_end_ts, lunch.break_length_seconds) == (41400.0, 46800.0, 5400.0)
    assert lunch.next_break is None
    assert PROFILE_DEFAULT.session_breaks == ()

    two = wrap(make_record(breaks=((hm(10), hm(10, 15)), (hm(11, 30), hm(13)))))
    first, second = two.session_breaks
    assert first.next_break.break_start == second.break_start == time(11, 30)
    assert second.next_break is None


def test_views_outlive_the_profile_objects():
    record = make_record(profile_id=b"VIEWS")
    profile = wrap(record)
    start, lunch = profile.session_start, profile.session_breaks[0]
    del profile
    gc.collect()
    assert start == time(9, 30) and lunch.break_end == time(13)


# ---- time zone ----

@pytest.mark.parametrize("offset, name, expected", [
    (28800.9, b"Test/Zone", timezone(timedelta(hours=8), "Test/Zone")),
    (-12600.5, b"Test/Zone", timezone(-timedelta(hours=3, minutes=30), "Test/Zone")),
    (3600.0, None, timezone(timedelta(hours=1), "ZONELESS Specific TimeZone")),
])
def test_time_zone_of_a_foreign_offset(offset, name, expected):
    profile = wrap(make_record(profile_id=b"ZONELESS", tz_name=name, tz_offset=offset))
    zone = profile.time_zone
    assert zone == expected and zone.tzname(None) == expected.tzname(None)


def test_time_zone_is_made_by_the_modules_timezone_as_bound_at_the_call(monkeypatch):
    calls = []

    def fake_timezone(*args, **kwargs):
        calls.append((args, kwargs))
        return "the zone"

    monkeypatch.setattr(venuecal, "timezone", fake_timezone)
    profile = wrap(make_record(profile_id=b"ZONELESS", tz_name=None, tz_offset=-12600.5))
    assert profile.time_zone == "the zone"
    assert calls == [((), {"offset": -timedelta(hours=3, minutes=30), "name": "ZONELESS Specific TimeZone"})]
    monkeypatch.delattr(venuecal, "timezone")
    with pytest.raises(NameError, match=r"^name 'timezone' is not defined$"):
        wrap(make_record(tz_offset=3600.0))
    assert wrap(make_record(tz_offset=venuecal.local_utc_offset_seconds())).time_zone is None  # no zone asked for


def test_time_zone_is_none_at_the_machine_offset():
    local = venuecal.local_utc_offset_seconds()
    assert wrap(make_record(tz_offset=local)).time_zone is None
    assert wrap(make_record(tz_offset=local + 3600)).time_zone.utcoffset(None) == timedelta(seconds=local + 3600)


@pytest.mark.skipif(not os.path.exists("/usr/share/zoneinfo/Asia/Shanghai"), reason="no zone data")
def test_time_zones_on_a_machine_at_utc_plus_8(fresh_python):
    proc = fresh_python("""
from velmora.exchange_profile import venuecal
venuecal.PROFILE_CN.activate()
print(venuecal.PROFILE_CN.time_zone, venuecal.PROFILE.time_zone, venuecal.PROFILE_DEFAULT.time_zone)
print(venuecal.unix_to_datetime(0.0).isoformat(), venuecal.PROFILE_DEFAULT.timestamp_to_datetime(0.0).isoformat())
""", env={**os.environ, "TZ": "Asia/Shanghai"})
    assert proc.stdout.splitlines() == ["None None UTC", "1970-01-01T08:00:00 1970-01-01T08:00:00+00:00"]


@pytest.mark.parametrize("offset, error", [(86400.0, ValueError), (float("nan"), ValueError),
                                           (float("inf"), OverflowError)])
def test_a_zone_the_host_refuses_fails_the_factory(offset, error):
    with pytest.raises(error):
        wrap(make_record(tz_offset=offset))


def test_an_undecodable_profile_id_fails_the_factory():
    with pytest.raises(UnicodeDecodeError):
        wrap(make_record(profile_id=b"\xff\xfe"))


# ---- break ranges ----

CN_RANGES = [{"bounds": [11.5, 13.0], "pattern": "hour"}, {"bounds": [0, 9.5], "pattern": "hour"},
             {"bounds": [15.0, 24], "pattern": "hour"}]


@pytest.mark.parametrize("record, expected", [
    (dict(), CN_RANGES),
    (dict(breaks=()), []),
    (dict(session=(0, hm(15)), breaks=((hm(11, 45), hm(13)),)),
     [{"bounds": [11.75, 13.0], "pattern": "hour"}, {"bounds": [15.0, 24], "pattern": "hour"}]),
    (dict(session=(0, hm(15)), start_nanosecond=1, breaks=((hm(11, 45), hm(13)),)),
     [{"bounds": [11.75, 13.0], "pattern": "hour"}, {"bounds": [0, 0.0], "pattern": "hour"},
      {"bounds": [15.0, 24], "pattern": "hour"}]),
])
def test_range_break(record, expected):
    ranges = wrap(make_record(**record)).range_break
    assert ranges == expected
    assert [[type(b) for b in r["bounds"]] for r in ranges] == [[type(b) for b in r["bounds"]] for r in expected]


def test_range_break_of_the_built_in_profiles():
    assert PROFILE_CN.range_break == CN_RANGES
    assert PROFILE_DEFAULT.range_break == []


# ---- activation and the PROFILE listener ----

def test_activation_rebinds_profile_and_logs_once(restore_default, switch_log):
    before = PROFILE.session_start
    PROFILE_CN.activate()
    assert venuecal.PROFILE is PROFILE and active_id() == "CN"
    assert PROFILE.profile_id == "CN" and PROFILE.session_start == time(9, 30)
    assert PROFILE.tz_offset_seconds == 28800.0 and PROFILE.range_break == PROFILE_CN.range_break
    assert before == time(0)  # a view taken earlier keeps viewing the previous profile
    assert switch_log() == [SWITCH + "DEFAULT -> CN"]
    PROFILE_CN.activate()  # already active: nothing runs
    assert switch_log() == [SWITCH + "DEFAULT -> CN"]
    PROFILE.deactivate()
    assert PROFILE.profile_id == "DEFAULT" and switch_log()[-1] == SWITCH + "CN -> DEFAULT"


@pytest.mark.parametrize("target", ["PROFILE", "PROFILE_DEFAULT", "PROFILE_CN"])
def test_deactivate_changes_nothing_unless_the_profile_is_active(restore_default, switch_log, target):
    getattr(venuecal, target).deactivate()  # the default profile is active
    assert active_id() == "DEFAULT" and switch_log() == []


def test_deactivate_of_the_active_profile_returns_to_the_default(cn_active, switch_log):
    PROFILE_DEFAULT.deactivate()
    assert active_id() == "CN"
    PROFILE_CN.deactivate()
    assert active_id() == "DEFAULT" and PROFILE.profile_id == "DEFAULT"
    assert switch_log() == [SWITCH + "CN -> DEFAULT"]


@pytest.mark.parametrize("logger, error", [
    (types.SimpleNamespace(info=lambda text: 1 // 0), ZeroDivisionError),
    (None, NameError),  # no LOGGER in the module's namespace
])
def test_listener_errors_never_reach_the_activating_caller(restore_default, monkeypatch, unraisable, capfd,
                                                           logger, error):
    if logger is None:
        monkeypatch.delattr(venuecal, "LOGGER")
    else:
        monkeypatch.setattr(venuecal, "LOGGER", logger)
    PROFILE_CN.activate()  # raises nothing
    assert active_id() == "CN" and PROFILE.profile_id == "CN"  # rebound before the log failed
    (report,) = unraisable
    assert report.object == LISTENER_CONTEXT and report.exc_type is error
    # Printed before it was reported (with its traceback where Python code raised it).
    assert f"{error.__name__}: {report.exc_value}" in capfd.readouterr().err


def test_a_failed_rebind_leaves_profile_half_rebound(restore_default, unraisable):
    record = make_record(profile_id=b"BROKEN")
    broken = wrap(record)
    record.tz_offset_seconds = 90000.0  # timezone() refuses it: the last bind step fails
    zone_before = PROFILE.time_zone
    broken.activate()
    (report,) = unraisable
    assert report.object == LISTENER_CONTEXT and report.exc_type is ValueError
    assert active_id() == "BROKEN"
    assert PROFILE.profile_id == "BROKEN" and PROFILE.session_start_ts == hm(9, 30)
    assert PROFILE.time_zone is zone_before  # the step that failed kept the old value


def test_a_second_bound_instance_follows_activations_until_destroyed(restore_default, switch_log):
    assert [user for _, user in listener_nodes()] == [id(PROFILE)]
    second = Table.c_new_bound_instance()
    assert second.bound_instance and second is not PROFILE and second.profile_id == active_id()
    nodes = listener_nodes()
    assert [user for _, user in nodes] == [id(PROFILE), id(second)]  # appended at the tail
    assert all(node_id for node_id, _ in nodes)
    PROFILE_CN.activate()
    assert PROFILE.profile_id == second.profile_id == "CN"
    assert switch_log() == [SWITCH + "DEFAULT -> CN"] * 2  # one line per listener, in list order
    del second
    gc.collect()
    assert [user for _, user in listener_nodes()] == [id(PROFILE)]  # only its own node went
    PROFILE_DEFAULT.activate()
    assert PROFILE.profile_id == "DEFAULT" and len(switch_log()) == 3


# ---- listeners that release profiles or activate from inside the walk ----

@pytest.mark.parametrize("drop_at_call, victim, calls, survivor", [
    (2, "second", 3, "third"),  # its own listener is running
    (3, "third", 3, "second"),  # its own listener, the last of the list
    (1, "second", 2, "third"),  # not reached yet: its listener is never called
    (3, "second", 3, "third"),  # already called
], ids=["own", "own-last", "later", "earlier"])
def test_a_listener_may_release_a_bound_profile(on_switch, drop_at_call, victim, calls, survivor):
    held = {"second": Table.c_new_bound_instance(), "third": Table.c_new_bound_instance()}
    victim_id, kept = id(held[victim]), held[survivor]
    seen = []

    def release_victim(message):
        seen.append(message)
        if len(seen) == drop_at_call:
            del held[victim]  # the last reference: the object and its node go

    on_switch(release_victim)
    PROFILE_CN.activate()
    assert seen == [SWITCH + "DEFAULT -> CN"] * calls
    assert active_id() == "CN" and PROFILE.profile_id == kept.profile_id == "CN"
    assert [user for _, user in listener_nodes()] == [id(PROFILE), id(kept)]
    assert victim_id not in [user for _, user in listener_nodes()]
    PROFILE_DEFAULT.activate()  # the list still works after the walk that changed it
    assert PROFILE.profile_id == kept.profile_id == "DEFAULT"


NESTED = "cannot activate a profile while a profile activation is in progress"


@pytest.mark.parametrize("nested, refused", [
    (lambda outgoing, other: other.activate(), True),
    (lambda outgoing, other: outgoing.activate(), True),  # still the active profile while the walk runs
    (lambda outgoing, other: outgoing.deactivate(), True),  # would activate the default profile
    (lambda outgoing, other: PROFILE.activate(), True),
    (lambda outgoing, other: PROFILE_DEFAULT.deactivate(), False),  # switches nothing
], ids=["another", "outgoing", "deactivate-outgoing", "PROFILE", "deactivate-inactive"])
def test_an_activation_from_inside_a_listener_is_refused(on_switch, unraisable, nested, refused):
    outgoing_record, other_record = make_record(profile_id=b"OUTGOING"), make_record(profile_id=b"OTHER")
    outgoing_hooks, other_hooks = count_hooks(outgoing_record), count_hooks(other_record)
    outgoing, other = wrap(outgoing_record), wrap(other_record)
    outgoing.activate()
    errors = []

    def activate_nested(message):
        try:
            nested(outgoing, other)
        except RuntimeError as error:
            errors.append(str(error))
            raise  # on to the listener, which reports it; the outer activation goes on

    on_switch(activate_nested)
    PROFILE_CN.activate()
    assert errors == ([NESTED] if refused else [])
    assert [(report.object, report.exc_type) for report in unraisable] == \
        ([(LISTENER_CONTEXT, RuntimeError)] if refused else [])
    assert active_id() == "CN" and PROFILE.profile_id == "CN"
    assert outgoing_hooks == {"activate": 1, "deactivate": 1}
    assert other_hooks == {"activate": 0, "deactivate": 0}
