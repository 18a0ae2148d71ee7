// Makers of allocator records and protocol objects, and the ownership-tree
// operations over protocol buffers. These belong to the allocator modules that
// hand out allocators (heap, shared memory, the market-data protocols); the
// core only requests, carves, extends and releases.
//
// Every maker validates its arguments: a minimum page size of at least 1 and a
// page alignment that is a power of two; a bad argument sets errno to EINVAL
// and returns -1 or null.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "alloc/allocator_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Heap free-list allocators ----

// Initialises `heap` (every field, the lock included): no pages, empty lists.
// Returns 0, or -1 with errno EINVAL.
int c_heap_allocator_init(heap_allocator *heap, size_t min_page_size, size_t page_align,
                          size_t max_page_size);
// A calloc'd, initialised heap allocator; null with errno set on failure.
heap_allocator *c_heap_allocator_new(size_t min_page_size, size_t page_align, size_t max_page_size);
// Tear-down once nothing uses the allocator any more: frees its pages and
// destroys its lock (the record itself stays the caller's).
void c_heap_allocator_release_pages(heap_allocator *heap);
// c_heap_allocator_release_pages, then free() of a record made by c_heap_allocator_new.
void c_heap_allocator_delete(heap_allocator *heap);

// ---- Shared-memory allocators ----
// A context is shared by its maker and every process forked from it
// afterwards. Each context has an address window (alloc/shm_window.h) that
// bounds the bytes of all its pages together; a page that would pass it is
// refused like any failed allocation. Pages are mapped at fixed places of the
// window, so they must be whole system pages: a context whose
// `min_page_size` or `max_page_size`, rounded up to `page_align`, is not a
// whole number of system pages (platform_system_page_size) is refused with
// EINVAL when it is made, since it could never make the pages its requests
// grow by. With a `page_align` smaller than the system page, an explicit
// c_shm_extend size that is not whole system pages is refused (EINVAL) too.

// Initialises `ctx` in memory the caller provides (shared with the processes
// that will use it, and not holding a live context: release that first): no
// pages, empty lists, the lock initialised, and a window of `window_size`
// bytes reserved (0: the default, AP_SHM_DEFAULT_WINDOW_SIZE). `name_prefix`
// must be non-null and shorter than 64 bytes. Returns 0, or -1 with errno set
// (EINVAL for bad arguments, page sizes among them; ENOMEM when the window
// cannot be reserved).
int c_shm_allocator_ctx_init_window(shm_allocator_ctx *ctx, const char *name_prefix, size_t min_page_size,
                                    size_t max_page_size, size_t page_align, size_t window_size);
// c_shm_allocator_ctx_init_window with the default window.
int c_shm_allocator_ctx_init(shm_allocator_ctx *ctx, const char *name_prefix, size_t min_page_size,
                             size_t max_page_size, size_t page_align);
// Tear-down of a context made by c_shm_allocator_ctx_init*: gives back its
// window (the pages' names go when no other process shares it) and destroys
// its lock. The memory stays the caller's.
void c_shm_allocator_ctx_release(shm_allocator_ctx *ctx);

// A context in memory shared with every process forked from this one
// afterwards, initialised as above; null with errno set on failure.
shm_allocator_ctx *c_shm_allocator_ctx_new_window(const char *name_prefix, size_t min_page_size,
                                                  size_t max_page_size, size_t page_align, size_t window_size);
shm_allocator_ctx *c_shm_allocator_ctx_new(const char *name_prefix, size_t min_page_size,
                                           size_t max_page_size, size_t page_align);
// c_shm_allocator_ctx_release, then gives back the memory of a context made by
// c_shm_allocator_ctx_new*. Every handle over it must have been released first.
void c_shm_allocator_ctx_delete(shm_allocator_ctx *ctx);

// Initialises a per-process handle over `ctx` (no pages in this process yet).
int c_shm_allocator_init(shm_allocator *handle, shm_allocator_ctx *ctx);
shm_allocator *c_shm_allocator_new(shm_allocator_ctx *ctx);
// Tear-down once nothing uses the handle any more: frees this process's page
// nodes (the record itself stays the caller's). The pages stay mapped for the
// life of the process, so blocks still on the context's lists stay valid.
void c_shm_allocator_release_nodes(shm_allocator *handle);
// c_shm_allocator_release_nodes, then free() of a handle made by c_shm_allocator_new.
void c_shm_allocator_delete(shm_allocator *handle);

// ---- Root protocols ----
// A root protocol is a live protocol header (magic set, ref_count 1) whose
// back-end references and flags decide how buffers requested through it are
// made. It is itself a protocol buffer of no payload, requested through a
// bare header carrying those references; release it with c_ap_free of
// c_ap_root_buffer(root) (or c_ap_free_owned).

allocator_protocol *c_ap_root_heap(heap_allocator *heap, int with_lock);
allocator_protocol *c_ap_root_shm(shm_allocator *handle, int with_lock);
// A root over plain calloc (with_lock has no lock to take there but is kept
// and handed on to buffers requested through it).
allocator_protocol *c_ap_root_calloc(int with_lock);
// The buffer of a header (header + 96), as c_ap_free expects it.
void *c_ap_root_buffer(allocator_protocol *root);

// ---- Hooks ----

// Appends a calloc'd hook node to the list of `header` (hooks run in the
// order they were attached). The core frees the node with free() when the
// header is released. Returns the node, or null (EINVAL for a null header,
// ENOMEM).
ap_hook *c_ap_attach_hook(allocator_protocol *header, ap_hook_fn fn, void *user_data,
                          uintptr_t owner_word);

// ---- Ownership tree and sharing (buffers are protocol buffers) ----

// Makes `child` the newest owned child of `parent`. Refused with EINVAL (-1)
// for null buffers, a child that already has an owner, or a child that is
// `parent` or one of its owners (a cycle). Aborts, like c_ap_protocol_from_ptr,
// on a pointer that is not a live protocol buffer.
int c_ap_adopt(void *parent, void *child);
// Adds one share: a shared buffer refuses c_ap_free until it is unshared.
// Returns the new share count, or -1 with EINVAL for null.
int64_t c_ap_share(void *buffer);
// Drops one share; the last one stays (it is released by c_ap_free).
// Returns the new share count, or -1 with EINVAL for null or an unshared buffer.
int64_t c_ap_unshare(void *buffer);
// Releases `buffer` and everything it owns, children before their owners,
// each through the checked c_ap_free. Null does nothing.
void c_ap_free_owned(void *buffer);

#ifdef __cplusplus
}
#endif
