"""c_copy_header: a header copied in one step, for C callers. With as_image 0
it must be the copy __copy__ makes; with as_image 1 the header that
from_bytes rebuilds from the source's byte image, refused where from_bytes
refuses, though it is made without the image for most kinds."""
import ctypes

import pytest

from capi_helpers import capsule_address
from quenlo_helpers import HEADER_BYTES, header_bytes
from test_image import valid_images
from velmora.base.quenlo import quenlo

MarketData = quenlo.MarketData
copy_header = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)(
    capsule_address(quenlo.__capi__["c_copy_header"]))

SESSION_AT, BODY_AT = 24, 72


def copied(capi, record, as_image):
    """An owning record over c_copy_header's copy of `record`'s header."""
    made = capi.from_header(copy_header(record.data_addr, as_image), 1)
    if made is None:  # a kind without a decoder: a plain MarketData holds it
        made = MarketData.__new__(MarketData)
        capi.attach_header(made, copy_header(record.data_addr, as_image), 1)
    return made


def same_header(a, b):
    """Equal headers: kind, ticker text, time, session view and body (the book
    pointers of a tick aside, which the images compare)."""
    size = HEADER_BYTES[a.dtype] if a.dtype != 32 else 184
    return (a.dtype, a.ticker) == (b.dtype, b.ticker) and \
        header_bytes(a, size)[16:] == header_bytes(b, size)[16:]


@pytest.mark.parametrize("data", list(valid_images()), ids=lambda d: f"dtype{d[0]}-{len(d)}")
def test_every_kind_copies_as_copy_and_as_from_bytes(capi, data):
    source = MarketData.from_bytes(data)
    as_image = copied(capi, source, 1)
    rebuilt = MarketData.from_bytes(source.to_bytes())
    assert type(as_image) is type(rebuilt)
    assert same_header(as_image, rebuilt) and as_image.to_bytes() == rebuilt.to_bytes() == data
    assert as_image.data_addr not in (source.data_addr, rebuilt.data_addr)
    plain = copied(capi, source, 0)
    duplicate = source.__copy__()
    assert same_header(plain, duplicate) and plain.to_bytes() == duplicate.to_bytes() == data


def test_a_null_ticker_reads_back_empty_only_through_the_image(capi):
    header = capi.init_buffer(20, b"NT", 1_700_000_000.0)
    source = capi.from_header(header, 1)
    ctypes.c_void_p.from_address(header + 8).value = None
    assert source.ticker is None
    assert MarketData.from_bytes(source.to_bytes()).ticker == ""
    assert copied(capi, source, 1).ticker == ""
    assert copied(capi, source, 0).ticker is None


def test_a_ticker_that_is_not_utf8_is_refused_only_through_the_image(capi):
    source = capi.from_header(capi.init_buffer(20, b"\xff\xfe", 1.0), 1)
    with pytest.raises(UnicodeDecodeError) as through_bytes:
        MarketData.from_bytes(capi.to_bytes(source))
    with pytest.raises(UnicodeDecodeError) as direct:
        copy_header(source.data_addr, 1)
    assert str(direct.value) == str(through_bytes.value)
    assert copied(capi, source, 0).data_addr != source.data_addr


def test_a_kind_whose_code_does_not_fit_the_image_byte_is_refused_as_its_image_is(capi):
    header = capi.init_buffer(20, b"K", 1.0)
    source = capi.from_header(header, 1)
    code = ctypes.c_int32.from_address(header)
    code.value = 20 + 256  # the image keeps the low byte, 20, with no body
    try:
        with pytest.raises(ValueError) as through_bytes:
            MarketData.from_bytes(capi.to_bytes(source))
        with pytest.raises(ValueError) as direct:
            copy_header(header, 1)
        assert str(direct.value) == str(through_bytes.value) == "image is shorter than its body"
    finally:
        code.value = 20


def test_null_is_refused():
    with pytest.raises(ValueError, match="c_copy_header needs a header"):
        copy_header(None, 1)
