# Types of the market-data allocator module: the addresses of its three
# allocator protocols.
from typing_extensions import CapsuleType

# C-level exports for the other extension modules, by entry name.
__capi__: dict[str, CapsuleType]

MD_DEFAULT_ALLOCATOR: int
MD_HEAP_ALLOCATOR: int
MD_SHM_ALLOCATOR: int
