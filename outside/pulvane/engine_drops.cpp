// Reporting the messages a full queue dropped. The producers that drop
// (the simulator publishing from C) may run where Python cannot be called,
// and the queue core never calls it, so they only count, in the queue's
// `dropped`; the engine turns the count into warnings through the package's
// LOGGER from threads that hold the interpreter lock: the consumer after
// each message, run_once(), drain(), stop() and the engine's tear-down.
//
// One warning covers every drop since the previous one. While drops go on,
// at most one warning a second is logged; what is left is reported as soon
// as the queue has emptied, the engine is drained or it stops, so no drop
// goes unreported while the queue is being consumed.
#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/logger.h"
#include "pyapi/unraisable.h"

namespace buscore {

using py::Ref;

namespace {

constexpr std::chrono::seconds kReportInterval{1};

void log_drops(PulvaneObject *self, uint64_t fresh, uint64_t total) {
    Ref text = Ref::steal(PyUnicode_FromFormat(
        "event engine dropped %llu message(s): its queue of %llu slots was full (%llu dropped in all)",
        static_cast<unsigned long long>(fresh), static_cast<unsigned long long>(self->engine->capacity),
        static_cast<unsigned long long>(total)));
    if (!py::log(state().module_dict, "warning", text.get())) {
        py::report_unraisable(nullptr); // not the engine: this may run in its tear-down
    }
}

} // namespace

void report_drops(PulvaneObject *self, DropReport when) {
    EngineRuntime *runtime = runtime_of(self);
    if (runtime == nullptr || self->engine == nullptr) return;
    // Most calls find nothing new: that look takes no lock. A drop counted
    // meanwhile by another thread is reported by a later call.
    if (__atomic_load_n(&self->engine->dropped, __ATOMIC_RELAXED) == runtime->drops_reported) return;
    const uint64_t dropped = c_evt_engine_dropped(self->engine);
    if (dropped == runtime->drops_reported) return;
    const auto now = std::chrono::steady_clock::now();
    const bool recently = runtime->drops_ever_reported && now - runtime->last_drop_report < kReportInterval;
    if (when == DropReport::when_due && recently && c_evt_engine_pending(self->engine) != 0) return;
    const uint64_t fresh = dropped - runtime->drops_reported;
    runtime->drops_reported = dropped;
    runtime->drops_ever_reported = true;
    runtime->last_drop_report = now;
    log_drops(self, fresh, dropped);
}

} // namespace buscore
