# The default exchange profile under its own import path.
from typing import Any

from velmora.exchange_profile.venuecal import PROFILE_DEFAULT as PROFILE_DEFAULT

__test__: dict[str, Any]
