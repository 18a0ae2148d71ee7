# Types of the market-data base module: MarketData, the base class of every
# market-data record.
from datetime import datetime
from typing import Any, ClassVar, Self, TypeAlias
from uuid import UUID

from typing_extensions import Buffer, CapsuleType, disjoint_base

# The ids a record stores (order, trade and transaction ids) and what reading
# one gives back: ints of up to 128 bits, short texts and byte strings, UUIDs.
_LongIdIn: TypeAlias = int | str | bytes | bytearray | UUID | None
_LongId: TypeAlias = int | str | bytes | UUID | None

# C-level exports for the other extension modules, by entry name.
__capi__: dict[str, CapsuleType]

@disjoint_base
class MarketData:
    """Base class of the market-data records: a thin object over one header.

    Called directly it makes a generic record (data type 0). Keywords that the
    class does not know become instance attributes.
    """

    __vtable__: ClassVar[CapsuleType]
    def __init__(self, *, ticker: str, timestamp: float, **kwargs: Any) -> None: ...
    def __copy__(self) -> Self: ...
    def to_bytes(self) -> bytes: ...
    # The record of the kind the image holds, of the class that fits it.
    @classmethod
    def from_bytes(cls, data: Buffer, /) -> MarketData: ...
    # Records made from Python always carry a ticker.
    @property
    def ticker(self) -> str: ...
    @property
    def timestamp(self) -> float: ...
    @property
    def market_time(self) -> datetime: ...
    @property
    def dtype(self) -> int: ...
    @property
    def data_addr(self) -> int: ...
    @property
    def owner(self) -> int: ...
