"""The id mapping of c_set_long_id / c_get_long_id: equal Python ids store
equal records and come back as equal, hashable objects."""
import copy
import ctypes
import pathlib
import pickle
import struct
import subprocess
import sys
import uuid
import weakref

import pytest

from quenlo_helpers import LONG_ID_BYTES

HERE = pathlib.Path(__file__).resolve().parent
UUID_VALUE = uuid.UUID("12345678-9abc-4def-8123-456789abcdef")

# value, id kind stored, data bytes expected at the start of id_data
ROUND_TRIPS = [
    (None, 0, b""),
    (0, 3, struct.pack("<Q", 0)),
    (2**64 - 1, 3, struct.pack("<Q", 2**64 - 1)),
    (-1, 4, struct.pack("<q", -1)),
    (-2**63, 4, struct.pack("<q", -2**63)),
    (2**64, 1, struct.pack("<QQ", 0, 1)),
    (2**128 - 1, 1, struct.pack("<QQ", 2**64 - 1, 2**64 - 1)),
    (-2**63 - 1, 2, struct.pack("<Qq", 2**64 - 2**63 - 1, -1)),
    (-2**127, 2, struct.pack("<Qq", 0, -2**63)),
    ("", 5, b"\x00"),
    ("ORD-1", 5, b"ORD-1\x00"),
    ("ставка", 5, "ставка".encode() + b"\x00"),
    ("x" * 127, 5, b"x" * 127),
    (b"", 6, b"\x00"),
    (b"ab\x00", 6, b"\x03ab\x00"),
    (b"\xff" * 127, 6, b"\x7f" + b"\xff" * 127),
    (UUID_VALUE, 7, UUID_VALUE.bytes),
    (uuid.UUID(int=0), 7, bytes(16)),
]


def kind_of(record):
    return struct.unpack_from("<i", record)[0]


class TestRoundTrip:
    @pytest.mark.parametrize("value, kind, data", ROUND_TRIPS)
    def test_value_comes_back_equal_with_its_layout(self, capi, value, kind, data):
        record, back = capi.id_roundtrip(value)
        assert back == value and type(back) is type(value)
        hash(back)
        assert kind_of(record) == kind
        assert record[4:4 + len(data)] == data
        assert record[4 + len(data):] == bytes(LONG_ID_BYTES - 4 - len(data)), "unused bytes stay zero"

    @pytest.mark.parametrize("a, b", [
        (uuid.UUID(str(UUID_VALUE)), UUID_VALUE),
        (2**100 + 1, int(str(2**100 + 1))),
        (True, 1),
        (bytearray(b"key"), b"key"),
        ("".join(["a", "b"]), "ab"),
    ])
    def test_equal_ids_store_equal_records(self, capi, a, b):
        assert capi.id_roundtrip(a)[0] == capi.id_roundtrip(b)[0]

    @pytest.mark.parametrize("a, b", [(b"ab", b"ab\x00"), ("1", 1), (1, -1), (2**64, 0), (b"", None)])
    def test_different_ids_store_different_records(self, capi, a, b):
        assert capi.id_roundtrip(a)[0] != capi.id_roundtrip(b)[0]

    def test_uuid4_values_round_trip(self, capi):
        for _ in range(50):
            value = uuid.uuid4()
            assert capi.id_roundtrip(value)[1] == value


class TestRefusals:
    @pytest.mark.parametrize("value, error", [
        ("x" * 128, ValueError),
        ("é" * 64, ValueError),
        ("a\x00b", ValueError),
        (b"\x01" * 128, ValueError),
        (2**128, ValueError),
        (-2**127 - 1, ValueError),
        (1.5, TypeError),
        (object(), TypeError),
        ((1, 2), TypeError),
    ])
    def test_refused_values_leave_the_record_unchanged(self, capi, value, error):
        record = ctypes.create_string_buffer(LONG_ID_BYTES)
        capi.set_long_id(ctypes.addressof(record), "before")
        before = record.raw
        with pytest.raises(error):
            capi.set_long_id(ctypes.addressof(record), value)
        assert record.raw == before


