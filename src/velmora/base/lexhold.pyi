# Types of the interned-string pool module: the process-wide pools.
from typing import Any

from ostrin.intern_string.lexhold import InternString as InternString, InternStringPool as InternStringPool
from typing_extensions import CapsuleType

# C-level exports for the other extension modules, by entry name.
__capi__: dict[str, CapsuleType]
__test__: dict[str, Any]

# The pool on shared memory and the pool on the heap, and the addresses of
# their string maps.
POOL: InternStringPool
INTRA_POOL: InternStringPool
C_POOL: int
C_INTRA_POOL: int
