// What the binding files of `velmora.backtest.fillwright` share with each
// other (other modules include fillwright_capi.h only).
#pragma once

#include <Python.h>

#include "backtest/fillwright_capi.h"
#include "backtest/fillwright_state.h"
#include "base/quenlo/dealkit_capi.h"
#include "busbridge/sim_registration.h"
#include "pulvane/pulvane_capi.h"
#include "pyapi/pending_error.h"
#include "pyapi/ref.h"
#include "pyapi/unraisable.h"
#include "quenlo/quenlo_capi.h"

namespace fillwright {

extern PyTypeObject SimMatchEx_Type;
extern SimMatchExVtable sim_match_ex_vtable;

inline SimMatchExObject *as_sim(PyObject *self) { return reinterpret_cast<SimMatchExObject *>(self); }
inline PyObject *as_object(SimMatchExObject *self) { return reinterpret_cast<PyObject *>(self); }

// ---- start-up (fillwright.cpp, fillwright_imports.cpp) ----

// Binds what the state holds of the other modules; false with the exception
// of the first binding that failed.
bool bind_outside();
// Readies SimMatchEx, publishes its table and adds it to the module.
bool ready_sim_match_ex(PyObject *module);
// Imports the standard random module (as py_random) and the package's
// LOGGER into the module.
bool import_names(PyObject *module);

// ---- shared pieces (sim_support.cpp) ----

// Runs `body` as inside a py::PendingError: an exception pending before is
// kept, whatever the body leaves set is dropped. Setting an exception aside
// costs a fetch and a restore even when none is pending, and on the paths
// of every message and every fill none is: then the body just runs.
template <class Body>
void with_pending_error_aside(Body &&body) {
    if (PyErr_Occurred() != nullptr) {
        py::PendingError aside;
        body();
        return;
    }
    body();
    PyErr_Clear();
}

// format(obj, format_text) as a new reference.
py::Ref format_object(PyObject *obj, const char *format_text = "");

// The header of a TradeInstruction that carries an instruction header, or
// null (no exception) for anything else: the bus and the working map are
// never trusted with raw addresses.
md_trade_instruction *instruction_header_of(PyObject *obj);
// The header of a MarketData record, or null (no exception).
const md_variant *market_data_header_of(PyObject *obj);

// The host hooks that hold a working order's header through quenlo, so
// that nothing releases or rewrites it while the context works on it.
int hold_order_header(const md_trade_instruction *header);
void release_order_header(const md_trade_instruction *header);

// The claim of one operation that reads its arguments from Python objects
// before the core call (an order's id, a record's header): taken before the
// first of those reads, so that another thread's operation is waited out
// (with the interpreter lock released) before anything is read, none runs
// between the reads and the core call, and an operation that the reads'
// Python code starts on this thread is refused as busy, with words saying
// that `reader` (e.g. "launch_order()") was reading. The core call then
// runs inside it, in its `_claimed` form, after core_starts().
//
//     OperationClaim claim(sim->context, "launch_order()");
//     if (!check_claim(sim, claim.result(), "launch_order")) return nullptr;
//     ... read, then core_starts(ctx), RecordHold and the core call ...
class OperationClaim {
public:
    OperationClaim(sim_match_ctx *ctx, const char *reader)
        : ctx_(ctx), result_(c_sim_claim(ctx, SIM_REENTRY_REFUSE)), held_(result_ == SIM_OK) {
        if (held_) ctx_->host_reading = reader;
    }
    ~OperationClaim() { release(); }
    OperationClaim(const OperationClaim &) = delete;
    OperationClaim &operator=(const OperationClaim &) = delete;

