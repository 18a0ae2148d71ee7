#include "calendar/profile_activation.h"

#include <cstdlib>

namespace {

// True from the start to the end of an activation. The listener list stays
// linked as it is while it is walked: a node removed meanwhile is only
// marked (null id, no callback) and freed once the activation is over, so
// the walk never reads a freed node, whichever node a callback removes.
bool activation_running = false;
bool marked_nodes = false;

// Unlinks and frees every node marked during the last activation.
void free_marked_nodes()
{
    if (!marked_nodes) return;
    marked_nodes = false;
    for (ex_profile_listener_t **link = &EX_PROFILE_ACTIVATION_LISTENERS; *link != nullptr;) {
        ex_profile_listener_t *node = *link;
        if (node->id != nullptr) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        std::free(node);
    }
}

// Marks the activation as running for the life of the scope, then frees the
// nodes removed meanwhile.
class ActivationScope {
public:
    ActivationScope() noexcept { activation_running = true; }
    ~ActivationScope()
    {
        activation_running = false;
        free_marked_nodes();
    }
    ActivationScope(const ActivationScope &) = delete;
    ActivationScope &operator=(const ActivationScope &) = delete;
};

} // namespace

extern "C" int c_ex_profile_activation_in_progress(void)
{
    return activation_running ? 1 : 0;
}

extern "C" void c_ex_profile_activate(exchange_profile_t *profile)
{
    // A nested call would run the old profile's deactivation hook again and
    // let the outer activation finish over the inner one's listeners.
    if (activation_running) return;
    exchange_profile_t *old_profile = EX_PROFILE;
    if (profile == nullptr || profile == old_profile) return;
    ActivationScope scope;
    if (old_profile != nullptr && old_profile->on_deactivate != nullptr) old_profile->on_deactivate(old_profile);
    // The cached calendar belongs to the profile going away.
    if (EX_TRADE_CALENDAR_CACHE != nullptr) {
        std::free(EX_TRADE_CALENDAR_CACHE);
        EX_TRADE_CALENDAR_CACHE = nullptr;
    }
    // Listeners see the old profile still active; `next` is read only after a
    // callback returns, and no node is freed before the walk is over.
    for (ex_profile_listener_t *node = EX_PROFILE_ACTIVATION_LISTENERS; node != nullptr; node = node->next) {
        if (node->callback != nullptr) node->callback(EX_PROFILE, profile, node->user_data);
    }
    if (profile->on_activate != nullptr) profile->on_activate(profile);
    EX_PROFILE = profile;
}

extern "C" void *c_ex_profile_add_listener(ex_profile_listener_callback_t callback, void *user_data)
{
    auto *node = static_cast<ex_profile_listener_t *>(std::calloc(1, sizeof(ex_profile_listener_t)));
    if (node == nullptr) return EX_PROFILE_LISTENER_ID_INVALID;
    node->id = node;
    node->callback = callback;
    node->user_data = user_data;
    ex_profile_listener_t **tail = &EX_PROFILE_ACTIVATION_LISTENERS;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return node->id;
}

extern "C" int c_ex_profile_remove_listener(void *listener_id)
{
    if (listener_id == nullptr) return -1; // the mark of a node already removed
    for (ex_profile_listener_t **link = &EX_PROFILE_ACTIVATION_LISTENERS; *link != nullptr; link = &(*link)->next) {
        ex_profile_listener_t *node = *link;
        if (node->id != listener_id) continue;
        if (activation_running) {
            // Never called again; freed when the activation ends.
            node->id = nullptr;
            node->callback = nullptr;
            node->user_data = nullptr;
            marked_nodes = true;
        } else {
            *link = node->next;
            std::free(node);
        }
        return 0;
    }
    return -1;
}
