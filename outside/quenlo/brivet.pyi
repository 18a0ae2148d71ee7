# Types of the record module of market trades, orders and bars, and of the
# side and order-type codes.
from typing import Any

from velmora.base.quenlo._brivet_enums import (
    OrderType as OrderType,
    TransactionDirection as TransactionDirection,
    TransactionOffset as TransactionOffset,
    TransactionSide as TransactionSide,
)
from velmora.base.quenlo.quenlo import MarketData, _LongId, _LongIdIn

class TransactionData(MarketData):
    """A trade printed by the market (data type 20).

    A NaN notional is computed as price * volume * multiplier; other keywords
    become attributes.
    """

    def __init__(
        self,
        *,
        ticker: str,
        timestamp: float,
        price: float,
        volume: float,
        side: TransactionSide | int,
        multiplier: float = 1.0,
        notional: float = ...,
        transaction_id: _LongIdIn = None,
        **kwargs: Any,
    ) -> None: ...
    @property
    def price(self) -> float: ...
    @property
    def volume(self) -> float: ...
    @property
    def side(self) -> TransactionSide: ...
    @property
    def side_int(self) -> int: ...
    @property
    def multiplier(self) -> float: ...
    @property
    def notional(self) -> float: ...
    @property
    def transaction_id(self) -> _LongId: ...

class TradeData(TransactionData):
    """A trade printed by the market: a TransactionData under another name."""

class OrderData(MarketData):
    """An order seen in the market (data type 30); other keywords become attributes."""

    def __init__(
        self,
        *,
        ticker: str,
        timestamp: float,
        price: float,
        volume: float,
        side: TransactionSide | int,
        order_type: OrderType | int = 0,
        order_id: _LongIdIn = None,
        **kwargs: Any,
    ) -> None: ...
    @property
    def price(self) -> float: ...
    @property
    def volume(self) -> float: ...
    @property
    def side(self) -> TransactionSide: ...
    @property
    def side_int(self) -> int: ...
    @property
    def order_type(self) -> OrderType: ...
    @property
    def order_id(self) -> _LongId: ...

class BarData(MarketData):
    """A bar (data type 40); other keywords become attributes."""

    def __init__(
        self,
        *,
        ticker: str,
        timestamp: float,
        high_price: float,
        low_price: float,
        close_price: float,
        open_price: float = ...,
        volume: float = 0.0,
        notional: float = 0.0,
        bar_span: float = ...,
        trade_count: int = 0,
        **kwargs: Any,
    ) -> None: ...
    @property
    def open_price(self) -> float: ...
    @property
    def high_price(self) -> float: ...
    @property
    def low_price(self) -> float: ...
    @property
    def close_price(self) -> float: ...
    @property
    def volume(self) -> float: ...
    @property
    def notional(self) -> float: ...
    @property
    def bar_span(self) -> float: ...
    @property
    def trade_count(self) -> int: ...
