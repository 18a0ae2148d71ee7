"""OrderState: members and aliases, hashing like the integer, the three
state sets and the display names."""
import enum

import pytest

from velmora.base.quenlo.dealkit import OrderState

# value, member, alias, state_name, working, placed, done
TABLE = [
    (0, "STATE_UNKNOWN", "UNKNOWN", "unknown", False, False, False),
    (1, "STATE_REJECTED", "Rejected", "rejected", False, False, True),
    (2, "STATE_INVALID", "Invalid", "invalid", False, False, True),
    (3, "STATE_PENDING", "Pending", "pending", False, False, False),
    (4, "STATE_SENT", "Sent", "sent", True, False, False),
    (5, "STATE_PLACED", "Placed", "placed", True, True, False),
    (6, "STATE_PARTFILLED", "PartFilled", "part-filled", True, True, False),
    (7, "STATE_FILLED", "Filled", "filled", False, False, True),
    (8, "STATE_CANCELING", "Canceling", "canceling", True, True, False),
    (9, "STATE_CANCELED", "Canceled", "canceled", False, False, True),
]


def test_members_in_value_order_then_aliases():
    assert issubclass(OrderState, enum.IntEnum)
    assert [m.name for m in OrderState] == [row[1] for row in TABLE]
    names = list(OrderState.__members__)
    assert names == [row[1] for row in TABLE] + [row[2] for row in TABLE]
    assert OrderState.__module__ == "velmora.base.quenlo.dealkit"


@pytest.mark.parametrize("value, member, alias, name, working, placed, done", TABLE)
def test_each_state(value, member, alias, name, working, placed, done):
    state = OrderState(value)
    assert state is OrderState[member] is OrderState[alias]
    assert (state.is_working, state.is_placed, state.is_done) == (working, placed, done)
    assert state.state_name == name
    assert hash(state) == value


def test_a_member_finds_the_entry_of_its_integer():
    table = {7: "seven"}
    assert table[OrderState.Filled] == "seven"
    assert {OrderState.STATE_FILLED: 1}[7] == 1


def test_a_value_that_is_no_member_is_refused():
    with pytest.raises(ValueError):
        OrderState(10)
