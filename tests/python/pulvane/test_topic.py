"""Topic: parsing texts into records, filling placeholders, and the text
form and exactness other modules rely on."""
import pytest

from pulvane.orlet import Topic
from pulvane_helpers import (AP_MAGIC, KIND_ANY, KIND_EXACT, KIND_PATTERN, KIND_RANGE, protocol_header_magic,
                             text_at, topic_parts, topic_record, word)


@pytest.mark.parametrize("text, parts, exact", [
    ("on_order", [(KIND_EXACT, "on_order")], True),
    ("realtime.{ticker}.{dtype}", [(KIND_EXACT, "realtime"), (KIND_ANY, "ticker"), (KIND_ANY, "dtype")], False),
    ("realtime.600000.SH.TickData", [(0, "realtime"), (0, "600000"), (0, "SH"), (0, "TickData")], True),
    ("md.(TickData|TradeData)", [(KIND_EXACT, "md"), (KIND_RANGE, "TickData|TradeData")], False),
    ("md./^60.*$/", [(KIND_EXACT, "md"), (KIND_PATTERN, "^60.*$")], False),
    ("", [], True),
])
def test_texts_become_records_with_typed_parts(text, parts, exact):
    topic = Topic(text)
    record = topic_record(topic)
    assert topic_parts(topic) == parts
    assert bool(record.exact) is exact
    assert topic.is_exact is exact
    assert text_at(record.key, record.key_len) == text
    # The record is an allocator-protocol buffer.
    assert protocol_header_magic(word(topic, 24)) == AP_MAGIC


@pytest.mark.parametrize("text", ["a.{ticker", "a.{}", "a.b}", "(a|b", "/x/y", "a\0b"])
def test_malformed_texts_are_refused(text):
    with pytest.raises(ValueError, match="Invalid topic"):
        Topic(text)


def test_topic_needs_one_text():
    with pytest.raises(TypeError):
        Topic()
    with pytest.raises(TypeError):
        Topic(b"on_order")


def test_format_fills_placeholders_keeping_each_value_one_part():
    template = Topic("realtime.{ticker}.{dtype}")
    partly = template(ticker="600000.SH")
    assert type(partly) is Topic
    assert str(partly) == "realtime.600000.SH.{dtype}"
    assert partly.is_exact is False
    assert topic_parts(partly) == [(KIND_EXACT, "realtime"), (KIND_EXACT, "600000.SH"), (KIND_ANY, "dtype")]

    whole = template.format(ticker="600000.SH", dtype="TickData", unused=1)
    assert str(whole) == "realtime.600000.SH.TickData"
    assert whole.is_exact is True
    assert topic_parts(whole)[1] == (KIND_EXACT, "600000.SH")
    # Values are taken as str(value); the template is left as it was.
    assert str(template.format(ticker=7, dtype=None)) == "realtime.7.None"
    assert str(template) == "realtime.{ticker}.{dtype}"


def test_format_refuses_positional_arguments_and_nul_values():
    template = Topic("launch_order.{ticker}")
    with pytest.raises(TypeError):
        template.format("600000")
    with pytest.raises(TypeError):
        template("600000")
    with pytest.raises(ValueError):
        template(ticker="a\0b")


def test_text_form_and_exactness_are_plain_attributes():
    topic = Topic("cancel_order.{ticker}")
    assert str(topic) == format(topic, "") == "cancel_order.{ticker}"
    assert repr(topic) == "Topic('cancel_order.{ticker}')"
    assert "is_exact" in type(topic).__dict__  # a property, read without a call
    with pytest.raises(AttributeError):
        topic.is_exact = True
