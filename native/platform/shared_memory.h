// Named shared-memory sections.
//
// A section is named by a page name; its system object name is the page name
// behind the "Global\" namespace of the original platform, which here becomes
// the POSIX name "/" + page name (a leading '/' of the page name skipped).
// Sections are created exclusively (an existing name is a failure, so nobody
// can plant a section under a predictable name), readable and writable by the
// same user only, and unlinked when the process that created them exits (not
// when a forked child of it does).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Longest object name, in characters, including the namespace prefix.
#define PLATFORM_SHM_MAX_OBJECT_NAME 255

// Writes the POSIX object name of `page_name` into `out` (at least
// PLATFORM_SHM_MAX_OBJECT_NAME + 1 bytes). The name keeps at most as many
// characters of the page name as the "Global\" form would.
void platform_shm_object_name(const char *page_name, char *out);

// Creates the section `page_name` of `size` bytes and maps all of it for
// reading and writing. The descriptor is closed right after the mapping
// attempt; the view keeps the section alive. Returns the view, or NULL with
// errno set (EEXIST when the name is taken). A section that was created but
// could not be sized or mapped is unlinked again, so its name stays free.
void *platform_shm_create(const char *page_name, size_t size);

#ifdef __cplusplus
}
#endif
