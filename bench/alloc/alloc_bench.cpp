// Request + release through the heap free-list protocol, against glibc
// malloc + free of the same sizes in the same run.
//
// Pattern: a ring of live buffers; each step releases the buffer in the next
// slot and requests one of the next size in a fixed pseudo-random sequence,
// then writes its first and last byte (as a caller filling a record would
// touch it). Sizes are log-uniform, so small records dominate as they do in
// practice while every size up to 64 KiB occurs.
//
// Usage: alloc_bench [steps] [ring] [pattern index]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc/allocator_protocol.h"
#include "alloc/makers/allocator_makers.h"

namespace {

struct Pattern {
    std::string name;
    std::vector<size_t> sizes;
};

Pattern log_uniform_sizes(const char *name, size_t steps, double low, double high, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> exponent(std::log2(low), std::log2(high));
    Pattern pattern{name, {}};
    pattern.sizes.reserve(steps);
    for (size_t i = 0; i < steps; ++i) pattern.sizes.push_back(static_cast<size_t>(std::exp2(exponent(random))));
    return pattern;
}

inline void touch(void *buffer, size_t size) {
    auto *bytes = static_cast<volatile unsigned char *>(buffer);
    bytes[0] = 1;
    bytes[size - 1] = 1;
}

template <class Request, class Release>
double run_ring(const Pattern &pattern, size_t ring_size, Request request, Release release) {
    std::vector<void *> ring(ring_size, nullptr);
    // Warm-up pass fills the ring and lets both allocators reach steady state.
    for (size_t i = 0; i < ring_size; ++i) {
        ring[i] = request(pattern.sizes[i]);
        touch(ring[i], pattern.sizes[i]);
    }
    const auto start = std::chrono::steady_clock::now();
    size_t slot = 0;
    for (size_t size : pattern.sizes) {
        release(ring[slot]);
        void *buffer = request(size);
        if (buffer == nullptr) {
            std::fprintf(stderr, "request of %zu bytes failed\n", size);
            std::exit(1);
        }
        touch(buffer, size);
        ring[slot] = buffer;
        if (++slot == ring_size) slot = 0;
    }
    const auto stop = std::chrono::steady_clock::now();
    for (void *buffer : ring) release(buffer);
    return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(pattern.sizes.size());
}

// Runs every variant once per round, rounds interleaved, and keeps each
// variant's best time: a noisy neighbour then disturbs all variants alike
// instead of whichever happened to run during the noise.
template <class Run>
std::vector<double> best_interleaved(int rounds, const std::vector<Run> &runs) {
    std::vector<double> best(runs.size(), 1e300);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < runs.size(); ++i) best[i] = std::min(best[i], runs[i]());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const size_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const size_t ring_size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    constexpr int kRuns = 7;

    heap_allocator *heap = c_heap_allocator_new(1 << 20, 4096, 1 << 30);
    allocator_protocol *unlocked = c_ap_root_heap(heap, 0);
    allocator_protocol *locked = c_ap_root_heap(heap, 1);
    if (heap == nullptr || unlocked == nullptr || locked == nullptr) {
        std::perror("allocator set-up");
        return 1;
    }

    const Pattern patterns[] = {
        log_uniform_sizes("records 8 B - 512 B", steps, 8, 512, 1),
        log_uniform_sizes("mixed 8 B - 64 KiB", steps, 8, 65536, 2),
    };

    std::printf("ring of %zu live buffers, %zu steps, best of %d runs; ns per release + request\n", ring_size, steps,
                kRuns);
    const long only = argc > 3 ? std::strtol(argv[3], nullptr, 10) : -1;
    for (const Pattern &pattern : patterns) {
        if (only >= 0 && &pattern != &patterns[only]) continue;
        using Run = std::function<double()>;
        auto ring = [&](auto request, auto release) -> Run {
            return [&pattern, ring_size, request, release] { return run_ring(pattern, ring_size, request, release); };
        };
        auto through = [&](allocator_protocol *protocol) {
            return ring([protocol](size_t size) { return c_ap_request(size, protocol); },
                        [](void *buffer) { c_ap_free(buffer); });
        };
        const std::vector<Run> runs = {
            ring([](size_t size) { return std::malloc(size); }, [](void *buffer) { std::free(buffer); }),
            ring([](size_t size) { return std::calloc(1, size); }, [](void *buffer) { std::free(buffer); }),
            through(unlocked),
            through(locked),
        };
        const std::vector<double> best = best_interleaved(kRuns, runs);
        const double malloc_ns = best[0], calloc_ns = best[1], unlocked_ns = best[2], locked_ns = best[3];

        std::printf("\n%s\n", pattern.name.c_str());
        std::printf("  glibc malloc + free          %8.1f ns\n", malloc_ns);
        std::printf("  glibc calloc + free          %8.1f ns   (zeroed, like every protocol buffer)\n", calloc_ns);
        std::printf("  protocol, no lock            %8.1f ns   %.2fx malloc+free  %.2fx calloc+free\n", unlocked_ns,
                    unlocked_ns / malloc_ns, unlocked_ns / calloc_ns);
        std::printf("  protocol, with_lock          %8.1f ns   %.2fx malloc+free  %.2fx calloc+free\n", locked_ns,
                    locked_ns / malloc_ns, locked_ns / calloc_ns);
    }

    c_ap_free(c_ap_root_buffer(locked));
    c_ap_free(c_ap_root_buffer(unlocked));
    c_heap_allocator_delete(heap);
    return 0;
}