class TestRecordsWrittenRaw:
    """Records the matching core writes itself, not through the mapping."""

    def test_generated_trade_id_reads_as_a_uuid(self, capi):
        generated = bytes(range(16))
        record = ctypes.create_string_buffer(struct.pack("<i", 7) + generated + bytes(LONG_ID_BYTES - 20))
        assert capi.get_long_id(ctypes.addressof(record)) == uuid.UUID(bytes=generated)

    def test_unknown_kind_reads_as_its_data_bytes(self, capi):
        data = bytes(range(128))
        record = ctypes.create_string_buffer(struct.pack("<i", 42) + data + bytes(4))
        assert capi.get_long_id(ctypes.addressof(record)) == data

    def test_text_without_terminator_stops_at_the_data_end(self, capi):
        record = ctypes.create_string_buffer(struct.pack("<i", 5) + b"z" * 128 + b"TAIL")
        assert capi.get_long_id(ctypes.addressof(record)) == "z" * 128

    def test_impossible_bytes_length_raises(self, capi):
        record = ctypes.create_string_buffer(struct.pack("<i", 6) + b"\xff" + bytes(127) + bytes(4))
        with pytest.raises(ValueError):
            capi.get_long_id(ctypes.addressof(record))


def kind_7_record(number):
    """A raw kind-7 record holding the 16 bytes of a uuid of that number."""
    return ctypes.create_string_buffer(struct.pack("<i", 7) + number.to_bytes(16, "big") + bytes(LONG_ID_BYTES - 20),
                                       LONG_ID_BYTES)


class TestUuidReadBack:
    """A kind-7 record reads back as a uuid.UUID built without running the
    class's constructor; it must be indistinguishable from uuid.UUID(int=...)."""

    NUMBERS = [0, 1, 2**64 - 1, 2**64, 2**127, 2**128 - 1, UUID_VALUE.int, 0x0123456789ABCDEF_FEDCBA9876543210]

    @pytest.mark.parametrize("number", NUMBERS, ids=hex)
    def test_equals_a_uuid_made_from_its_int(self, capi, number):
        record = kind_7_record(number)
        got, made = capi.get_long_id(ctypes.addressof(record)), uuid.UUID(int=number)
        assert type(got) is uuid.UUID
        assert got == made and made == got and not got != made
        assert got.int == number and got.is_safe is made.is_safe is uuid.SafeUUID.unknown
        assert hash(got) == hash(made) and {made: 1}[got] == 1
        assert (str(got), repr(got), got.hex, got.bytes, got.bytes_le, got.fields, got.version, got.variant) == (
            str(made), repr(made), made.hex, made.bytes, made.bytes_le, made.fields, made.version, made.variant)
        assert (got <= made) and not (got < made)
        assert pickle.dumps(got) == pickle.dumps(made)
        assert pickle.loads(pickle.dumps(got)) == made
        assert copy.copy(got) == made and copy.deepcopy(got) == made
        assert weakref.ref(got)() is got

    def test_orders_like_uuids(self, capi):
        records = [kind_7_record(n) for n in self.NUMBERS]
        got = [capi.get_long_id(ctypes.addressof(record)) for record in records]
        assert sorted(got) == [uuid.UUID(int=n) for n in sorted(self.NUMBERS)]

    def test_stays_immutable(self, capi):
        record = kind_7_record(5)
        got = capi.get_long_id(ctypes.addressof(record))
        with pytest.raises(TypeError, match="immutable"):
            got.int = 6
        assert got.int == 5

    def test_stores_back_as_the_same_record(self, capi):
        record = kind_7_record(UUID_VALUE.int)
        stored, back = capi.id_roundtrip(capi.get_long_id(ctypes.addressof(record)))
        assert stored == record.raw and back == UUID_VALUE

    def test_a_uuid_class_without_slots_of_its_own_is_filled_through_setattr(self):
        """A uuid module whose UUID is replaced (here by a subclass with a
        __dict__) before the first id is read."""
        script = (
            "import ctypes, struct, uuid\n"
            "class UUID(uuid.UUID):\n"
            "    pass\n"
            "uuid.UUID = UUID\n"
            f"import sys; sys.path[:0] = [{str(HERE)!r}, {str(HERE.parent)!r}]\n"
            "from quenlo_helpers import LONG_ID_BYTES, BaseCapi\n"
            "capi = BaseCapi()\n"
            "record = ctypes.create_string_buffer(struct.pack('<i', 7) + bytes(range(16)) + bytes(LONG_ID_BYTES - 20))\n"
            "made = capi.get_long_id(ctypes.addressof(record))\n"
            "print(type(made).__name__, made.int == int.from_bytes(bytes(range(16)), 'big'), made.is_safe.name,\n"
            "      vars(made))\n"
        )
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        assert (done.stderr, done.stdout) == ("", "UUID True unknown {}\n")
