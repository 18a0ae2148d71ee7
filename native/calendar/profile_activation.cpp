#include "calendar/profile_activation.h"

#include <cstdlib>

extern "C" void c_ex_profile_activate(exchange_profile_t *profile)
{
    exchange_profile_t *old_profile = EX_PROFILE;
    if (profile == nullptr || profile == old_profile) return;
    if (old_profile != nullptr && old_profile->on_deactivate != nullptr) old_profile->on_deactivate(old_profile);
    // The cached calendar belongs to the profile going away.
    if (EX_TRADE_CALENDAR_CACHE != nullptr) {
        std::free(EX_TRADE_CALENDAR_CACHE);
        EX_TRADE_CALENDAR_CACHE = nullptr;
    }
    // Listeners see the old profile still active; `next` is read only after a
    // callback returns.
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
    for (ex_profile_listener_t **link = &EX_PROFILE_ACTIVATION_LISTENERS; *link != nullptr; link = &(*link)->next) {
        ex_profile_listener_t *node = *link;
        if (node->id == listener_id) {
            *link = node->next;
            std::free(node);
            return 0;
        }
    }
    return -1;
}
