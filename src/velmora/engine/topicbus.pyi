# Types of the bus binding: the topic set and the bus singletons.
from typing import Any, ClassVar

from pulvane.buscore import PulvaneEx
from pulvane.orlet import Topic
from typing_extensions import CapsuleType, disjoint_base

from velmora.base.quenlo.quenlo import MarketData

# C-level exports for the other extension modules, by entry name.
__capi__: dict[str, CapsuleType]
__test__: dict[str, Any]

@disjoint_base
class TopicSet:
    """The bus topics of the system and the cache of realtime topics.

    launch_order, cancel_order and realtime are templates: call them with
    ticker= (and dtype= for realtime) to get a ticker's topic.
    """

    __vtable__: ClassVar[CapsuleType]
    # Arguments are accepted and ignored.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    # The realtime topic of the record's ticker and data type, made once and cached.
    def push(self, market_data: MarketData, /) -> Topic: ...
    # The placeholder values of an exact realtime topic.
    def parse(self, topic: Topic, /) -> dict[str, str]: ...
    @property
    def on_order(self) -> Topic: ...
    @property
    def on_report(self) -> Topic: ...
    @property
    def eod(self) -> Topic: ...
    @property
    def eod_done(self) -> Topic: ...
    @property
    def bod(self) -> Topic: ...
    @property
    def bod_done(self) -> Topic: ...
    @property
    def launch_order(self) -> Topic: ...
    @property
    def cancel_order(self) -> Topic: ...
    @property
    def realtime(self) -> Topic: ...
    # Ticker -> data-type code -> realtime topic.
    @property
    def push_topic_map(self) -> dict[str, dict[int, Topic]]: ...

# The process's bus engine and topic set, the defaults of every simulator.
PULVANE: PulvaneEx
TOPIC: TopicSet
