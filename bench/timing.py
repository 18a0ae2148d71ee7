"""The timing loop of the Python benchmarks: run the work several times and
keep the fastest round, so a figure holds on a noisy machine. Rounds run as
`timeit` runs them (garbage collection paused while timing), for our code
and the baseline alike; `collector=True` keeps the collector running, as
users run, for work whose cost depends on it."""
import timeit


def best_time(work, repeat, number=1, namespace=None, collector=False):
    """Seconds per execution of `work`, a callable or a statement evaluated in
    `namespace`: the fastest of `repeat` rounds of `number` back-to-back
    executions."""
    timer = timeit.Timer(work, setup="import gc; gc.enable()" if collector else "pass", globals=namespace)
    return min(timer.repeat(repeat=repeat, number=number)) / number
