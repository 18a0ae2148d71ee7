// The address window of a shared-memory context.
//
// Pointers inside shared pages (blocks, free lists, texts a string map keeps)
// are plain addresses, so every process that shares a context must see each
// of its pages at the same address. A context therefore reserves one range of
// address space when it is made, before any process forks from its maker:
// forked processes inherit the range at the same address, and each page is
// mapped at a fixed place inside it, `offset` bytes from its start (the
// context's total size when the page was added). A page that another process
// added is mapped by name, found by walking back from the context's newest
// page, before this process next reads or allocates under the context's lock.
// A page that does not fit in what is left of the window is refused like any
// failed allocation.
//
// What this process has mapped is its own bookkeeping, kept here and never in
// the shared records.
//
// The names of a context's pages are removed when the last process that
// shares the context leaves it: a process leaves when it exits normally,
// releases the context or calls c_shm_leave_all (an interpreter does when it
// finalizes, since one that ends by an unhandled interrupt kills itself
// right after, before the exit handlers could run), and a process that ends
// otherwise (killed, or running another program) simply stops counting. So
// a page that one process added stays reachable by name for every other
// process as long as any of them may still need it, whoever made it and in
// whichever order they end.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "alloc/allocator_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Window of a context made without a size: 16 GiB of address space (it costs
// no memory; the pages inside it do).
#define AP_SHM_DEFAULT_WINDOW_SIZE ((uint64_t)16 << 30)

// The environment variable that gives the package's shared-memory context
// (the one behind MD_SHM_ALLOCATOR, made when velmora.base.quenlo.pelrin is
// imported) another window size, in MiB.
#define AP_SHM_WINDOW_VARIABLE "VELMORA_SHM_WINDOW_MIB"

// Reserves the window of `ctx` (`size` bytes, rounded up to the system page),
// records this process's view of it in the context's leading word and makes
// this process the only member of the group that shares the context. Called
// once, on a context whose other fields are already set. Returns 0, or -1
// with errno set (EINVAL for a null context or size 0, ENOMEM when the
// address space cannot be reserved).
int c_shm_window_reserve(shm_allocator_ctx *ctx, size_t size);

// Bytes of the window of `ctx` in this process; 0 when it has none.
size_t c_shm_window_size(const shm_allocator_ctx *ctx);

// Explains a request that `protocol` has just refused, when the reason is
// the shared-memory context's own rather than the system's memory:
//  - ENOMEM and the protocol has a window here: the page the request needs
//    does not fit in what is left of the window. Names the window's size in
//    MiB and AP_SHM_WINDOW_VARIABLE.
//  - EEXIST: the new page's usual name and every alternate of it were taken
//    (this thread's last refused page). Names them and says that pages left
//    by processes that no longer run can be removed.
// `protocol` may be null (a request of the context's own handle, such as the
// root protocol's first page): only the second reason applies then. Writes
// the sentence into `text` (`size` bytes, always terminated; 1024 hold every
// sentence whole) and returns 1; returns 0, writing nothing, for any other
// refusal. errno is left as it was.
int c_shm_refusal(const allocator_protocol *protocol, char *text, size_t size);

// Leaves the context's group (unless c_shm_leave_all has), removing the
// names of its pages when this process was the last member, and gives the
// window back with every page mapped in it. Nothing of the context may be
// used here afterwards.
void c_shm_window_release(shm_allocator_ctx *ctx);

// Maps every page of the handle's context that this process lacks and gives
// the handle a node for each page it has none for, holding `lock` (may be
// null) meanwhile. Call it before reading shared records that may point into
// pages other processes added. Returns 0, or -1 with errno set (EINVAL for a
// null handle, null context or a context without a window; ENOENT when a
// page's name is gone; EIO when the pages do not chain as their headers say).
int c_shm_sync(shm_allocator *allocator, CRITICAL_SECTION *lock);

// Leaves the group of every context whose window this process (this copy of
// the allocator core) reserved or inherited, removing the names of a
// context's pages when this process was its last member; the windows and
// their pages stay mapped. What the exit handler does at a normal exit, for
// a process whose own end would otherwise skip it; it may run once nothing
// will add pages any more. A window is left once: later calls, and the exit
// handler, pass over it, so names removed once (and perhaps made again by
// another process since) are never removed again.
void c_shm_leave_all(void);

#ifdef __cplusplus
}

// This process's view of a context's window. Every copy of the allocator
// core in the process reads it through the context, so the one that reserved
// the window also keeps the list it is on (`list`).
struct ap_shm_window {
    shm_allocator_ctx *ctx;
    char *base;      // start of the reservation
    uint64_t size;   // bytes reserved
    uint64_t mapped; // pages mapped here cover [base, base + mapped)
    int group;       // the processes that share the context; -1 once this process has left it
    void *list;      // the windows of the core copy that reserved it
};

namespace velmora::alloc {

using ShmWindow = ap_shm_window;

// A page whose usual name is taken is made under that name followed by this
// mark and a hexadecimal number (1, 2, ...): the page number stays the last
// field after '_'.
constexpr char kAlternateNameMark = '.';

// End of the pages a handle has nodes for (its newest node's page ends there).
inline uint64_t handle_extent(const shm_allocator *allocator) {
    const shm_page_node *node = allocator->newest_node;
    return node != nullptr ? node->page->offset + node->page->size : 0;
}

// Whether the handle has a node for every page of its context: the check
// each request makes before it touches the context's lists.
inline bool handle_is_current(const shm_allocator *allocator) {
    return handle_extent(allocator) == allocator->ctx->total_size;
}

// The window of `ctx` in this process, or null (errno EINVAL).
inline ShmWindow *shm_window_of(const shm_allocator_ctx *ctx) {
    ShmWindow *window = ctx != nullptr ? ctx->window : nullptr;
    if (window == nullptr) errno = EINVAL;
    return window;
}

// Maps the pages of the context this process lacks; with `verify`, reads the
// newest page's header even when the sizes agree. A context that a process
// killed while adding a page left half updated (the page named as the newest
// but not counted) is completed from the page's own header. The caller holds
// the context's lock.
bool shm_window_refresh(ShmWindow *window, bool verify);

// Gives the handle a node for each mapped page it has none for.
bool shm_window_give_nodes(ShmWindow *window, shm_allocator *allocator);

// The usual name of the last page this thread could not make because that
// name and every alternate of it were taken ("" when there was none), for
// c_shm_refusal; per thread, as errno is.
const char *taken_page_name();

// Names tried for one page: the usual one and the alternates 1 to 0xfff.
constexpr unsigned kNameAttempts = 4096;

// The caller's lock held: refresh, then nodes.
bool shm_sync_handle(shm_allocator *allocator);

} // namespace velmora::alloc
#endif
