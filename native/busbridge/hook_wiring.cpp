// Filing a registration's hooks in the engine's hook maps with the C handler
// entry on each, and undoing it. The maps hold one reference per filed hook
// object; nothing here takes a lock (the binding holds the interpreter lock,
// which is what the engine's consumer holds while it reads the maps).
#include "busbridge/sim_registration.h"

#include <cstring>

#include "bus/evt_hook_handlers.h"

namespace {

void *value_of(byte_map_entry *entry) {
    uintptr_t address = 0;
    std::memcpy(&address, byte_map_entry_value(entry), sizeof address);
    return reinterpret_cast<void *>(address);
}

// The object filed under the topic's key, or null.
void *filed_object(const sim_registration *reg, const evt_topic *topic) {
    byte_map *map = c_sim_map_for(reg, topic);
    if (map == nullptr || topic->key == nullptr || topic->key_len == 0) return nullptr;
    byte_map_entry *entry = c_byte_map_find(map, topic->key, topic->key_len);
    return entry != nullptr ? value_of(entry) : nullptr;
}

int64_t find_entry(const evt_hook *hook, evt_handler_fn fn, void *user) {
    for (uint64_t i = 0; i < hook->n_handlers; ++i) {
        const evt_hook_handler &entry = hook->handlers[i];
        if (entry.kind == EVT_HANDLER_C && entry.fn == fn && entry.user == user) return static_cast<int64_t>(i);
    }
    return -1;
}

void remove_entry(evt_hook *hook, evt_handler_fn fn, void *user) {
    const int64_t at = find_entry(hook, fn, user);
    if (at >= 0) c_evt_hook_remove_at(hook, static_cast<uint64_t>(at));
}

// What one call of c_sim_wire_hooks did to one hook, so that it can be undone.
struct HookChange {
    bool filed = false;       // the map took a reference to our hook object
    void *displaced = nullptr; // the hook object filed before; still holds the map's reference
    bool entry_added = false;
};

class Wiring {
public:
    Wiring(sim_registration *reg, evt_handler_fn fn, void *user, const sim_bridge_refs *refs)
        : reg_(reg), fn_(fn), user_(user), refs_(refs) {}

    bool file(int which) {
        const sim_hook_view view = c_sim_hook_view(reg_, which);
        void *const before = filed_object(reg_, view.topic);
        if (before == view.hook_object) return true; // already filed: the map holds it
        uintptr_t address = reinterpret_cast<uintptr_t>(view.hook_object);
        if (c_byte_map_set(c_sim_map_for(reg_, view.topic), view.topic->key, view.topic->key_len, &address) !=
            BYTE_MAP_OK) {
            return false;
        }
        refs_->retain(view.hook_object);
        changes_[which].filed = true;
        changes_[which].displaced = before;
        return true;
    }

    bool add_entry(int which) {
        evt_hook *hook = c_sim_hook_view(reg_, which).hook;
        if (find_entry(hook, fn_, user_) >= 0) return false; // the context is on this hook already
        if (c_evt_hook_append(hook, EVT_HANDLER_C, fn_, user_) != EVT_HOOK_OK) return false;
        changes_[which].entry_added = true;
        return true;
    }

    // Success: the hook objects this call replaced lose the map's reference.
    void commit() {
        for (HookChange &change : changes_) {
            if (change.displaced != nullptr) refs_->release(change.displaced);
            change = HookChange{};
        }
    }

    // Failure: entries removed, then filings undone newest first, a replaced
    // hook object filed again in place (no allocation) with the map's
    // reference it never lost.
    void undo() {
        for (int which = SIM_HOOK_COUNT - 1; which >= 0; --which) {
            const sim_hook_view view = c_sim_hook_view(reg_, which);
            HookChange &change = changes_[which];
            if (change.entry_added) remove_entry(view.hook, fn_, user_);
            if (change.filed) {
                byte_map *map = c_sim_map_for(reg_, view.topic);
                if (change.displaced != nullptr) {
                    uintptr_t address = reinterpret_cast<uintptr_t>(change.displaced);
                    c_byte_map_set(map, view.topic->key, view.topic->key_len, &address);
                } else {
                    c_byte_map_pop(map, view.topic->key, view.topic->key_len, nullptr);
                }
                refs_->release(view.hook_object);
            }
            change = HookChange{};
        }
    }

private:
    sim_registration *reg_;
    evt_handler_fn fn_;
    void *user_;
    const sim_bridge_refs *refs_;
    HookChange changes_[SIM_HOOK_COUNT];
};

} // namespace

extern "C" {

sim_hook_view c_sim_hook_view(const sim_registration *reg, int which) {
    switch (which) {
    case SIM_HOOK_LAUNCH: return {reg->launch_topic, reg->launch_hook, reg->launch_hook_object};
    case SIM_HOOK_CANCEL: return {reg->cancel_topic, reg->cancel_hook, reg->cancel_hook_object};
    case SIM_HOOK_REALTIME: return {reg->realtime_topic, reg->realtime_hook, reg->realtime_hook_object};
    default: return {nullptr, nullptr, nullptr};
    }
}

byte_map *c_sim_map_for(const sim_registration *reg, const evt_topic *topic) {
    return topic->exact != 0 ? reg->exact_hooks : reg->generic_hooks;
}

int c_sim_same_key(const evt_topic *a, const evt_topic *b) {
    if (a == nullptr || b == nullptr || a->key == nullptr || b->key == nullptr) return 0;
    return a->key_len == b->key_len && std::memcmp(a->key, b->key, a->key_len) == 0;
}

int c_sim_wire_hooks(sim_registration *reg, evt_handler_fn fn, void *user, const sim_bridge_refs *refs) {
    if (reg == nullptr || refs == nullptr) return SIM_WIRE_FAILED;
    Wiring wiring(reg, fn, user, refs);
    bool ok = true;
    for (int which = 0; ok && which < SIM_HOOK_COUNT; ++which) ok = wiring.file(which);
    for (int which = 0; ok && which < SIM_HOOK_COUNT; ++which) ok = wiring.add_entry(which);
    if (!ok) {
        wiring.undo();
        return SIM_WIRE_FAILED;
    }
    wiring.commit();
    return SIM_WIRE_OK;
}

void c_sim_unwire_hooks(sim_registration *reg, evt_handler_fn fn, void *user, const sim_bridge_refs *refs) {
    if (reg == nullptr || refs == nullptr) return;
    for (int which = 0; which < SIM_HOOK_COUNT; ++which) remove_entry(c_sim_hook_view(reg, which).hook, fn, user);
    for (int which = 0; which < SIM_HOOK_COUNT; ++which) {
        const sim_hook_view view = c_sim_hook_view(reg, which);
        if (filed_object(reg, view.topic) != view.hook_object) continue; // someone else's hook now
        c_byte_map_pop(c_sim_map_for(reg, view.topic), view.topic->key, view.topic->key_len, nullptr);
        refs->release(view.hook_object);
    }
}

} // extern "C"
