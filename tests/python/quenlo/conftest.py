import pytest

from quenlo_helpers import BaseCapi


@pytest.fixture(scope="session")
def capi():
    """Typed access to the base module's C exports."""
    return BaseCapi()
