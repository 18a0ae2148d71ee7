"""MarketDataMonitor, the abstract base class of market-data monitors.

feedhub imports this module at start-up, gives it the shared argument check
`_check_arg` and its own namespace `_feedhub_globals`, and publishes the
class as its own. The class is a plain abc.ABCMeta class (abstract members
need function objects that take attributes, which built-in functions do
not). Like feedhub's own functions, its methods look `uuid` up among
feedhub's globals at each call, so rebinding `feedhub.uuid` reaches them.
"""
import abc
from typing import Any

from velmora.base.quenlo.quenlo import MarketData

_MODULE = "velmora.engine.feedhub"

# Bound by feedhub at import, before any monitor is made.
_check_arg = None  # _check_arg(obj, cls, name, exact): the standard TypeError
_feedhub_globals = {}


def _feedhub_global(name):
    """A global of feedhub, looked up now (NameError when it has none)."""
    try:
        return _feedhub_globals[name]
    except KeyError:
        raise NameError(f"name {name!r} is not defined") from None


class MarketDataMonitor(metaclass=abc.ABCMeta):
    """Base class of market-data monitors: called with every record, it keeps a
    running result exposed as `value`. Subclasses implement __call__, clear and
    value; the manager feeds a monitor only while its `enabled` is true."""
    __module__ = _MODULE

    def __init__(self, name: str, monitor_id: Any = None):
        "MarketDataMonitor.__init__(self, str name: str, monitor_id: Any = None)"
        _check_arg(name, str, "name", True)
        self.name = name
        self.monitor_id = monitor_id if monitor_id else _feedhub_global("uuid").uuid4()
        self.enabled = True

    @abc.abstractmethod
    def __call__(self, market_data: MarketData, **kwargs):
        "MarketDataMonitor.__call__(self, MarketData market_data: MarketData, **kwargs)"
        _check_arg(market_data, MarketData, "market_data", False)

    @abc.abstractmethod
    def clear(self) -> None:
        "MarketDataMonitor.clear(self) -> None"

    @property
    @abc.abstractmethod
    def value(self) -> dict[str, float] | float:
        "MarketDataMonitor.value(self) -> dict[str, float] | float"
        return None

    @property
    def is_ready(self) -> bool:
        "MarketDataMonitor.is_ready(self) -> bool"
        return True


# The methods are feedhub's too, so they print and pickle by reference to it.
for _member in vars(MarketDataMonitor).values():
    _function = _member.fget if isinstance(_member, property) else _member
    if hasattr(_function, "__code__"):
        _function.__module__ = _MODULE
del _member, _function
