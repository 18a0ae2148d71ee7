"""Python code run in the middle of a C call by the cyclic garbage collector.

A C call that only allocates an object tracked by the collector (a tuple, a
record object) may start a collection, and the finalizers of the garbage it
finds run arbitrary Python code there. `CollectorTrap.arm(action)` leaves a
garbage cycle whose finalizer runs `action` and makes the very next tracked
allocation start a collection; nothing is allocated between arming and the
call that follows it in the test, so the action runs inside that call.
With `skip`, that many collections pass first (each leaves a new cycle for
the next): the action then runs at a later allocation of the call.
"""
import gc


class _Finalized:
    def __init__(self, trap):
        self.trap = trap
        self.cycle = self  # found only by the collector

    def __del__(self):
        self.trap.fire()


class CollectorTrap:
    def __init__(self):
        self._thresholds = gc.get_threshold()
        self._enabled = gc.isenabled()
        self._action = None
        self._skip = 0
        self._ballast = []
        self.fired = 0
        self.error = None  # what the action raised (a finalizer's error is not seen otherwise)

    def arm(self, action, skip=0):
        self._action = action
        self._skip = skip
        gc.collect()
        gc.disable()
        _Finalized(self)
        # Live tracked objects, so the allocation count is past the threshold
        # of 1 once the collector is on again.
        self._ballast = [[] for _ in range(4)]
        gc.set_threshold(1)
        gc.enable()

    def fire(self):
        if self._skip > 0:
            self._skip -= 1
            _Finalized(self)  # for the collection the next allocation starts
            return
        gc.set_threshold(*self._thresholds)
        self.fired += 1
        action, self._action = self._action, None
        if action is None:
            return
        try:
            action()
        except BaseException as error:  # noqa: BLE001 - kept for the test to report
            self.error = error

    def restore(self):
        gc.set_threshold(*self._thresholds)
        if self._enabled:
            gc.enable()
        else:
            gc.disable()
        self._ballast = []
        gc.collect()
