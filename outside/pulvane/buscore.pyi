# Types of the bus engines.
import logging
from collections.abc import Callable
from typing import Any, ClassVar, Self

from typing_extensions import CapsuleType, disjoint_base

from pulvane.nimbel import EventHook
from pulvane.orlet import Topic

LOGGER: logging.Logger

@disjoint_base
class Pulvane:
    """An event engine: a bounded message queue and the hooks of its topics.

    Messages are dispatched by a consumer thread between start() and stop(),
    or by run_once() / drain() on the calling thread. A started engine stays
    alive until stop() is called. In a child made by fork() every engine is
    stopped, with the queue and hooks its parent left, and may be started
    again there.
    """

    __vtable__: ClassVar[CapsuleType]
    def __new__(cls, capacity: int = 65536) -> Self: ...
    # Queues a message; each handler of the topic is called with the keywords.
    def put(self, *, topic: Topic, **kwargs: Any) -> None: ...
    def register_handler(self, topic: Topic, handler: Callable[..., object]) -> None: ...
    def unregister_handler(self, topic: Topic, handler: Callable[..., object]) -> None: ...
    def register_hook(self, hook: EventHook, /) -> None: ...
    # The hook filed under the topic, None when there is none.
    def unregister_hook(self, topic: Topic, /) -> EventHook | None: ...
    def get_hook(self, topic: Topic, /) -> EventHook | None: ...
    def start(self) -> None: ...
    def stop(self) -> None: ...
    # Dispatches one queued message, if any; False when the queue was empty.
    def run_once(self) -> bool: ...
    # Dispatches every queued message; the number dispatched.
    def drain(self) -> int: ...
    @property
    def capacity(self) -> int: ...
    @property
    def pending(self) -> int: ...
    @property
    def dropped(self) -> int: ...
    @property
    def is_running(self) -> bool: ...

class PulvaneEx(Pulvane):
    """The default engine: a Pulvane."""

    __vtable__: ClassVar[CapsuleType]
