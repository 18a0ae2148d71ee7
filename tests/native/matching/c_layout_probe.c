/* Compiles the matching-core headers as C and reports the layout a C
 * includer sees, for comparison with the C++ one. */
#include <stddef.h>

#include "matching/sim_match.h"
#include "matching/sim_rng.h"

size_t c_sim_probe_size(int which) {
    switch (which) {
    case 0: return sizeof(sim_match_ctx);
    case 1: return offsetof(sim_match_ctx, report);
    case 2: return offsetof(sim_match_ctx, host);
    case 3: return sizeof(sim_order_node);
    case 4: return sizeof(sim_listener);
    case 5: return sizeof(sim_host);
    default: return 0;
    }
}
