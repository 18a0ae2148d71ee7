"""OrderState, the life-cycle states of a trade instruction.

dealkit imports this module at start-up, gives it the state-table readers
(`_state_is_working`, `_state_is_placed`, `_state_is_done`, `_state_name`)
so that the enumeration, the instruction's properties and the matching core
classify states from one source, and publishes the class as its own.
"""
import enum
from collections.abc import Callable

# Bound by dealkit at import, before any member is used.
_state_is_working: Callable[[int], bool] = None  # type: ignore[assignment]
_state_is_placed: Callable[[int], bool] = None  # type: ignore[assignment]
_state_is_done: Callable[[int], bool] = None  # type: ignore[assignment]
_state_name: Callable[[int], str] = None  # type: ignore[assignment]


class OrderState(enum.IntEnum):
    """Life-cycle states of a trade instruction. Working: sent, placed,
    part-filled, canceling; placed: placed, part-filled, canceling; done:
    rejected, invalid, filled, canceled."""
    __module__ = "velmora.base.quenlo.dealkit"

    STATE_UNKNOWN = 0
    STATE_REJECTED = 1
    STATE_INVALID = 2
    STATE_PENDING = 3
    STATE_SENT = 4
    STATE_PLACED = 5
    STATE_PARTFILLED = 6
    STATE_FILLED = 7
    STATE_CANCELING = 8
    STATE_CANCELED = 9

    UNKNOWN = STATE_UNKNOWN
    Rejected = STATE_REJECTED
    Invalid = STATE_INVALID
    Pending = STATE_PENDING
    Sent = STATE_SENT
    Placed = STATE_PLACED
    PartFilled = STATE_PARTFILLED
    Filled = STATE_FILLED
    Canceling = STATE_CANCELING
    Canceled = STATE_CANCELED

    def __hash__(self) -> int:
        """OrderState.__hash__(self) -> int: the value, so a member and its integer share a dict entry"""
        return self.value

    @property
    def is_working(self) -> bool:
        """OrderState.is_working -> bool: live at the venue (sent, placed, part-filled, canceling)"""
        return _state_is_working(self.value)

    @property
    def is_placed(self) -> bool:
        """OrderState.is_placed -> bool: placed, part-filled or canceling"""
        return _state_is_placed(self.value)

    @property
    def is_done(self) -> bool:
        """OrderState.is_done -> bool: rejected, invalid, filled or canceled"""
        return _state_is_done(self.value)

    @property
    def state_name(self) -> str:
        """OrderState.state_name -> str: the display name ("part-filled", ...)"""
        return _state_name(self.value)
