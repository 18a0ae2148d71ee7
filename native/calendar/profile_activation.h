// Switching the active profile and the listeners told about it.
//
// Nothing here is locked: activation must not run while another thread
// converts times or queries the calendar. A listener callback may remove
// listeners (its own included), but it cannot start another activation.
#pragma once

#include <stdint.h>

#include "venuecore/exchange_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

// The id returned when a listener node could not be allocated (all bits set).
#define EX_PROFILE_LISTENER_ID_INVALID ((void *)UINTPTR_MAX)

// Makes `profile` the active one. In order: nothing when it already is; the
// old profile's on_deactivate; the calendar cache freed; every listener's
// callback(old, new, user_data) in list order; the new profile's on_activate;
// then EX_PROFILE = profile. A null profile is ignored, and so is a call made
// while an activation runs (from a hook or a listener): callers that can
// report an error test c_ex_profile_activation_in_progress first.
void c_ex_profile_activate(exchange_profile_t *profile);
// 1 while c_ex_profile_activate runs its hooks and listeners, else 0.
int c_ex_profile_activation_in_progress(void);
// Appends a listener at the tail of the list and returns its id (the node's
// address), or EX_PROFILE_LISTENER_ID_INVALID when the node cannot be
// allocated (nothing is linked then).
void *c_ex_profile_add_listener(ex_profile_listener_callback_t callback, void *user_data);
// Unlinks and frees the first node with this id: 0, or -1 when none matches.
// During an activation the node is only taken out of the walk (never called
// again) and freed when the activation ends, as the walk may still need it.
int c_ex_profile_remove_listener(void *listener_id);

#ifdef __cplusplus
}
#endif
