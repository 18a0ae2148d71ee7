// Cost of turning unix seconds into a session date-time at the active
// profile (c_ex_profile_session_datetime_from_unix), against glibc's gmtime_r
// over the same timestamps in the same run. Our routine does more than
// gmtime_r (active offset, session type, phase and trading seconds from the
// profile), yet should take at most half its time.
//
// Two sets of timestamps: uniformly random moments of 2015-2026 (the worst
// case: every conversion lands at an unpredictable time of day), and a
// time-ordered feed of 3-second snapshots through the CN trading hours, as
// market data arrives.
//
// Run the Release build: calendar_bench [seconds per case]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "venuecore/exchange_profile.h"
#include "calendar/profile_activation.h"
#include "calendar/session_datetime.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStamps = 1 << 14; // cycled through, so the set stays in cache
double g_seconds = 1.0;
volatile uint64_t g_sink = 0;

std::vector<double> random_moments()
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> when(1420070400.0, 1798761600.0); // 2015-01-01 .. 2027-01-01
    std::vector<double> stamps(kStamps);
    for (double &t : stamps) t = when(rng);
    return stamps;
}

std::vector<double> snapshot_feed()
{
    // From 2024-01-02 (a Tuesday), 09:15 to 15:00 Beijing time on weekdays,
    // every 3 seconds with a little jitter.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.2);
    std::vector<double> stamps;
    for (double midnight = 1704124800.0 - 28800.0; stamps.size() < kStamps; midnight += 86400.0) {
        const int weekday = static_cast<int>((midnight + 28800.0) / 86400.0 + 3) % 7; // 1970-01-01 was a Thursday
        if (weekday >= 5) continue;
        for (double s = 33300.0; s < 54000.0 && stamps.size() < kStamps; s += 3.0) {
            stamps.push_back(midnight + s + jitter(rng));
        }
    }
    return stamps;
}

// Nanoseconds per conversion of `convert` over one pass of the stamps.
template <typename Convert>
double one_pass(const std::vector<double> &stamps, Convert convert)
{
    uint64_t sink = 0;
    const auto start = Clock::now();
    for (const double t : stamps) sink += convert(t);
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    g_sink = g_sink + sink;
    return elapsed / static_cast<double>(stamps.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

uint64_t ours(double t)
{
    session_datetime_t dt;
    if (c_ex_profile_session_datetime_from_unix(t, &dt) != 0) std::abort();
    return dt.date.day + dt.time.second + dt.time.session_phase + dt.date.session_type;
}

uint64_t baseline(double t)
{
    const time_t whole = static_cast<time_t>(t);
    struct tm tm;
    if (gmtime_r(&whole, &tm) == nullptr) std::abort();
    return static_cast<uint64_t>(tm.tm_mday + tm.tm_sec);
}

// Alternates one pass of each for about g_seconds, so that both see the
// same machine; reports medians and the median of the paired ratios.
void run(exchange_profile_t *profile, const char *set_name, const std::vector<double> &stamps)
{
    c_ex_profile_activate(profile);
    std::vector<double> ours_ns;
    std::vector<double> baseline_ns;
    std::vector<double> ratios;
    const auto deadline = Clock::now() + std::chrono::duration<double>(g_seconds);
    do {
        ours_ns.push_back(one_pass(stamps, ours));
        baseline_ns.push_back(one_pass(stamps, baseline));
        ratios.push_back(ours_ns.back() / baseline_ns.back());
    } while (Clock::now() < deadline);
    std::printf("%-8s %-15s session_datetime_from_unix %6.2f ns   gmtime_r %6.2f ns   ratio %.3f\n",
                profile->profile_id, set_name, median(ours_ns), median(baseline_ns), median(ratios));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) g_seconds = std::atof(argv[1]);
    if (c_ex_profile_promote_globals() != 0) return 1;
    const std::vector<double> random = random_moments();
    const std::vector<double> feed = snapshot_feed();
    for (exchange_profile_t *profile : {&EX_PROFILE_DEFAULT, &EX_PROFILE_CN}) {
        run(profile, "random moments", random);
        run(profile, "snapshot feed", feed);
    }
    c_ex_profile_activate(&EX_PROFILE_DEFAULT);
    return 0;
}
