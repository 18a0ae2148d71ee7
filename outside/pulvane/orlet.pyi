# Types of the bus topics.
from typing import Any, ClassVar, Self

from typing_extensions import CapsuleType, disjoint_base

@disjoint_base
class Topic:
    """A bus topic: parts separated by '.', each literal text, a placeholder
    {name}, a range (a|b) or a pattern /regex/."""

    __vtable__: ClassVar[CapsuleType]
    def __new__(cls, topic: str) -> Self: ...
    # The topic with its placeholders filled from the keywords; calling a
    # topic is the same.
    def format(self, **kwargs: Any) -> Topic: ...
    def __call__(self, **kwargs: Any) -> Topic: ...
    @property
    def is_exact(self) -> bool: ...
