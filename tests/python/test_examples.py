"""The examples under examples/ run to the end and print what they promise:
times in the market's zone whatever the machine's own zone, and a summary
whose orders, fills and position add up."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run_example(name):
    """Runs an example in a fresh interpreter on a machine clock far from the
    market's (New York), so a time printed in the machine's zone would show."""
    env = dict(os.environ, TZ="America/New_York")
    proc = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, f"{name} failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}"
    return proc.stdout


@pytest.fixture(scope="module")
def backtest_output():
    return run_example("backtest_day.py")


def number(text):
    return float(text.replace(",", ""))


TICKER_BLOCK = re.compile(
    r"^(?P<ticker>\S+)  previous close [\d.]+  close (?P<close>[\d.]+)\n"
    r"  orders (?P<orders>\d+) \(filled (?P<filled>\d+), canceled (?P<canceled>\d+), working (?P<working>\d+)\)  "
    r"fills (?P<fills>\d+) from (?P<first>[\d:]+) to (?P<last>[\d:]+)\n"
    r"  bought (?P<bought>[\d,]+) at (?P<buy_avg>[\d.]+)  sold (?P<sold>[\d,]+) at (?P<sell_avg>[\d.]+)  "
    r"fees (?P<fees>[\d.]+)\n"
    r"  position (?P<position>-?[\d,]+)  P&L (?P<pnl>-?[\d,.]+) \(marked at the close\)$",
    re.MULTILINE)


class TestBacktestDay:
    def test_times_are_the_markets(self, backtest_output):
        lines = backtest_output.splitlines()
        assert lines[0].startswith("Back-test of ") and lines[0].endswith(
            "on the CN profile, times in the market's zone (UTC+08:00)")
        day = lines[0].split()[2]
        # The day runs from the open call auction to the close auction's uncrossing, at 08:00 after UTC.
        assert f"from 09:15:00 to 15:00:00, last at MDS {day} 15:00:00+08:00" in lines[1]
        assert re.fullmatch(r"fed through MDS and the bus in [\d.]+ s: [\d,]+ records/s", lines[2])
        assert lines[3] == "all orders canceled from 14:56:00, before the close auction at 14:57:00"

    def test_record_counts_add_up(self, backtest_output):
        got = re.search(r"records ([\d,]+) \(([\d,]+) TickData, ([\d,]+) TransactionData\)", backtest_output)
        total, ticks, trades = (number(g) for g in got.groups())
        assert ticks > 0 and trades > 0 and ticks + trades == total

    def test_each_tickers_summary_adds_up(self, backtest_output):
        blocks = [m.groupdict() for m in TICKER_BLOCK.finditer(backtest_output)]
        assert [b["ticker"] for b in blocks] == ["600000.SH", "000001.SZ"]
        for b in blocks:
            orders, filled, canceled = int(b["orders"]), int(b["filled"]), int(b["canceled"])
            assert int(b["working"]) == 0  # end of day leaves nothing working
            assert filled > 0 and filled + canceled == orders
            assert int(b["fills"]) >= filled  # an order may fill in several parts
            # Fills happen in continuous trading, before everything is canceled.
            assert "09:30:00" <= b["first"] <= b["last"] < "14:56:00"
            bought, sold, close = number(b["bought"]), number(b["sold"]), number(b["close"])
            assert number(b["position"]) == bought - sold >= 0  # the grid sells only what it bought
            # P&L: sales less purchases, the position marked at the close, less fees; the averages
            # are printed to 4 decimals, so allow for their rounding.
            pnl = sold * number(b["sell_avg"]) - bought * number(b["buy_avg"]) + (bought - sold) * close \
                - number(b["fees"])
            assert number(b["pnl"]) == pytest.approx(pnl, abs=0.0001 * (bought + sold) + 0.01)

    def test_a_seed_gives_the_same_day(self, backtest_output):
        again = run_example("backtest_day.py")
        timing = re.compile(r"^fed through .*$", re.MULTILINE)
        assert timing.sub("", again) == timing.sub("", backtest_output)


def test_direct_simulator_fills_the_order():
    lines = run_example("direct_simulator.py").splitlines()
    reports = [line for line in lines if line.startswith("  report")]
    assert [r.split("(", 1)[1] for r in reports] == ["[2024-06-14 09:30:02] 600000.SH buy 300.0 at 10.0)",
                                                      "[2024-06-14 09:30:03] 600000.SH buy 300.0 at 9.98)"]
    orders = [line for line in lines if line.startswith("  order")]
    assert orders == ["  order   direct-1 STATE_PLACED: filled nothing of 600",
                      "  order   direct-1 STATE_PARTFILLED: filled 300 at 10.0000 of 600",
                      "  order   direct-1 STATE_FILLED: filled 600 at 9.9900 of 600"]
    assert lines[-1].startswith("done at 2024-06-14 09:30:04+08:00: STATE_FILLED, filled 600 at 9.9900, ")
    assert lines[-1].endswith("2 trades; working [], history ['direct-1']")
