// The context's private random generator: a 64-bit xorshift whose sequence
// is fixed for a seed, so a back-test with a non-zero seed replays exactly.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_RNG_MULTIPLIER 0x2545F4914F6CDD1DULL

// One xorshift step; stores and returns the new state.
static inline uint64_t c_sim_rng_step(uint64_t *state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    *state = x;
    return x;
}

// A uniform draw in [0, 1): one step, scrambled, top 53 bits.
static inline double c_sim_uniform(uint64_t *state) {
    const uint64_t x = c_sim_rng_step(state) * SIM_RNG_MULTIPLIER;
    return (double)(x >> 11) * 0x1.0p-53;
}

// The starting state of a seed: the seed itself, or for seed 0 one made from
// the current time and the process id (never 0).
uint64_t c_sim_rng_seed_state(uint64_t seed);

#ifdef __cplusplus
}
#endif
