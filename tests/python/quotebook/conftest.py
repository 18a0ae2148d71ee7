import pytest

from quotebook_helpers import Capi


@pytest.fixture(scope="session")
def capi():
    return Capi()


@pytest.fixture
def book_size(capi):
    """Sets MD_CFG_BOOK_SIZE for one test and puts the old value back."""
    old = capi.book_size.value

    def set_size(value):
        capi.book_size.value = value

    yield set_size
    capi.book_size.value = old
