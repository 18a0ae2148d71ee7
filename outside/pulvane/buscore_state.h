// The state of pulvane.buscore: what its import binds from orlet and nimbel,
// its namespace, the interned names and the empty argument tuple of the
// message path, and the emptied keyword dicts kept for later messages.
// PyInit_buscore (buscore_module.cpp) fills it before any engine can be
// made; it then lives as long as the process, since the module is
// initialised once (single phase) and its engines are static types that
// other modules bind by layout. A failed import clears it again.
//
// Process-lifetime C data stays outside it, since no import's failure may
// free it: the engines' allocator root (`engine_protocol`, made once and
// taken again by an import after a failed one: every engine, hook map and
// payload points at it for its life), the payload buffers kept for reuse
// (they hold no Python reference), the registry of running consumers, the
// fork counters and the fork handlers, which pthread_atfork cannot take back
// (engine_consumer.cpp).
#pragma once

#include <Python.h>

#include <new>
#include <vector>

#include "pulvane/pulvane_capi.h"
#include "pyapi/ref.h"

namespace buscore {

// The interned names (pyapi/interned_names.h). "topic" is read for every
// message put: a keyword of a call that is this very object is the topic.
struct Names {
    PyObject *topic; // "topic"
};

// The keyword dicts of messages that nobody was handed (see
// recycle_unread_dicts), emptied and kept for the next messages: a
// simulator's updates that nothing listens to then make no new objects for
// the collector to count. Up to one default queue's worth of dicts;
// interpreter lock held.
class DictPool {
public:
    // An empty dict, from the pool or new.
    py::Ref take() {
        if (kept_.empty()) return py::Ref::steal(PyDict_New());
        PyObject *dict = kept_.back();
        kept_.pop_back();
        return py::Ref::steal(dict);
    }
    // Keeps an empty dict that nothing else can reach (or lets it go).
    void keep(py::Ref dict) {
        if (kept_.size() >= kKept) return;
        try {
            kept_.push_back(dict.get());
        } catch (const std::bad_alloc &) {
            return;
        }
        PyObject *kept = dict.release(); // the pool's reference now
        static_cast<void>(kept);
    }
    // Lets go of every dict kept.
    void clear() {
        while (!kept_.empty()) static_cast<void>(take());
    }

private:
    static constexpr size_t kKept = 65536;
    std::vector<PyObject *> kept_;
};

struct State {
    // orlet's Topic and nimbel's EventHook with its table.
    PyTypeObject *topic_type = nullptr;
    PyTypeObject *event_hook_type = nullptr;
    EventHookVtable *event_hook_table = nullptr;
    // The module's namespace, where LOGGER (the package's) is looked up at
    // each use.
    PyObject *module_dict = nullptr;
    Names names{};
    // The empty argument tuple every message payload carries, made at
    // import so that making a payload cannot fail for want of it.
    PyObject *empty_args = nullptr;
    DictPool message_dicts;
};

namespace state_detail {
extern State the_state; // buscore_state.cpp
} // namespace state_detail

// The module's state (every object field a strong reference, or null).
// Inline: every message put and dispatched reads it, and a read is then a
// plain global access.
inline State &state() { return state_detail::the_state; }

// The interned names and the empty argument tuple: the import's first step;
// false with the exception set.
bool init_state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace buscore
