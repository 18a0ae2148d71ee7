"""Market data through the back-test simulator: records per second through
SimMatchEx.__call__ with 10 working orders, against the matching core alone
on the same records and orders (the C-level table's c_on_market_data called
in a C loop, compiled here with the system's C compiler), so the ratio is
the binding's overhead per record. Without a compiler the core is timed
through one ctypes call per record with the call's own cost subtracted (a
rougher figure). Also: the same records through a C engine's bus (put +
drain), and a full order life (launch, fill, report copy) per second.

    PYTHONPATH=/tmp/NAME-site python3 bench/fillwright_backtest.py [--quick]
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

from pulvane.buscore import Pulvane
from timing import best_time
from velmora.backtest.fillwright import SimMatchEx
from velmora.base.quenlo import brivet, dealkit
from velmora.engine import topicbus

T0 = 1_704_159_000.0
N_WORKING = 10


def resting_orders(sim):
    """Buy limits far below the market: every record walks all of them and fills none."""
    for i in range(N_WORKING):
        sim.launch_order(order=dealkit.TradeInstruction(ticker="X", timestamp=T0, side=10, volume=100.0,
                                                        order_type=10, limit_price=5.0 + i / 100, order_id=i))


def records(n):
    return [brivet.TransactionData(ticker="X", timestamp=T0 + 1 + i, price=10.0 + (i % 7) / 100, volume=100.0,
                                   side=16) for i in range(n)]


def table_slot():
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    capsule = SimMatchEx.__dict__["__vtable__"]
    slot = ctypes.c_void_p.from_address(get_pointer(capsule, get_name(capsule))).value
    return ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)(slot)


CORE_LOOP = r"""
typedef int (*on_market_data_fn)(void *sim, const void *header);
int run_core(on_market_data_fn slot, void *sim, const void *const *headers, unsigned long n) {
    int failed = 0;
    for (unsigned long i = 0; i < n; ++i) failed |= slot(sim, headers[i]) != 0;
    return failed;
}
"""


def compiled_core_loop():
    """run_core(slot, sim, headers, n) from a small C file, or None without a compiler."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    folder = tempfile.mkdtemp(prefix="fillwright_bench_")
    source, library = os.path.join(folder, "core_loop.c"), os.path.join(folder, "core_loop.so")
    with open(source, "w") as out:
        out.write(CORE_LOOP)
    if subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", library, source]).returncode != 0:
        return None
    run = ctypes.PyDLL(library).run_core  # keeps the interpreter lock: listeners run Python code
    run.restype = ctypes.c_int
    run.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_void_p, ctypes.c_ulong]
    return run


def main(quick):
    n, repeats = (2_000, 3) if quick else (50_000, 5)
    data = records(n)
    addresses = [record.data_addr for record in data]
    nulls = [None] * n
    slot = table_slot()

    # An engine of its own: an unregistered simulator still puts its order
    # updates and reports on its engine (the Python wiring's publishing).
    sink = Pulvane(capacity=1 << 20)
    sim = SimMatchEx("X", sink, seed=1)
    resting_orders(sim)
    sink.drain()

    def through_call():
        for record in data:
            sim(market_data=record)

    def through_table():
        for address in addresses:
            slot(sim, address)

    def table_call_only():
        for address in nulls:  # a null header returns at once: the ctypes call's own cost
            slot(sim, address)

    call = best_time(through_call, repeats)
    run_core = compiled_core_loop()
    if run_core is not None:
        header_array = (ctypes.c_void_p * n)(*addresses)
        slot_address = ctypes.cast(slot, ctypes.c_void_p).value
        core = best_time(lambda: run_core(slot_address, sim, header_array, n), repeats)
        core_how = "a C loop over the C-level table's c_on_market_data"
    else:
        core = max(best_time(through_table, repeats) - best_time(table_call_only, repeats), 1e-12)
        core_how = "one ctypes call per record, the call's own cost subtracted"
    assert len(sim.working) == N_WORKING and sim.last_transaction_count > 0

    engine = Pulvane(capacity=n + 16)
    on_bus = SimMatchEx("X", engine, seed=1)
    on_bus.register()
    resting_orders(on_bus)
    engine.drain()
    realtime = topicbus.TOPIC.realtime(ticker="X", dtype="TransactionData")

    def through_bus():
        for record in data:
            engine.put(topic=realtime, market_data=record)
        engine.drain()

    bus = best_time(through_bus, repeats)
    on_bus.unregister()

    lives = n // 10

    def order_lives():
        filler = SimMatchEx("X", sink, seed=1, slippery_rate=0.0)
        tape = brivet.TransactionData(ticker="X", timestamp=T0 + 1, price=9.0, volume=1000.0, side=16)
        for i in range(lives):
            filler.launch_order(order=dealkit.TradeInstruction(ticker="X", timestamp=T0, side=10, volume=1.0,
                                                               order_type=10, limit_price=10.0, order_id=i))
            filler(market_data=tape)
        sink.drain()  # the placement, report and order messages put on the engine
        assert len(filler.history) == lives

    life = best_time(order_lives, repeats)

    print(f"records: {n}, working orders: {N_WORKING}, best of {repeats}")
    print(f"  SimMatchEx.__call__(market_data=...)   {n / call:12,.0f} records/s  {call / n * 1e9:8.0f} ns/record")
    print(f"  core alone (c_on_market_data)          {n / core:12,.0f} records/s  {core / n * 1e9:8.0f} ns/record")
    print(f"    (timed through {core_how})")
    print(f"  ratio __call__ / core                  {call / core:12.2f}")
    print(f"  through a C engine (put + drain)       {n / bus:12,.0f} records/s  {bus / n * 1e9:8.0f} ns/record")
    print(f"  order lives (launch, fill, report)     {lives / life:12,.0f} orders/s   {life / lives * 1e9:8.0f} ns/order")


if __name__ == "__main__":
    main("--quick" in sys.argv[1:])
