// One spelling of a compile-time layout check for C and C++ includers. The
// record layouts are shared with other modules, other processes (shared
// memory) and byte images, so every fixed size and offset is checked where
// the record is declared.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#define MD_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#define MD_ALIGNOF(type) alignof(type)
#else
#define MD_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#define MD_ALIGNOF(type) _Alignof(type)
#endif

#define MD_CHECK_SIZE(type, bytes) MD_LAYOUT_CHECK(sizeof(type) == (bytes), #type " must be " #bytes " bytes")
#define MD_CHECK_OFFSET(type, field, at) \
    MD_LAYOUT_CHECK(offsetof(type, field) == (at), #type "." #field " must sit at byte " #at)
