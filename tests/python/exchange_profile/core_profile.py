"""Makes the exchange-profile core's CN profile the active one, without its
trading calendar, for child-process tests of behaviour at a non-zero UTC
offset.

The profile is activated as usual (so the module's PROFILE follows it and
datetimes carry its zone); the calendar cache its activation installs is then
released again, so every day counts as a trading day as before. Use it in a
fresh interpreter only (see the `fresh_python` fixture)."""

USE_CN_PROFILE = """
import ctypes, os
from velmora.exchange_profile import venuecal
_core = ctypes.CDLL(os.path.join(os.path.dirname(venuecal.__file__), "libvenuecore.so"))
venuecal.PROFILE_CN.activate()
_cache = ctypes.c_void_p.in_dll(_core, "EX_TRADE_CALENDAR_CACHE")
_libc_free = ctypes.CDLL(None).free
_libc_free.argtypes = [ctypes.c_void_p]
_libc_free(_cache.value)
_cache.value = None
"""
