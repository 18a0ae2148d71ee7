"""Market data through the back-test simulator: records per second through
SimMatchEx.__call__ with 10 working orders, against the matching core alone
on the same records and orders (the C-level table's c_on_market_data called
in a C loop, compiled here with the system's C compiler), so the ratio is
the binding's overhead per record. Without a compiler the core is timed
through one ctypes call per record with the call's own cost subtracted (a
rougher figure). Also: the same records through a C engine's bus (put +
drain), and a full order life (launch, fill, report copy) per second.

    PYTHONPATH=/tmp/NAME-site python3 bench/fillwright_backtest.py [--quick] [--repeats N]
    PYTHONPATH=/tmp/NAME-site python3 bench/fillwright_backtest.py --vs /tmp/OTHER-site [--rounds N]

--repeats N keeps the best of N rounds instead of 5 (3 with --quick).

--vs compares this build with another one installed at a given folder,
side by side: one process of each, each with its own records and
simulators, time a short round of the direct call and of the bus hop in
turn (the first to go alternates), and the ratios this / other of each
round are summed up as their median, quartiles and extremes (default 50
rounds). On a shared machine whose speed comes and goes, rounds a few
milliseconds apart mostly see the same machine, where whole runs in turn
do not.
"""
import ctypes
import os
import shutil
import statistics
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


def direct_path(data):
    """A simulator with its resting orders, its engine, and the direct call
    over `data`."""
    # An engine of its own: an unregistered simulator still puts its order
    # updates and reports on its engine (the Python wiring's publishing).
    sink = Pulvane(capacity=1 << 20)
    sim = SimMatchEx("X", sink, seed=1)
    resting_orders(sim)
    sink.drain()

    def through_call():
        for record in data:
            sim(market_data=record)

    return sim, sink, through_call


def bus_path(data):
    """A simulator registered on a C engine with its resting orders, and
    the bus hop over `data` (put every record, then drain)."""
    engine = Pulvane(capacity=len(data) + 16)
    on_bus = SimMatchEx("X", engine, seed=1)
    on_bus.register()
    resting_orders(on_bus)
    engine.drain()
    realtime = topicbus.TOPIC.realtime(ticker="X", dtype="TransactionData")

    def through_bus():
        for record in data:
            engine.put(topic=realtime, market_data=record)
        engine.drain()

    return on_bus, through_bus


COMPARED_RECORDS = 50_000
COMPARED_REPEATS = 7


def compare_worker():
    """One side of --vs: a round per line read, each the best of
    COMPARED_REPEATS of the direct call and of the bus hop, printed in ns
    per record."""
    data = records(COMPARED_RECORDS)
    _, _, through_call = direct_path(data)
    _, through_bus = bus_path(data)
    print("ready", flush=True)
    for _ in sys.stdin:
        figures = (best_time(work, COMPARED_REPEATS) / len(data) * 1e9 for work in (through_call, through_bus))
        print(*figures, flush=True)


def compare(other_site, rounds):
    """This build (the PYTHONPATH given) against the one at `other_site`,
    as the module's docstring says."""

    def start(site):
        worker = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--compare-worker"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, PYTHONPATH=site))
        if worker.stdout.readline().strip() != "ready":
            raise SystemExit(f"the build at {site or 'the default path'} did not start")
        return worker

    this, other = start(os.environ.get("PYTHONPATH", "")), start(other_site)
    ratios = ([], [])
    for i in range(rounds):
        figures = {}
        for worker in (this, other) if i % 2 == 0 else (other, this):
            worker.stdin.write("\n")
            worker.stdin.flush()
            figures[worker] = [float(x) for x in worker.stdout.readline().split()]
        for path, ratio in enumerate(ratios):
            ratio.append(figures[this][path] / figures[other][path])
    for worker in (this, other):
        worker.stdin.close()
        worker.wait()
    print(f"this build / {other_site}: {COMPARED_RECORDS} records, working orders: {N_WORKING}, {rounds} rounds "
          f"in turn, each the best of {COMPARED_REPEATS}")
    for name, ratio in zip(("SimMatchEx.__call__(market_data=...)", "through a C engine (put + drain)  "), ratios):
        ordered = sorted(ratio)
        quarter = len(ordered) // 4
        print(f"  {name}  median {statistics.median(ordered):.3f}  quartiles {ordered[quarter]:.3f} .. "
              f"{ordered[-1 - quarter]:.3f}  range {ordered[0]:.3f} .. {ordered[-1]:.3f}")


def main(quick, repeats=None):
    n, default_repeats = (2_000, 3) if quick else (50_000, 5)
    repeats = repeats or default_repeats
    data = records(n)
    addresses = [record.data_addr for record in data]
    nulls = [None] * n
    slot = table_slot()

    sim, sink, through_call = direct_path(data)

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

    on_bus, through_bus = bus_path(data)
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


def option(arguments, name, default=None):
    return arguments[arguments.index(name) + 1] if name in arguments else default


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if "--compare-worker" in arguments:
        compare_worker()
    elif "--vs" in arguments:
        compare(option(arguments, "--vs"), int(option(arguments, "--rounds", 50)))
    else:
        repeats = option(arguments, "--repeats")
        main("--quick" in arguments, int(repeats) if repeats else None)
