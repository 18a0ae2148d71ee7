// Life-cycle states of a trade instruction and the three sets that classify
// them. States 0 (unknown) and 3 (pending) belong to none of the sets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t md_order_state;

enum {
    STATE_UNKNOWN = 0,
    STATE_REJECTED = 1,
    STATE_INVALID = 2,
    STATE_PENDING = 3,
    STATE_SENT = 4,
    STATE_PLACED = 5,
    STATE_PARTFILLED = 6,
    STATE_FILLED = 7,
    STATE_CANCELING = 8,
    STATE_CANCELED = 9,
};

// The sets as bit masks over the state codes.
#define MD_STATE_BIT(state) (1u << (state))
#define MD_STATES_WORKING \
    (MD_STATE_BIT(STATE_SENT) | MD_STATE_BIT(STATE_PLACED) | MD_STATE_BIT(STATE_PARTFILLED) | MD_STATE_BIT(STATE_CANCELING))
#define MD_STATES_PLACED (MD_STATE_BIT(STATE_PLACED) | MD_STATE_BIT(STATE_PARTFILLED) | MD_STATE_BIT(STATE_CANCELING))
#define MD_STATES_DONE \
    (MD_STATE_BIT(STATE_REJECTED) | MD_STATE_BIT(STATE_INVALID) | MD_STATE_BIT(STATE_FILLED) | MD_STATE_BIT(STATE_CANCELED))

static inline int md_state_in(md_order_state state, uint32_t set) {
    return state >= 0 && state < 32 && (set & (1u << state)) != 0;
}

// Live at the venue (sent, placed, part-filled, canceling): the only states
// the matching core matches.
static inline int md_state_is_working(md_order_state state) {
    return md_state_in(state, MD_STATES_WORKING);
}

// Placed, part-filled or canceling.
static inline int md_state_is_placed(md_order_state state) {
    return md_state_in(state, MD_STATES_PLACED);
}

// Terminal: rejected, invalid, filled or canceled.
static inline int md_state_is_done(md_order_state state) {
    return md_state_in(state, MD_STATES_DONE);
}

// Display name ("part-filled", ...); "unknown" for any other code. Never null.
const char *md_order_state_name(md_order_state state);

#ifdef __cplusplus
}
#endif
