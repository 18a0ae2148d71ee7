// Named shared-memory sections.
//
// A section is named by a page name (the name the page header records, which
// other processes open it by); its system object name is the POSIX name
// "/" + page name (a leading '/' of the page name skipped). Object names
// are kept within the length a "Global\"-prefixed section name may have,
// so that page names stay the same wherever the pages are made.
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

// Where the system lists the sections, each as a file named by its object
// name without the leading '/': where a user finds (and may remove) sections
// that processes which ended without removing them left behind.
#define PLATFORM_SHM_FOLDER "/dev/shm"

// Writes the POSIX object name of `page_name` into `out` (at least
// PLATFORM_SHM_MAX_OBJECT_NAME + 1 bytes). The name keeps at most as many
// characters of the page name as the "Global\" form would.
void platform_shm_object_name(const char *page_name, char *out);

// Creates the section `page_name` of `size` bytes and maps all of it for
// reading and writing. The descriptor is closed right after the mapping
// attempt; the view keeps the section alive. Returns the view, or NULL with
// errno set (EEXIST when the name is taken). A section that was created but
// could not be sized or mapped is unlinked again, so its name stays free.
// The section's memory is committed when it is made (as the original
// platform commits a section's size): a section that the system cannot back
// is refused here rather than faulting on first write.
void *platform_shm_create(const char *page_name, size_t size);

// Bytes of the system's memory page: mapped ranges start and end on them.
size_t platform_system_page_size(void);

// Runs `prepare` in the forking thread before every fork of this process,
// then `parent` in the parent and `child` in the child once it is done.
// Returns 0, or -1 with errno set.
int platform_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

// ---- Sections at fixed places of an address window ----
// Processes that fork after a window is reserved inherit it at the same
// address, so a section mapped at the same place of the window by each of
// them has the same address everywhere, and pointers into it hold in all.

// Reserves `size` bytes of address space that nothing is mapped into and no
// memory backs (every access faults until a section is mapped there).
// Returns its start, or NULL with errno set.
void *platform_window_reserve(size_t size);

// Gives back a reservation and every section mapped inside it.
void platform_window_release(void *start, size_t size);

// Creates the section `page_name` of `size` bytes as platform_shm_create does
// and maps it at `place`, a page-aligned range of a reservation. Unlike
// platform_shm_create it leaves the name to the caller, who removes it with
// platform_shm_remove. Returns `place`, or NULL with errno set; on failure
// the name is free again and the range is reserved as before.
void *platform_shm_create_at(const char *page_name, size_t size, void *place);

// Opens the existing section `page_name`: its size in bytes goes to `*size`
// and its first `header_size` bytes to `header`. Returns a descriptor for
// platform_shm_map_at and platform_shm_close, or -1 with errno set (ENOENT
// when no section has that name; EIO when it is shorter than the header).
int platform_shm_open(const char *page_name, size_t *size, void *header, size_t header_size);

// Maps `size` bytes of an open section at `place` inside a reservation.
// Returns 0, or -1 with errno set (the range is then reserved as before).
int platform_shm_map_at(int section, size_t size, void *place);

void platform_shm_close(int section);

// Puts a range of a reservation back to reserved (unmapping a section).
void platform_window_unmap(void *place, size_t size);

// Removes the name of a section; mapped views stay valid.
void platform_shm_remove(const char *page_name);

// ---- Memory shared with forked children ----

// `size` zeroed bytes shared with every process forked from this one
// afterwards, at the same address in each. NULL with errno set on failure.
void *platform_shared_alloc(size_t size);

// Gives back memory from platform_shared_alloc (of that size).
void platform_shared_free(void *memory, size_t size);

// ---- Process groups ----
// A group records which processes share something. Each member holds its
// share for as long as it lives: the share ends with the process however it
// ends (exit, signal, exec), so a process killed by a signal never counts as
// a member afterwards. The group is inherited by forked children, which join
// it with platform_group_join.

// A new group whose only member is this process: a descriptor, or -1 with
// errno set.
int platform_group_new(void);

// Makes this process a member of an inherited group. Returns 0 or -1.
int platform_group_join(int group);

// Ends this process's share. Returns 1 when no other process holds a share
// any more (this one was the last), 0 otherwise.
int platform_group_leave(int group);

// Closes the group's descriptor (the share of this process ends with it).
void platform_group_close(int group);

#ifdef __cplusplus
}
#endif
