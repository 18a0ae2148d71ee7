"""Points the exchange-profile core's active profile at one of its built-in
profiles, for child-process tests of behaviour at a non-zero UTC offset.

Only the active-profile pointer changes: no activation hooks or listeners
run, so the core's calendar cache stays as it was. Use it in a fresh
interpreter only (see the `fresh_python` fixture)."""

USE_CN_PROFILE = """
import ctypes, os
from velmora.exchange_profile import venuecal
_core = ctypes.CDLL(os.path.join(os.path.dirname(venuecal.__file__), "libvenuecore.so"))
ctypes.c_void_p.in_dll(_core, "EX_PROFILE").value = ctypes.addressof(ctypes.c_char.in_dll(_core, "EX_PROFILE_CN"))
"""
