#include "matching/sim_rng.h"

#include <ctime>
#include <unistd.h>

extern "C" uint64_t c_sim_rng_seed_state(uint64_t seed) {
    if (seed != 0) return seed;
    // Seed 0 asks for a sequence that differs between runs and processes:
    // mix the wall clock with the process id (sign-extended, shifted as
    // unsigned values so no bit pattern is undefined).
    const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(std::time(nullptr)));
    const uint64_t p = static_cast<uint64_t>(static_cast<int64_t>(getpid()));
    const uint64_t v = ((p << 16) ^ p) << 16;
    const uint64_t state = t ^ v;
    return state != 0 ? state : SIM_RNG_MULTIPLIER; // xorshift never leaves 0
}
