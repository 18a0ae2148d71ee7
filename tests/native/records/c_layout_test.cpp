// The headers are shared with C code: a C translation unit must see the
// same layouts as C++ code does.
#include <gtest/gtest.h>

#include <cstddef>

#include "records/md_records.h"

extern "C" size_t c_probe_size(int which);

TEST(CLayout, CAndCppAgreeOnEveryRecord) {
    const size_t cpp[] = {sizeof(md_meta),    sizeof(md_variant),   sizeof(md_trade_report),
                          sizeof(md_trade_instruction), sizeof(long_md_id), sizeof(md_orderbook),
                          offsetof(md_tick, ask_book)};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(c_probe_size(i), cpp[i]) << i;
}
