"""The enumerations of the record module brivet.

brivet imports this module at start-up, gives it the side-table readers
`_side_name` and `_side_sign` (so that names and signs have one source, the
shared side table) and publishes the four classes as its own attributes.
"""
import enum
from collections.abc import Callable

_MODULE = "velmora.base.quenlo.brivet"

# Bound by brivet at import, before any member is used.
_side_name: Callable[[int], str] = None  # type: ignore[assignment]
_side_sign: Callable[[int], int] = None  # type: ignore[assignment]


class TransactionDirection(enum.IntEnum):
    """Direction of a side code (its two low bits): the book it rests on."""
    __module__ = _MODULE

    DIRECTION_SHORT = 0
    DIRECTION_UNKNOWN = 1
    DIRECTION_LONG = 2


class TransactionOffset(enum.IntEnum):
    """What a side code does beyond its direction; direction | offset is a side."""
    __module__ = _MODULE

    OFFSET_CANCEL = 0
    OFFSET_ORDER = 4
    OFFSET_OPEN = 8
    OFFSET_CLOSE = 16


class TransactionSide(enum.IntEnum):
    """Side codes of trades and orders; member names follow the display names."""
    __module__ = _MODULE

    CANCEL_ASK = 0
    CANCEL = 1
    CANCEL_BID = 2
    ASK = 4
    BID = 6
    SHORT = 8
    BUY = 10
    OPEN = 11
    SELL = 16
    COVER = 18
    CLOSE = 19

    @property
    def sign(self) -> int:
        """TransactionSide.sign -> int: -1, 0 or +1, how a trade of this side moves the position."""
        return _side_sign(self.value)

    @property
    def side_name(self) -> str:
        """TransactionSide.side_name -> str: the display name ("buy", "cancel ask", ...)."""
        return _side_name(self.value)


class OrderType(enum.IntEnum):
    """Order-type codes of trade instructions."""
    __module__ = _MODULE

    ORDER_GENERIC = 0
    ORDER_CANCEL = 1
    ORDER_LIMIT = 10
    ORDER_LIMIT_MAKER = 11
    ORDER_MARKET = 20
    ORDER_FOK = 21
    ORDER_FAK = 22
    ORDER_IOC = 23
