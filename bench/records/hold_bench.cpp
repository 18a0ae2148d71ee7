// What holding a record costs an operation: one hold taken before the core
// call and given back after it, on a different record each time (a stream
// of market data), while working orders keep long holds in the table. The
// operation's hold on the stack of operations' holds (push, pop) against
// the same hold in the address table (hash, insert, remove), with 10 and
// 1,000 long holds; the ratio is stack / table.
//
// Run the Release build: hold_bench [seconds per measurement]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "records/hold_counts.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::records::RecordHolds;

double g_seconds = 0.3;
constexpr size_t kRecords = 4096;

// Record addresses as a stream of headers lays them out.
std::vector<const void *> addresses(uintptr_t base, size_t n) {
    std::vector<const void *> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const void *>(base + 256 * i);
    return out;
}

// Where the core call runs between hold and release: the compiler may not
// merge the two across it.
inline void core_call(const void *record) { asm volatile("" : : "r"(record) : "memory"); }

// Nanoseconds per hold and release, the best of five rounds of about
// g_seconds each.
template <class HoldAndRelease>
double per_hold(const std::vector<const void *> &records, HoldAndRelease &&hold_and_release) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        uint64_t done = 0;
        const auto start = Clock::now();
        double elapsed = 0.0;
        do {
            for (const void *record : records) hold_and_release(record);
            done += records.size();
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < g_seconds / 5);
        best = std::min(best, elapsed * 1e9 / static_cast<double>(done));
    }
    return best;
}

void run(size_t long_holds) {
    RecordHolds holds;
    for (const void *order : addresses(0x7f0000000000, long_holds)) {
        if (!holds.add(order)) std::abort();
    }
    const std::vector<const void *> records = addresses(0x7f1000000000, kRecords);
    // The inline path an operation takes (the module's HeaderHold).
    const double stack = per_hold(records, [&holds](const void *record) {
        if (!holds.calls.push(record) && !holds.add(record)) std::abort();
        core_call(record);
        if (!holds.calls.pop(record)) holds.remove(record);
    });
    // The same hold through the table.
    const double table = per_hold(records, [&holds](const void *record) {
        if (!holds.add(record)) std::abort();
        core_call(record);
        holds.remove(record);
    });
    std::printf("%6zu long holds   stack %6.2f ns   table %6.2f ns   stack / table %5.2f\n", long_holds, stack,
                table, stack / table);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) g_seconds = std::atof(argv[1]);
    std::printf("one hold and release per record, %zu records cycled\n", kRecords);
    for (size_t long_holds : {size_t{10}, size_t{1000}}) run(long_holds);
    return 0;
}
