# Types of the event hooks: the handlers of one topic on an engine.
from collections.abc import Callable
from typing import Any, ClassVar, Self

from typing_extensions import CapsuleType, disjoint_base

from pulvane.orlet import Topic

@disjoint_base
class EventHook:
    """The handlers of one topic on an engine."""

    __vtable__: ClassVar[CapsuleType]
    def __new__(cls, topic: Topic, owner: object) -> Self: ...
    # A handler is called with the keywords of each message put on the topic.
    def add_handler(self, handler: Callable[..., object], /) -> None: ...
    def remove_handler(self, handler: Callable[..., object], /) -> bool: ...
    @property
    def topic(self) -> Topic: ...
    @property
    def owner(self) -> Any: ...
    @property
    def handlers(self) -> list[Callable[..., object]]: ...
    @property
    def n_handlers(self) -> int: ...
