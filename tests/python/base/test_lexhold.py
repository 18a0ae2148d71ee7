import os

import pytest

from velmora.base import lexhold

MAP_TABLE_OFFSET = 40  # after the 40-byte lock
MAP_CAPACITY_OFFSET = 48


def test_module_attributes():
    assert lexhold.C_POOL and lexhold.C_INTRA_POOL
    assert lexhold.C_POOL != lexhold.C_INTRA_POOL
    assert isinstance(lexhold.POOL, lexhold.InternStringPool)
    assert isinstance(lexhold.INTRA_POOL, lexhold.InternStringPool)
    assert lexhold.POOL.address == lexhold.C_POOL
    assert lexhold.INTRA_POOL.address == lexhold.C_INTRA_POOL
    assert lexhold.__test__ == {}
    from ostrin.intern_string import lexhold as pool_module
    assert lexhold.InternString is pool_module.InternString


def test_fresh_maps_have_full_capacity_and_zeroed_tables(fresh_python):
    proc = fresh_python(f"""
        import ctypes
        from velmora.base import lexhold
        for address in (lexhold.C_POOL, lexhold.C_INTRA_POOL):
            table = ctypes.c_void_p.from_address(address + {MAP_TABLE_OFFSET}).value
            capacity = ctypes.c_uint64.from_address(address + {MAP_CAPACITY_OFFSET}).value
            print(capacity, ctypes.string_at(table, 131072) == bytes(131072))
    """)
    assert proc.stdout.split("\n")[:2] == ["4096 True", "4096 True"]


def test_shared_pool_lies_in_named_shared_memory_removed_at_exit(fresh_python):
    proc = fresh_python("""
        import os
        from velmora.base import lexhold
        pid = format(os.getpid(), "x")
        print(pid)
        print(" ".join(n for n in os.listdir("/dev/shm") if f"_pg_{pid}_" in n))
    """)
    pid, names = proc.stdout.split("\n")[:2]
    assert names.startswith("velmora_md_pg_" + pid + "_")
    assert not [n for n in os.listdir("/dev/shm") if f"_pg_{pid}_" in n]


@pytest.mark.parametrize("pool_name", ["POOL", "INTRA_POOL"])
def test_interning_returns_one_text_per_string(pool_name):
    pool = getattr(lexhold, pool_name)
    before = len(pool)
    a = pool.istr("velmora.ticker.600000.SH")
    b = pool.istr("velmora.ticker.600000.SH")
    c = pool.istr("velmora.ticker.000001.SZ")
    assert a.address == b.address != c.address
    assert a == b == "velmora.ticker.600000.SH" and a != c
    assert str(c) == c.string == "velmora.ticker.000001.SZ"
    assert hash(a) == hash("velmora.ticker.600000.SH")
    assert len(pool) == before + 2
    assert "velmora.ticker.000001.SZ" in pool and "not interned" not in pool


def test_interning_keeps_non_ascii_text():
    s = lexhold.INTRA_POOL.istr("浦发银行")
    assert str(s) == "浦发银行"
    with pytest.raises(TypeError):
        lexhold.INTRA_POOL.istr(b"bytes")
