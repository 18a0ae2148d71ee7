// The core's records are shared with C code: a C translation unit must see
// the same layout as C++ code does.
#include <gtest/gtest.h>

#include <cstddef>

#include "matching/sim_match.h"

extern "C" size_t c_sim_probe_size(int which);

TEST(SimCLayout, CAndCppAgree) {
    const size_t cpp[] = {sizeof(sim_match_ctx),  offsetof(sim_match_ctx, report), offsetof(sim_match_ctx, host),
                          sizeof(sim_order_node), sizeof(sim_listener),            sizeof(sim_host)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c_sim_probe_size(i), cpp[i]) << i;
}
