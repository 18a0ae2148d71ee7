"""Bytes in use in the allocators that hold the system's C records.

Record headers, order books and bus payloads come from pooled allocators
whose pages are never given back: a record that is never released does not
move the C heap until a whole new page is needed, and a released one goes on
a free list to be handed out again. What is in use is therefore read from the
allocators themselves: every byte carved from their pages less what sits on
their free lists (each block with its 40-byte block header).
"""
import ctypes

from pulvane.buscore import Pulvane
from velmora.base.quenlo import pelrin
from velmora.engine import topicbus

SIZE_CLASSES = 8202
BLOCK_HEADER = 40
HEAP_PAGE_HEADER = 40
SHM_PAGE_HEADER = 552
PROTOCOL_SHM, PROTOCOL_HEAP, PROTOCOL_MAGIC = 8, 16, 48  # allocator_protocol fields
AP_MAGIC = 0xCFBBBBFC
HEAP_NEWEST_PAGE, HEAP_FREE_LISTS = 48, 80
SHM_CTX_FREE_LISTS, SHM_NEWEST_NODE = 304, 24
ENGINE_PAYLOAD_PROTOCOL = 56  # Pulvane's payload_protocol field


def _word(address):
    return ctypes.c_uint64.from_address(address).value


def _free_bytes(free_lists):
    heads = (ctypes.c_uint64 * SIZE_CLASSES).from_address(free_lists)
    total = 0
    for block in heads:
        while block:
            total += _word(block) + BLOCK_HEADER  # capacity, then next_free at +16
            block = _word(block + 16)
    return total


def heap_in_use(heap):
    carved = 0
    page = _word(heap + HEAP_NEWEST_PAGE)
    while page:
        carved += _word(page + 8) - HEAP_PAGE_HEADER  # used counts the page header
        page = _word(page + 24)  # prev
    return carved - _free_bytes(heap + HEAP_FREE_LISTS)


def shm_in_use(allocator):
    """This process's pages of a shared-memory allocator, less the free lists
    of its context (shared with other processes, none in the tests)."""
    carved = 0
    node = _word(allocator + SHM_NEWEST_NODE)
    while node:
        carved += _word(_word(node) + 8) - SHM_PAGE_HEADER
        node = _word(node + 24)  # next
    return carved - _free_bytes(_word(allocator) + SHM_CTX_FREE_LISTS)


def _back_end(protocol, field):
    """The heap or shared-memory allocator behind a live protocol header
    (checked, so that a moved field shows here and not as a wrong count)."""
    assert _word(protocol + PROTOCOL_MAGIC) == AP_MAGIC, f"no live allocator protocol at {protocol:#x}"
    back_end = _word(protocol + field)
    assert back_end, f"the protocol at {protocol:#x} has no such back end"
    return back_end


def _bus_protocol():
    assert isinstance(topicbus.PULVANE, Pulvane)
    return _word(id(topicbus.PULVANE) + ENGINE_PAYLOAD_PROTOCOL)


def in_use():
    """Bytes in use per allocator, by name."""
    return {
        "record bytes (MD_DEFAULT_ALLOCATOR)": heap_in_use(_back_end(pelrin.MD_DEFAULT_ALLOCATOR, PROTOCOL_HEAP)),
        "record bytes (MD_HEAP_ALLOCATOR)": heap_in_use(_back_end(pelrin.MD_HEAP_ALLOCATOR, PROTOCOL_HEAP)),
        "record bytes (MD_SHM_ALLOCATOR)": shm_in_use(_back_end(pelrin.MD_SHM_ALLOCATOR, PROTOCOL_SHM)),
        "record bytes (bus payloads)": heap_in_use(_back_end(_bus_protocol(), PROTOCOL_HEAP)),
    }
