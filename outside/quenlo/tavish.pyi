# Types of the internal-message record module.
from typing import Any

from velmora.base.quenlo.quenlo import MarketData

class InternalData(MarketData):
    """An internal message (data type 1); other keywords become attributes."""

    def __init__(self, *, ticker: str, timestamp: float, code: int = 0, **kwargs: Any) -> None: ...
    @property
    def code(self) -> int: ...
