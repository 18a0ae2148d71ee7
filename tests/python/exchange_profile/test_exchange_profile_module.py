"""The profile part of venuecal's start-up: the three profile objects as
module attributes and as C-level variables in the capsule table, and the
import failing when the core's globals cannot be promoted."""
import ctypes
import os
import shutil
import subprocess
import sys
import types

import pytest

from velmora.exchange_profile import venuecal
from velmora.exchange_profile.venuecal import ExchangeProfile

from profile_core import cn_active, restore_default  # noqa: F401

PROFILE_TEXT = "struct ExchangeProfileObject *"


def variable(name):
    """The object currently stored in venuecal's C-level variable `name`."""
    capsule = venuecal.__capi__[name]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    address = get_pointer(capsule, PROFILE_TEXT.encode())
    return ctypes.cast(ctypes.c_void_p.from_address(address).value, ctypes.py_object).value


def test_profile_objects_are_attributes_and_c_level_variables():
    assert type(venuecal.PROFILE) is ExchangeProfile
    for name in ("PROFILE", "PROFILE_DEFAULT", "PROFILE_CN"):
        assert variable(name) is getattr(venuecal, name)
    assert venuecal.PROFILE is not venuecal.PROFILE_DEFAULT  # even while the default profile is active
    assert (venuecal.PROFILE_DEFAULT.profile_id, venuecal.PROFILE_CN.profile_id) == ("DEFAULT", "CN")
    assert venuecal.__test__ == {}


def test_the_variable_holds_the_same_object_across_activations(cn_active):
    assert variable("PROFILE") is venuecal.PROFILE and variable("PROFILE").profile_id == "CN"


SIGNATURES = {
    "activate": "ExchangeProfile.activate(self) -> None",
    "trading_days_before": "ExchangeProfile.trading_days_before(self, date market_date, int64_t days) -> date",
    "nearest_trading_date":
        "ExchangeProfile.nearest_trading_date(self, date market_date, str method='previous') -> date",
    "time_to_seconds": "ExchangeProfile.time_to_seconds(self, time t, bool break_adjusted=True) -> float",
}


def test_methods_carry_signature_lines_in_table_order():
    methods = [name for name, m in vars(ExchangeProfile).items() if isinstance(m, types.MethodDescriptorType)]
    assert methods == ["activate", "deactivate", "trade_calendar", "resolve_auction_phase", "resolve_session_phase",
                       "resolve_session_type", "timestamp_to_datetime", "time_to_seconds", "timestamp_to_seconds",
                       "break_adjusted", "trading_time_between", "is_market_session", "is_auction_session",
                       "trading_days_before", "trading_days_after", "trading_days_between", "nearest_trading_date",
                       "is_trading_day", "__reduce__", "__setstate__"]
    for name in methods:
        assert getattr(ExchangeProfile, name).__doc__.startswith(f"ExchangeProfile.{name}(self")
    for name, line in SIGNATURES.items():
        assert getattr(ExchangeProfile, name).__doc__ == line
    properties = [name for name, p in vars(ExchangeProfile).items() if isinstance(p, types.GetSetDescriptorType)]
    assert properties[:14] == ["bound_instance", "session_start_ts", "session_end_ts", "session_length_seconds",
                               "tz_offset_seconds", "range_break", "trade_calendar_cache", "profile_id",
                               "session_start", "session_end", "open_call_auction", "close_call_auction",
                               "session_breaks", "time_zone"]


REFUSE_PROMOTION = "int c_ex_profile_promote_globals(void) { return 1; }\n"


@pytest.mark.skipif(shutil.which("gcc") is None, reason="needs a C compiler for the stand-in library")
def test_import_fails_when_the_globals_are_not_promoted(tmp_path):
    source, shim = tmp_path / "refuse.c", tmp_path / "librefuse.so"
    source.write_text(REFUSE_PROMOTION)
    subprocess.run(["gcc", "-shared", "-fPIC", "-o", str(shim), str(source)], check=True)
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(shim)]))
    code = """
import sys
try:
    from velmora.exchange_profile import venuecal
except ImportError as error:
    print(type(error).__name__, error)
print("velmora.exchange_profile.venuecal" in sys.modules)
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                          env={**os.environ, "LD_PRELOAD": preload})
    assert proc.stdout.splitlines() == ["ImportError exchange_profile globals not promoted \u2014 build issue",
                                        "False"]
