// Records of the matching core: the context that simulates one instrument,
// its working-order nodes and listeners, the host hooks through which the
// interpreter-free core reaches order objects and the bus, and the result
// and event codes.
#pragma once

#include <stdint.h>

#include "alloc/allocator_protocol.h"
#include "records/md_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the core operations.
enum {
    SIM_OK = 0,
    SIM_ERR_NULL = -1,        // null context, header or id (or a header that is no instruction)
    SIM_ERR_DUPLICATE = -2,   // the order id is already working
    SIM_ERR_NOT_WORKING = -3, // no working order has the id
    SIM_ERR_BUSY = -4,        // called from inside a running operation on the same context and thread
    SIM_ERR_ALLOC = -6,       // a node could not be allocated
    // Claims that end without the context (sim_claim.h); nothing changed.
    SIM_ERR_DEADLOCK = -7,    // the wait would close a cycle of threads waiting for each other's contexts
    SIM_ERR_INTERRUPTED = -8, // the host ended the wait (wait_interrupted)
    SIM_ERR_CUT_OFF = -9,     // a fork cut the context's running operation off: it can never run again
};

// Events passed to listeners.
enum {
    SIM_EVENT_FILL = 0,   // node still linked; data = the context's scratch report
    SIM_EVENT_CANCEL = 1, // node still linked; data null
    SIM_EVENT_PLACED = 2, // node just linked; data null
};

typedef struct sim_match_ctx sim_match_ctx;
// The working orders filed by direction and limit (sim_order_index.h); the
// core's own, opaque to everyone else.
typedef struct sim_order_index sim_order_index;
// The bus registration of a context; laid out by the bus coupling. The core
// only tests whether a context has one.
typedef struct sim_registration sim_registration;

// One working order. A zeroed calloc block, released with free().
typedef struct sim_order_node {
    long_md_id order_id;            // copy of the header's id taken at launch
    md_trade_instruction *header;   // borrowed; outlives the node
    void *order;                    // opaque order object (one reference through the host), may be null
    uint64_t transaction_count_at_placement;
    struct sim_order_node *next;    // next older node
    // Kept by the core for its order index: the next newer node (null at the
    // head), the launch number (newer orders have larger ones) and the
    // direction (+1, -1, or 0 for orders without a limit or a direction)
    // and limit the order is filed under, read from the header at launch.
    struct sim_order_node *prev;
    uint64_t launch_seq;
    double index_limit;
    int32_t index_side;
} sim_order_node;

typedef void (*sim_listener_fn)(sim_match_ctx *ctx, int event, sim_order_node *node, void *data, void *user);

// One listener, a calloc block; `id` is its own address, the handle its
// owner keeps to remove it.
typedef struct sim_listener {
    sim_listener_fn fn;
    void *user;
    void *id;
    struct sim_listener *next;
} sim_listener;

// What the core needs from whoever hosts it (the interpreter binding and the
// bus coupling). The core never dereferences order objects: it only hands
// them to these hooks. Every hook may be null; a context without a host keeps
// no references and publishes nothing.
typedef struct sim_host {
    void (*retain)(void *order);  // take one reference to an order object
    void (*release)(void *order); // drop one
    // Publish an order update (on-order topic, key "order") / a trade report
    // (on-report topic, key "report"). Called only while the context has a
    // registration; results are ignored by the core.
    int (*publish_order)(sim_match_ctx *ctx, void *order);
    int (*publish_report)(sim_match_ctx *ctx, const md_trade_report *report);
    // Undo the context's registration; called by c_sim_release, which holds
    // the context's claim already.
    int (*unregister)(sim_match_ctx *ctx);
    // Called around a wait for a context that another thread holds, so that
    // the waiting thread lets go of whatever the holder may need to finish
    // (the interpreter lock): begin_wait's result is handed to end_wait.
    void *(*begin_wait)(void);
    void (*end_wait)(void *state);
    // Asked every few milliseconds while such a wait lasts, with no lock of
    // the core held: non-zero ends the wait (the claim fails with
    // SIM_ERR_INTERRUPTED), and then the hook has already taken back what
    // begin_wait let go (end_wait is not called). Null: the wait lasts until
    // the context comes free.
    int (*wait_interrupted)(void *state);
    // Hold / let go of an order's header while its node is in the working
    // list (taken when the node is linked, given back before the node and
    // its object reference go), so that the host can refuse whatever would
    // release or rewrite the header meanwhile. hold_record returns 0, or
    // non-zero when it cannot hold (the launch then fails as out of memory).
    // release_record also gives back the hold of a context's
    // operation_record (any kind of record) in a forked child.
    int (*hold_record)(const md_trade_instruction *header);
    void (*release_record)(const md_trade_instruction *header);
} sim_host;

struct sim_match_ctx {
    // Protocol through which message payloads are requested: a small buffer
    // the context requests for itself, on the back end of the first record it
    // sees, with with_lock set (payloads are released on the bus consumer's
    // thread). Owned; released by c_sim_release. Null until then.
    allocator_protocol *allocator;
    double timestamp;                   // simulated clock: latest market data
    double last_price;                  // market price of the latest market data; NaN at first
    uint64_t transaction_count;         // transactions seen
    uint64_t seed;                      // as given (0 = from the clock)
    uint64_t rng_state;                 // xorshift state, never 0
    double fee_rate;                    // fee as a fraction of each fill's notional
    uint8_t instant_fill;               // fill at launch without waiting for market data
    double lag_ts;                      // seconds an order must exist before it can fill
    uint64_t lag_n_transaction;         // transactions since launch before it can fill
    double hit_prob;                    // probability that a qualifying offer is taken
    double slippery_rate;               // price slippage against the order, as a fraction
    uint8_t incremental_order_volume;   // let order records offer liquidity
    sim_order_node *orders;             // working list, newest first
    uint64_t n_working;
    uint64_t n_finished;
    sim_listener *listeners;            // in the order they were added
    sim_registration *registration;     // non-null while registered on a bus engine
    md_trade_report report;             // scratch report every fill rewrites
    const sim_host *host;               // null = no object references, no publishing
    // The claim of the thread running an operation (sim_claim.h): how many
    // claims that thread holds (0 = idle; touched only by the holder) and
    // which thread it is (accessed atomically; 0 = idle).
    uint32_t busy;
    sim_listener *notifying;            // the listener being called, if any
    uint64_t busy_owner;                // token of the claiming thread
    sim_order_index *index;             // the working orders by direction and limit; null until the first launch
    // Kept by the host for the operation that holds the claim, and read
    // only by the claim's holder: what the host is reading before its core
    // call (a text naming the call, or null), and the record the operation
    // holds through hold_record while it runs (or null), which a forked
    // child gives back for an operation the fork cut off (sim_claim.h).
    const char *host_reading;
    const md_variant *operation_record;
};

#ifdef __cplusplus
}
#endif
