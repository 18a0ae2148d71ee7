// The scratch trade report of a fill and its generated trade id.
#include <cstring>

#include "calendar/session_datetime.h"
#include "matching/sim_internal.h"
#include "matching/sim_rng.h"

namespace velmora::sim {

void make_trade_id(uint64_t *rng_state, long_md_id *out) {
    const uint64_t high = c_sim_rng_step(rng_state) * SIM_RNG_MULTIPLIER;
    const uint64_t low = c_sim_rng_step(rng_state) * SIM_RNG_MULTIPLIER;
    std::memset(out, 0, sizeof *out);
    out->id_type = LONG_ID_UUID;
    for (int i = 0; i < 8; ++i) {
        out->id_data[i] = static_cast<uint8_t>(high >> (8 * i));
        out->id_data[8 + i] = static_cast<uint8_t>(low >> (8 * i));
    }
    // Fixed version and variant bits, so the 16 bytes read as a random UUID.
    out->id_data[7] = static_cast<uint8_t>((out->id_data[7] & 0x0F) | 0x40);
    out->id_data[9] = static_cast<uint8_t>((out->id_data[9] & 0x3F) | 0x80);
}

void write_report(sim_match_ctx *ctx, const md_trade_instruction *order, double volume, double price) {
    md_trade_report &report = ctx->report;
    std::memset(&report, 0, sizeof report);
    report.meta.dtype = DTYPE_TRADE_REPORT;
    report.meta.ticker = order->meta.ticker; // shared text, not copied
    report.meta.timestamp = ctx->timestamp;
    // A clock the calendar cannot convert keeps the zeroed view; either way
    // a simulated fill happens on a normal session day.
    c_ex_profile_session_datetime_from_unix(ctx->timestamp, &report.meta.session_datetime);
    report.meta.session_datetime.date.session_type = SESSION_TYPE_NORMINAL;

    report.price = price;
    report.volume = volume;
    report.side = order->side;
    report.multiplier = order->multiplier;
    report.notional = (volume * price) * report.multiplier;
    report.fee = report.notional * ctx->fee_rate;
    report.order_id = order->order_id;
    make_trade_id(&ctx->rng_state, &report.trade_id);
}

} // namespace velmora::sim
