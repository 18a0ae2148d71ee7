"""MarketDataMonitor: the abstract base of user monitors."""
import abc
import uuid

import pytest

from feedhub_helpers import Recorder, tick
from velmora.engine import feedhub

MarketDataMonitor = feedhub.MarketDataMonitor


def concrete(**members):
    """A subclass of MarketDataMonitor defining the given members."""
    return type("Sub", (MarketDataMonitor,), members)


FULL = dict(__call__=lambda self, md, **kw: None, clear=lambda self: None, value=property(lambda self: 1.0))


class TestAbstractMembers:
    def test_is_an_abc_with_three_abstract_members(self):
        assert type(MarketDataMonitor) is abc.ABCMeta
        assert MarketDataMonitor.__abstractmethods__ == frozenset({"__call__", "clear", "value"})
        assert MarketDataMonitor.__module__ == "velmora.engine.feedhub"
        assert MarketDataMonitor.__qualname__ == "MarketDataMonitor"
        assert MarketDataMonitor.__init__.__qualname__ == "MarketDataMonitor.__init__"
        assert {MarketDataMonitor.__init__.__module__, MarketDataMonitor.value.fget.__module__} == {
            "velmora.engine.feedhub"}

    @pytest.mark.parametrize("missing", ["__call__", "clear", "value"])
    def test_a_subclass_missing_a_member_cannot_be_made(self, missing):
        members = {k: v for k, v in FULL.items() if k != missing}
        with pytest.raises(TypeError, match="abstract"):
            concrete(**members)("m")
        with pytest.raises(TypeError, match="abstract"):
            MarketDataMonitor("m")

    def test_base_members_behave_as_documented_through_super(self):
        class Sub(MarketDataMonitor):
            def __call__(self, market_data, **kwargs):
                return super().__call__(market_data, **kwargs)

            def clear(self):
                return super().clear()

            @property
            def value(self):
                return MarketDataMonitor.value.fget(self)

        m = Sub("m")
        assert m(tick(), extra=1) is None
        assert m.clear() is None
        assert m.value is None
        assert m.is_ready is True

    @pytest.mark.parametrize("bad, got", [(None, "NoneType"), (5, "int"), ("text", "str")])
    def test_base_call_refuses_anything_but_a_record(self, bad, got):
        Sub = concrete(**{**FULL, "__call__": lambda self, md: MarketDataMonitor.__call__(self, md)})
        with pytest.raises(TypeError) as err:
            Sub("m")(bad)
        assert str(err.value) == ("Argument 'market_data' has incorrect type (expected "
                                  f"velmora.base.quenlo.quenlo.MarketData, got {got})")

    def test_annotations(self):
        assert MarketDataMonitor.value.fget.__annotations__ == {"return": dict[str, float] | float}
        assert MarketDataMonitor.is_ready.fget.__annotations__ == {"return": bool}
        assert MarketDataMonitor.clear.__annotations__ == {"return": None}
        assert MarketDataMonitor.__init__.__annotations__ == {"name": str, "monitor_id": feedhub.Any}


class TestInit:
    def test_sets_name_id_and_enabled(self):
        m = Recorder("alpha", monitor_id=("desk", 7))
        assert (m.name, m.monitor_id, m.enabled) == ("alpha", ("desk", 7), True)

    @pytest.mark.parametrize("falsy", [None, 0, "", (), 0.0])
    def test_a_falsy_id_gets_a_fresh_uuid(self, falsy):
        first, second = Recorder("a", monitor_id=falsy), Recorder("a", monitor_id=falsy)
        assert isinstance(first.monitor_id, uuid.UUID) and first.monitor_id.version == 4
        assert first.monitor_id != second.monitor_id

    def test_uuid_is_looked_up_in_the_module_at_each_call(self, monkeypatch):
        class FakeUuid:
            @staticmethod
            def uuid4():
                return "fixed-id"

        monkeypatch.setattr(feedhub, "uuid", FakeUuid)
        assert Recorder("a").monitor_id == "fixed-id"
        monkeypatch.delattr(feedhub, "uuid")
        with pytest.raises(NameError, match="^name 'uuid' is not defined$"):
            Recorder("a")
        assert Recorder("a", monitor_id=1).monitor_id == 1  # a truthy id needs no uuid

    @pytest.mark.parametrize("name, got", [(None, "NoneType"), (5, "int"), (b"x", "bytes")])
    def test_name_must_be_exactly_str(self, name, got):
        with pytest.raises(TypeError) as err:
            Recorder(name)
        assert str(err.value) == f"Argument 'name' has incorrect type (expected str, got {got})"

    def test_a_str_subclass_name_is_refused(self):
        class Name(str):
            pass

        with pytest.raises(TypeError, match=r"expected str, got Name"):
            Recorder(Name("x"))

    def test_an_assignment_error_stops_the_remaining_steps(self):
        class Strict(Recorder):
            @property
            def monitor_id(self):
                return "ro"

        with pytest.raises(AttributeError):
            Strict("s")
        half = Strict.__new__(Strict)
        with pytest.raises(AttributeError):
            MarketDataMonitor.__init__(half, "s")
        assert half.name == "s" and not hasattr(half, "enabled")
