"""MarketData.market_time when its first use imports the exchange-profile
module: the import may run Python code (here an import hook) that
re-initialises the record, which frees its header, and makes another record
that takes the memory. The time is the record's own, read before."""


def test_market_time_reads_the_timestamp_before_the_first_use_imports_venuecal(fresh_python):
    proc = fresh_python("""
        import builtins, sys
        from velmora.base.quenlo.quenlo import MarketData
        assert "velmora.exchange_profile.venuecal" not in sys.modules
        record = MarketData(ticker="X", timestamp=86400.0)
        others = []
        real_import = builtins.__import__

        def rewriting_import(name, *args, **kwargs):
            if name == "velmora.exchange_profile.venuecal" and not others:
                MarketData.__init__(record, ticker="X", timestamp=2 * 86400.0)  # frees the header read
                others.append(MarketData(ticker="Y", timestamp=30 * 86400.0))  # which this one takes
            return real_import(name, *args, **kwargs)

        builtins.__import__ = rewriting_import
        print(record.market_time.date(), others[0].timestamp, record.timestamp)
    """)
    assert proc.stdout.split() == ["1970-01-02", str(30 * 86400.0), str(2 * 86400.0)]
