"""Start-up of dealkit and what it hands to the market-data base module: the
two decoders (reached through quenlo's MarketData table and from_bytes),
the module's namespace and the C-level tables of the two classes."""
import copy
import gc

import pytest

from capi_helpers import vtable_slots
from dealkit_helpers import T0, INSTRUCTION, REPORT, read_double, write_double, write_int
from velmora.base.quenlo import brivet, dealkit, quenlo
from velmora.base.quenlo.dealkit import TradeInstruction, TradeReport

MarketData = quenlo.MarketData


class TestStartUp:
    def test_decoders_are_written_into_quenlo_at_import(self, fresh_python):
        fresh_python("""
            from capi_helpers import capsule_word
            from velmora.base.quenlo import quenlo
            def value(name):
                return capsule_word(quenlo.__capi__[name])
            assert value("report_from_header") is None and value("instruction_from_header") is None
            from velmora.base.quenlo import dealkit
            assert value("report_from_header") and value("instruction_from_header")
            report = dealkit.TradeReport(ticker="A", timestamp=1.0, price=1.0, volume=1.0, side=10)
            assert type(quenlo.MarketData.from_bytes(report.to_bytes())) is dealkit.TradeReport
        """)

    @pytest.mark.parametrize("module, name", [("velmora.exchange_profile.venuecal", "SessionDate"),
                                              ("velmora.exchange_profile.venuecal", "ExchangeProfile"),
                                              ("velmora.base.quenlo.quenlo", "MarketData")])
    def test_a_class_of_another_layout_fails_the_import(self, fresh_python, module, name):
        fresh_python(f"""
            import importlib
            source = importlib.import_module("{module}")
            setattr(source, "{name}", type("{name}", (), {{}}))
            try:
                from velmora.base.quenlo import dealkit
            except ImportError as error:
                assert "{name}" in str(error), error
            else:
                raise AssertionError("imported")
            from velmora.base.quenlo import quenlo
        """)

    def test_namespace(self):
        import enum, json, time, uuid
        import velmora.base
        assert (dealkit.enum, dealkit.json, dealkit.time, dealkit.uuid) == (enum, json, time, uuid)
        assert dealkit.LOGGER is velmora.base.LOGGER
        assert (dealkit.OrderType, dealkit.TransactionSide) == (brivet.OrderType, brivet.TransactionSide)
        assert dealkit.__test__ == {}
        assert not hasattr(dealkit, "NO_DEFAULT")

    def test_classes_and_tables(self):
        assert (TradeReport.__base__, TradeInstruction.__base__) == (MarketData, MarketData)
        base = list(vtable_slots(MarketData, 5))
        assert list(vtable_slots(TradeReport, 5)) == base and all(vtable_slots(TradeReport, 10))
        assert list(vtable_slots(TradeInstruction, 5)) == base and all(vtable_slots(TradeInstruction, 14))
        class Mine(TradeInstruction):
            pass
        assert TradeReport.from_json.__self__ is TradeReport and Mine.from_json.__self__ is Mine

    @pytest.mark.parametrize("method, signature", [
        (TradeInstruction.fill, "TradeInstruction.fill(self, TradeReport trade_report) -> TradeInstruction"),
        (TradeInstruction.add_trade,
         "TradeInstruction.add_trade(self, TradeReport trade_report) -> TradeInstruction"),
        (TradeInstruction.set_order_state, "TradeInstruction.set_order_state(self, md_order_state order_state, "
                                           "double timestamp=nan) -> TradeInstruction"),
        (TradeReport.to_trade, "TradeReport.to_trade(self) -> TransactionData"),
        (TradeReport.from_json, "TradeReport.from_json(cls, json_data) -> TradeReport"),
    ])
    def test_signature_docstrings(self, method, signature):
        assert method.__doc__ == signature


def new_header(capi, dtype, ticker=b"Z", timestamp=T0):
    address = capi.init_buffer(dtype, ticker, timestamp)
    assert address
    return address


class TestDecoders:
    def test_report_header_decodes_to_a_report(self, capi):
        address = new_header(capi, 50)
        for name, value in [("price", 10.0), ("volume", 3.0), ("multiplier", 2.0), ("notional", 60.0)]:
            write_double(address, REPORT[name], value)
        write_int(address, REPORT["side"], 16)
        report = capi.from_header(address, 1)  # owns the header from here
        assert type(report) is TradeReport and (report.owner, report.data_addr) == (1, address)
        assert (report.ticker, report.price, report.volume, report.side_int, report.notional) == (
            "Z", 10.0, 3.0, 16, 60.0)
        assert report.__dict__ == {}

    def test_instruction_header_decodes_without_trades(self, capi):
        address = new_header(capi, 51)
        write_double(address, INSTRUCTION["volume"], 5.0)
        write_int(address, INSTRUCTION["order_state"], 5)
        order = capi.from_header(address, 1)
        assert type(order) is TradeInstruction and order.trades is None
        assert (order.volume, order.order_state_int, order.is_placed) == (5.0, 5, True)

    def test_a_view_leaves_the_header_alive(self, capi, make_instruction):
        owner = make_instruction(volume=7.0)
        first = capi.from_header(owner.data_addr, 0)
        second = capi.from_header(owner.data_addr, 0)
        assert first is not second and first.owner == second.owner == 0
        first.set_order_state(5, 1.0)
        assert second.placed_ts == owner.placed_ts == 1.0
        del first, second
        gc.collect()
        [TradeInstruction(ticker="Q", timestamp=1.0, side=10, volume=1.0) for _ in range(50)]
        assert owner.volume == 7.0 and read_double(owner.data_addr, INSTRUCTION["volume"]) == 7.0

    def test_byte_image_and_copy_round_trip(self, make_report, make_instruction):
        report = make_report(trade_id="t", fee=0.5)
        image = MarketData.from_bytes(report.to_bytes())
        assert type(image) is TradeReport and image == report and image.fee == 0.5
        order = make_instruction(limit_price=9.0).set_order_state(5, 2.0)
        again = MarketData.from_bytes(order.to_bytes())
        assert type(again) is TradeInstruction and again == order
        assert (again.placed_ts, again.limit_price, again.trades) == (2.0, 9.0, None)
        duplicate = copy.copy(order)
        assert type(duplicate) is TradeInstruction and duplicate.data_addr != order.data_addr
        assert duplicate.trades is None and duplicate.owner == 1

    def test_a_report_copied_from_a_view_outlives_the_source(self, capi, make_report):
        # What the matching simulator does with its scratch report.
        source = make_report(trade_id="t", volume=2.0)
        kept = copy.copy(capi.from_header(source.data_addr, 0))
        del source
        gc.collect()
        [make_report() for _ in range(50)]
        assert (kept.volume, kept.trade_id, kept.owner) == (2.0, "t", 1)
