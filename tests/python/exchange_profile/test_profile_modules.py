"""venueanchor and venueswitch: fixed import paths for venuecal's default
and active profile objects (the very objects, not copies)."""
import pytest

from velmora.exchange_profile import venueanchor, venuecal, venueswitch

from profile_core import restore_default  # noqa: F401

PROFILE_NAMES = {"PROFILE", "PROFILE_DEFAULT", "PROFILE_CN"}


@pytest.mark.parametrize("module, name", [(venueswitch, "PROFILE"), (venueanchor, "PROFILE_DEFAULT")])
def test_each_module_publishes_one_object(module, name):
    assert getattr(module, name) is getattr(venuecal, name)
    assert PROFILE_NAMES & set(vars(module)) == {name}
    assert module.__test__ == {}
    assert not hasattr(module, "__capi__")
    assert module.__name__ == "velmora.exchange_profile." + module.__name__.rsplit(".", 1)[1]


def test_the_objects_follow_activation_without_reimport(restore_default):
    venuecal.PROFILE_CN.activate()
    assert venueswitch.PROFILE.profile_id == "CN" and venueswitch.PROFILE is venuecal.PROFILE
    assert venueanchor.PROFILE_DEFAULT.profile_id == "DEFAULT"
    venueswitch.PROFILE.deactivate()
    assert venueswitch.PROFILE.profile_id == "DEFAULT"


IMPORT_FIRST = """
import sys
from velmora.exchange_profile import venueswitch
venuecal = sys.modules["velmora.exchange_profile.venuecal"]
print(venueswitch.PROFILE is venuecal.PROFILE)
"""

MISSING_NAME = """
from velmora.exchange_profile import venuecal
del venuecal.PROFILE_DEFAULT
try:
    from velmora.exchange_profile import venueanchor
except ImportError as error:
    print(error)
"""

SUBMODULE_FALLBACK = """
import sys, types
from velmora.exchange_profile import venuecal
del venuecal.PROFILE
stand_in = sys.modules["velmora.exchange_profile.venuecal.PROFILE"] = types.ModuleType("stand-in")
from velmora.exchange_profile import venueswitch
print(venueswitch.PROFILE is stand_in)
"""

WRONG_SIGNATURE = """
import ctypes
from velmora.exchange_profile import venuecal
new = ctypes.pythonapi.PyCapsule_New
new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
venuecal.__capi__["PROFILE_CN"] = new(8, b"struct SomethingElse *", None)
try:
    from velmora.exchange_profile import venueanchor
except ImportError as error:
    print(error)
"""


@pytest.mark.parametrize("code, expected", [
    (IMPORT_FIRST, "True"),  # venuecal imported on demand
    (MISSING_NAME, "cannot import name PROFILE_DEFAULT"),
    (SUBMODULE_FALLBACK, "True"),
    (WRONG_SIGNATURE, "velmora.exchange_profile.venuecal entry PROFILE_CN has wrong signature "
                      "(expected struct ExchangeProfileObject *, got struct SomethingElse *)"),
])
def test_import_sequence(fresh_python, code, expected):
    assert fresh_python(code).stdout.strip() == expected
