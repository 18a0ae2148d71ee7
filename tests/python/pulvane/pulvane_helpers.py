"""Views of the bus records behind pulvane's objects, read through ctypes at
the offsets other modules read them (the first data field after the C-level
table is at byte 24 of the object)."""
import ctypes

u64 = ctypes.c_uint64

AP_MAGIC = 0xCFBBBBFC
KIND_EXACT, KIND_ANY, KIND_RANGE, KIND_PATTERN = 0, 1, 2, 3
HANDLER_PYTHON, HANDLER_C = 1, 12

libc = ctypes.CDLL(None)
libc.realloc.restype = ctypes.c_void_p
libc.realloc.argtypes = [ctypes.c_void_p, ctypes.c_size_t]


class TopicPart(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("next", ctypes.c_void_p), ("text", ctypes.c_void_p),
                ("length", ctypes.c_size_t), ("count", ctypes.c_size_t)]


class TopicRecord(ctypes.Structure):
    _fields_ = [("first_part", ctypes.c_void_p), ("n_parts", u64), ("reserved", u64),
                ("key", ctypes.c_void_p), ("key_len", ctypes.c_size_t), ("exact", ctypes.c_int32)]


class HookHandler(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("fn", ctypes.c_void_p), ("user", ctypes.c_void_p)]


class HookRecord(ctypes.Structure):
    _fields_ = [("reserved", u64), ("handlers", ctypes.c_void_p), ("n_handlers", u64)]


class EngineRecord(ctypes.Structure):
    _fields_ = [("capacity", u64), ("head", u64), ("tail", u64), ("count", u64), ("stop_requested", u64),
                ("lock", ctypes.c_byte * 40), ("not_empty", ctypes.c_byte * 48), ("dropped", u64),
                ("slots", ctypes.c_void_p)]


class ByteMapRecord(ctypes.Structure):
    _fields_ = [("entries", ctypes.c_void_p), ("head", ctypes.c_void_p), ("tail", ctypes.c_void_p),
                ("listeners", ctypes.c_void_p), ("capacity", u64), ("size", u64), ("occupied", u64),
                ("seed", u64), ("value_size", u64), ("entry_size", u64), ("end", ctypes.c_void_p)]


class ByteMapEntry(ctypes.Structure):
    _fields_ = [("hash", u64), ("key_len", u64), ("key", ctypes.c_void_p), ("value_size", u64),
                ("used", ctypes.c_uint8), ("deleted", ctypes.c_uint8), ("prev", ctypes.c_void_p),
                ("next", ctypes.c_void_p), ("value", u64)]


class Payload(ctypes.Structure):
    _fields_ = [("args", ctypes.c_void_p), ("topic", ctypes.c_void_p), ("reserved", u64), ("free", ctypes.c_void_p),
                ("py_topic", ctypes.c_void_p), ("py_args", ctypes.c_void_p), ("py_kwargs", ctypes.c_void_p),
                ("py_topic_kwargs", ctypes.c_void_p)]


C_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


def word(obj, offset):
    """The pointer-sized field at `offset` of a Python object."""
    return ctypes.c_void_p.from_address(id(obj) + offset).value


def object_at(address):
    """The Python object at an address (a new reference)."""
    return ctypes.cast(address, ctypes.py_object).value


def text_at(address, length):
    return ctypes.string_at(address, length).decode()


def topic_record(topic):
    return TopicRecord.from_address(word(topic, 24))


def topic_parts(topic):
    """Each part as (kind, text), a range's text being its alternatives joined by '|'."""
    parts = []
    address = topic_record(topic).first_part
    while address:
        part = TopicPart.from_address(address)
        if part.kind == KIND_RANGE:
            texts = (ctypes.c_void_p * part.count).from_address(part.text)
            lengths = (ctypes.c_size_t * part.count).from_address(part.length)
            text = "|".join(text_at(texts[i], lengths[i]) for i in range(part.count))
        else:
            text = text_at(part.text, part.length)
            # Each part carries its own NUL right after its text.
            assert ctypes.string_at(part.text + part.length, 1) == b"\0"
        parts.append((part.kind, text))
        address = part.next
    return parts


def protocol_header_magic(buffer_address):
    """The magic word of the allocator-protocol header in front of a buffer."""
    return ctypes.c_uint64.from_address(buffer_address - 96 + 48).value


def hook_record(hook):
    return HookRecord.from_address(word(hook, 24))


def append_c_handler(hook, fn, user=0):
    """Appends {12, fn, user} to the hook's handler array the way another
    module does: grown with realloc."""
    record = hook_record(hook)
    size = ctypes.sizeof(HookHandler)
    grown = libc.realloc(record.handlers, (record.n_handlers + 1) * size)
    assert grown
    entry = HookHandler.from_address(grown + record.n_handlers * size)
    entry.kind, entry.fn, entry.user = HANDLER_C, ctypes.cast(fn, ctypes.c_void_p).value, user
    record.handlers = grown
    record.n_handlers += 1


def hook_entries(hook):
    record = hook_record(hook)
    size = ctypes.sizeof(HookHandler)
    return [HookHandler.from_address(record.handlers + i * size) for i in range(record.n_handlers)]


def engine_record(engine):
    return EngineRecord.from_address(word(engine, 24))


def map_record(engine, exact):
    return ByteMapRecord.from_address(word(engine, 32 if exact else 40))


def map_contents(engine, exact):
    """The map's entries in filing order as (key, hook object)."""
    record = map_record(engine, exact)
    contents = []
    address = record.head
    while address:
        entry = ByteMapEntry.from_address(address)
        contents.append((text_at(entry.key, entry.key_len), object_at(entry.value)))
        address = entry.next
    return contents