    // SIM_OK, or why nothing was claimed (a c_sim_claim result).
    int result() const { return result_; }
    // Gives the claim back before the scope ends (what follows the core
    // call runs outside it).
    void release() {
        if (!held_) return;
        held_ = false;
        ctx_->host_reading = nullptr;
        c_sim_unclaim(ctx_);
    }
    // The claim's reading is over: from here on, what the operation runs is
    // its listeners and publishers. Called by the core calls below, which
    // run inside this thread's claim of `ctx`.
    static void core_starts(sim_match_ctx *ctx) { ctx->host_reading = nullptr; }

private:
    sim_match_ctx *ctx_;
    int result_;
    bool held_;
};

// One hold on a record's header for a core call that uses it by address:
// whatever the listeners or other threads run meanwhile, the calls that
// would release or rewrite the record refuse (quenlo_capi.h). Taken and
// given back inline, on quenlo's stack of operations' holds.
class RecordHold : public HeaderHold {
public:
    explicit RecordHold(const void *header) : HeaderHold(header, state().holds) {}
};

// The record an operation holds (RecordHold), noted in its context for the
// length of the core call, by the claim's holder: a forked child gives it
// back for an operation that the fork cut off (sim_claim.h), which would
// otherwise keep it refused for good.
class OperationRecord {
public:
    OperationRecord(sim_match_ctx *ctx, const void *header) : ctx_(ctx) {
        ctx_->operation_record = static_cast<const md_variant *>(header);
    }
    ~OperationRecord() { ctx_->operation_record = nullptr; }
    OperationRecord(const OperationRecord &) = delete;
    OperationRecord &operator=(const OperationRecord &) = delete;

private:
    sim_match_ctx *ctx_;
};

// RuntimeError when this thread runs an operation on the object's context
// already: an operation started from a listener or an overridden on_order /
// on_report of the same object, or from Python code that an operation runs
// while it reads its arguments, would free or change what the running
// operation still uses. An operation of another thread is not refused: the
// core call waits for it.
bool ensure_not_busy(SimMatchExObject *self, const char *method);
// Maps a c_sim_claim result (or a core result that carries one) to its
// exception and returns false: SIM_ERR_BUSY to that RuntimeError, a wait
// that would deadlock or a context a fork cut off to a RuntimeError saying
// so, an interrupted wait to the exception its signal handler raised (set
// already). True for any other result.
// (check_claim for a result other than SIM_OK: the operations run it inline.)
bool check_claim_other(SimMatchExObject *self, int rc, const char *method);
inline bool check_claim(SimMatchExObject *self, int rc, const char *method) {
    return rc == SIM_OK || check_claim_other(self, rc, method);
}
// Why this thread cannot run an operation on the context now (rc as
// above), as the tail of a sentence: "cannot run while ...", "would wait
// for ever: ...", "cannot run: ...". Empty with an exception set when the
// text cannot be made.
py::Ref claim_failure_text(const sim_match_ctx *ctx, int rc);
// What keeps this thread from running an operation on the context (a
// SIM_ERR_BUSY claim): "while the simulator notifies its listeners or
// publishes", or "while the simulator's <reader> reads its arguments ...".
py::Ref busy_situation(const sim_match_ctx *ctx);
// The simulator object whose listener `ctx` calls, or null (borrowed).
PyObject *simulator_of(const sim_match_ctx *ctx);
// A context that a fork cut off in the middle of an operation cannot be
// claimed again: its bus hooks are unwired without a claim (so that the
// engine stops calling into it) and the context is never freed.
void abandon_cut_off(sim_match_ctx *ctx);

// ---- construction and properties (sim_match_ex.cpp, sim_properties.cpp) ----

extern PyGetSetDef sim_getset[];
// Sets the seed from `value` (None draws one from the clock), reseeds the
// context and remakes `random`, as construction and the `seed` setter do.
bool apply_seed(SimMatchExObject *self, PyObject *value);
// random.Random(seed) of the module's py_random.
py::Ref new_random(uint64_t seed);

// ---- order flow (sim_order_flow.cpp, sim_prices.cpp) ----

PyObject *sim_launch_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// The check every launch path makes before the core sees an order: false
// with ValueError "Invalid instruction <order>, OrderId already in working or
// history" when the order's id is a key of `working` or `history` (or with
// the error reading them raised).
bool check_new_order_id(SimMatchExObject *self, PyObject *order);
// Sets that ValueError for `order` (also what a refused core launch gives);
// returns null.
PyObject *raise_invalid_instruction(PyObject *order);
// The core calls with the record they use held (RecordHold), its header read
// here: what the caller runs before must be its last Python code, and the
// caller holds the context's claim (OperationClaim). The core's result, or
// SIM_ERR_ALLOC with MemoryError when the hold could not be taken;
// cancel_held gives SIM_ERR_NULL for an object that is no order with a
// header.
int launch_held(sim_match_ctx *ctx, PyObject *order);
int cancel_held(sim_match_ctx *ctx, PyObject *order);
// The core's market-data call, said to throw nothing (the core never
// throws, and nothing may unwind into the interpreter): the hold around it
// then needs no unwinding path, and stays in registers.
inline int core_on_market_data(sim_match_ctx *ctx, const md_variant *header) noexcept {
    return c_sim_on_market_data_claimed(ctx, header);
}
// Inline: the direct call and the bus run it for every record.
inline int market_data_held(sim_match_ctx *ctx, const md_variant *header) {
    OperationClaim::core_starts(ctx);
    RecordHold hold(header);
    if (!hold.taken()) return SIM_ERR_ALLOC;
    OperationRecord noted(ctx, header);
    return core_on_market_data(ctx, header);
}
PyObject *sim_cancel_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_eod(PyObject *self, PyObject *unused);
PyObject *sim_clear(PyObject *self, PyObject *unused);
PyObject *sim_on_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// The two messages of a simulator that is not wired in C.
enum class Update { order, report };
// What on_order(order=value) / on_report(report=value) do:
// engine.put(topic=topic_set.on_order, order=value) (on_report, report=value).
// A C engine takes the message through its C entry, without a call; None,
// or null with the exception put() raises.
PyObject *put_update(SimMatchExObject *self, Update update, PyObject *value);
PyObject *sim_on_report(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// Calling the object, through tp_call and through the vectorcall protocol.
PyObject *sim_call(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *sim_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames);
PyObject *sim_best_price(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_worst_price(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// ---- the listener (sim_listener.cpp) ----

// The context listener of every object: mirrors placements, fills and
// cancels into `working` / `history` and, unless wired in C, calls
// on_order / on_report. Never leaves an exception set.
void fillwright_callback(sim_match_ctx *ctx, int event, sim_order_node *node, void *data, void *user);
// What the core needs from its host: order references, holds on their
// headers, publishing, unregistering.
extern const sim_host sim_bus_host;

// ---- registration (py_sim_registration.cpp) ----

PyObject *sim_register(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_unregister(PyObject *self, PyObject *unused);
// Undoes whatever the object registered (C or Python wiring); false with an
// exception when a Python engine's unregister_handler raised or the context
// could not be claimed (check_claim, with `method` as the caller's name).
bool undo_registration(SimMatchExObject *self, const char *method);
// Visits / drops the references of the object's wirings (garbage collection).
int traverse_registration(SimMatchExObject *self, visitproc visit, void *arg);
void drop_python_wiring(SimMatchExObject *self);

// Registers the context on a C engine from a filled record (copied); 0, -1,
// -2 or -6 (everything undone); -4 from inside an operation on the context.
// Both wait for an operation of another thread to finish first.
int register_on_bus(sim_match_ctx *ctx, const sim_registration *record);
// 0, or -1 for a null or unregistered context; -4 from inside an operation.
int unregister_from_bus(sim_match_ctx *ctx);
// unregister_from_bus for a caller that holds the context's claim (release).
int unregister_claimed(sim_match_ctx *ctx);

// ---- bus coupling (sim_bus_bridge.cpp) ----

// The kind-12 handler of the simulator's hooks (user = the context).
void on_bus_message(evt_message_payload *payload, void *user);
// A payload for `topic` with the keywords `kwargs` (a dict, None or null),
// requested through `allocator`; null with an exception set.
evt_message_payload *new_message_payload(PyObject *topic, PyObject *kwargs, allocator_protocol *allocator);
// Drops the payload's references and releases its buffer (interpreter lock held).
void free_message_payload(evt_message_payload *payload);
// Publishes {key: value} on a topic into the registration's queue: 0, -1, -6.
int publish_on_bus(sim_match_ctx *ctx, const evt_topic *topic_record, PyObject *topic, const char *key,
                   PyObject *value);
// Publishes a copy of the report, the record its byte image rebuilds: 0, -1, -6.
int publish_report_on_bus(sim_match_ctx *ctx, const md_trade_report *report);

// ---- reports (sim_listener.cpp) ----

// A TradeReport that owns a copy of `report` (a fill's scratch report),
// made in one step: the copy __copy__ makes of it, or with `as_image` the
// one from_bytes rebuilds of its byte image. Empty with an exception set.
py::Ref owned_report_copy(const md_trade_report *report, bool as_image);

} // namespace fillwright
