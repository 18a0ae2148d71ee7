# The profile object that follows every activation, under its own import path.
from typing import Any

from velmora.exchange_profile.venuecal import PROFILE as PROFILE

__test__: dict[str, Any]
