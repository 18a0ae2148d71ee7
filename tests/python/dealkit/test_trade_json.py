"""The JSON forms of TradeReport and TradeInstruction: exact keys in order,
round trips through dicts and text, the format choice and the refusals."""
import collections
import json
import math
import uuid

import pytest

from dealkit_helpers import T0
from velmora.base.quenlo.dealkit import OrderState, TradeInstruction, TradeReport

REPORT_KEYS = ["ticker", "timestamp", "price", "volume", "side", "notional", "multiplier", "fee", "order_id",
               "trade_id"]
INSTRUCTION_KEYS = ["ticker", "timestamp", "side", "volume", "order_type", "limit_price", "multiplier", "order_id"]


@pytest.fixture(params=["report", "instruction"])
def record(request, make_report, make_instruction):
    if request.param == "report":
        return make_report(trade_id=uuid.uuid4(), fee=0.5, multiplier=2.0)
    return make_instruction(order_type=10, limit_price=10.5, order_id=uuid.uuid4())


class TestToJson:
    def test_report_dict(self, make_report):
        report = make_report(side=16, notional=-3.0, trade_id="t")
        data = report.to_json("dict")
        assert list(data) == REPORT_KEYS
        assert data == dict(ticker="X", timestamp=T0, price=10.0, volume=1.0, side=16, notional=-3.0,
                            multiplier=1.0, fee=0.0, order_id="A", trade_id="t")
        assert type(data["side"]) is int

    def test_instruction_dict(self, make_instruction):
        data = make_instruction(order_type=20).to_json(fmt="dict")
        assert list(data) == INSTRUCTION_KEYS
        assert (data["order_type"], data["side"], data["order_id"]) == (20, 10, "A")
        assert type(data["order_type"]) is int and math.isnan(data["limit_price"])

    def test_text_passes_keywords_to_dumps(self, record):
        with pytest.raises(TypeError):
            record.to_json()  # uuid ids are not JSON-native without a serialiser
        text = record.to_json(default=str, sort_keys=True)
        assert json.loads(text) == json.loads(json.dumps(record.to_json("dict"), default=str))
        assert text.startswith('{"') and list(json.loads(text)) == sorted(json.loads(text))

    @pytest.mark.parametrize("fmt, text", [
        ("xml", 'Invalid format xml, except "dict" or "str".'),
        (None, 'Invalid format None, except "dict" or "str".'),
    ])
    def test_other_formats(self, record, fmt, text):
        with pytest.raises(ValueError) as caught:
            record.to_json(fmt)
        assert str(caught.value) == text

    def test_fmt_must_be_text(self, record):
        with pytest.raises(TypeError, match=r"Argument 'fmt' has incorrect type \(expected str, got int\)"):
            record.to_json(1)

    def test_json_module_is_looked_up_at_each_use(self, record, monkeypatch):
        from velmora.base.quenlo import dealkit
        monkeypatch.setattr(dealkit, "json", type("FakeJson", (), {"dumps": staticmethod(lambda d, **kw: "fake")}))
        assert record.to_json() == "fake"


class TestFromJson:
    def test_report_round_trips(self, make_report):
        report = make_report(trade_id=uuid.uuid4(), notional=12.0, fee=0.25, multiplier=3.0)
        again = TradeReport.from_json(report.to_json("dict"))
        assert again == report and again.to_json("dict") == report.to_json("dict")
        text = make_report(trade_id="t9", fee=1.5).to_json()
        assert TradeReport.from_json(text).to_json() == text

    def test_instruction_round_trips_pending_and_unfilled(self, make_instruction, make_report):
        order = make_instruction(order_type=10, limit_price=10.5, multiplier=2.0)
        order.fill(make_report(multiplier=2.0))
        order.set_order_state(5, 1.0)
        again = TradeInstruction.from_json(order.to_json("dict"))
        assert again == order and again.to_json("dict").keys() == order.to_json("dict").keys()
        assert (again.order_type_int, again.limit_price, again.multiplier) == (10, 10.5, 2.0)
        assert again.order_state is OrderState.STATE_PENDING
        assert (again.filled_volume, again.placed_ts, again.trades) == (0.0, 0.0, {})

    def test_report_defaults_when_keys_are_missing(self, make_report):
        data = make_report(notional=50.0, trade_id="t").to_json("dict")
        for key in ["notional", "multiplier", "fee", "order_id", "trade_id"]:
            del data[key]
        report = TradeReport.from_json(data)
        # The notional is 0.0 (not recomputed) and the trade id None (not fresh).
        assert (report.notional, report.multiplier, report.fee, report.order_id, report.trade_id) == (
            0.0, 1.0, 0.0, None, None)

    def test_instruction_defaults_and_null_id(self):
        order = TradeInstruction.from_json('{"ticker": "X", "timestamp": 1.0, "side": 16, "volume": 5, '
                                           '"order_id": null}')
        assert (order.order_type_int, order.multiplier, order.order_id) == (0, 1.0, None)
        assert math.isnan(order.limit_price)

    @pytest.mark.parametrize("cls, missing", [(TradeReport, "side"), (TradeInstruction, "order_id")])
    def test_a_missing_required_key_raises_key_error(self, cls, missing, make_report, make_instruction):
        source = make_report() if cls is TradeReport else make_instruction()
        data = source.to_json("dict")
        del data[missing]
        with pytest.raises(KeyError, match=missing):
            cls.from_json(data)

    @pytest.mark.parametrize("cls", [TradeReport, TradeInstruction])
    @pytest.mark.parametrize("json_data, error, text", [
        ("null", TypeError, "'NoneType' object is not subscriptable"),
        ("[1, 2]", TypeError, "Expected dict, got list"),
        (collections.OrderedDict(ticker="X"), TypeError, "Expected dict, got collections.OrderedDict"),
        ("{not json", json.JSONDecodeError, ""),
    ])
    def test_refusals(self, cls, json_data, error, text):
        with pytest.raises(error) as caught:
            cls.from_json(json_data)
        assert text in str(caught.value)

    def test_result_is_always_the_plain_class(self, make_report):
        class Mine(TradeReport):
            pass
        assert type(Mine.from_json(make_report().to_json("dict"))) is TradeReport

    def test_c_level_entries(self, capi, make_report, make_instruction):
        report = make_report(trade_id="t")
        assert capi.report_to_json(report) == report.to_json("dict")
        assert capi.report_from_json(report.to_json("dict")) == report
        order = make_instruction()
        assert capi.instruction_from_json(capi.instruction_to_json(order)) == order
        with pytest.raises(TypeError, match="'NoneType' object is not subscriptable"):
            capi.instruction_from_json(None)
