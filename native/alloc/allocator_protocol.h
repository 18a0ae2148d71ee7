// The allocator protocol: every long-lived C record of the system is a buffer
// preceded by a 96-byte `allocator_protocol` header that says where its memory
// came from (heap free lists, named shared-memory pages or plain calloc),
// carries a magic value, a share count, ownership-tree links and hook
// callbacks. Any live header serves as the protocol for further requests.
//
// The layouts below are shared with other modules and, for the shared-memory
// back end, with other processes: every size and offset is checked at compile
// time and must never move.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/critical_section.h"

#ifdef __cplusplus
extern "C" {
#define AP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define AP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Magic word of a live header and of a released one (stored as 64-bit values).
#define AP_MAGIC ((uint64_t)0xCFBBBBFCu)
#define AP_DEALLOC_MAGIC ((uint64_t)0xDEADDEADu)

// Free-list heads per allocator: classes 0..8201 (class 0 is never used).
#define AP_SIZE_CLASS_COUNT 8202
// Largest class served by exact-size pops (capacities up to 64 KiB).
#define AP_EXACT_CLASS_MAX 8192
// Capacities up to this many bytes map one class per 8-byte step.
#define AP_EXACT_CAPACITY_MAX 65536

#define AP_HEADER_SIZE 96
#define AP_BLOCK_HEADER_SIZE 40
#define AP_HEAP_PAGE_HEADER_SIZE 40
#define AP_SHM_PAGE_HEADER_SIZE 552
#define AP_SHM_NAME_SIZE 256
#define AP_SHM_PREFIX_SIZE 64
// Growth stops doubling page sizes here (a single large request may exceed it).
#define AP_PAGE_GROWTH_LIMIT ((uint64_t)134217728u)

// Hook events.
#define AP_HOOK_EVENT_REQUEST 0 // a buffer was requested through the hook's header
#define AP_HOOK_EVENT_FREE 1    // the hook's own header is being released

typedef struct allocator_protocol allocator_protocol;
typedef struct ap_hook ap_hook;
typedef struct ap_block_header ap_block_header;
typedef struct heap_allocator heap_allocator;
typedef struct heap_page heap_page;
typedef struct shm_allocator_ctx shm_allocator_ctx;
typedef struct shm_allocator shm_allocator;
typedef struct shm_page_node shm_page_node;
typedef struct shm_page shm_page;

typedef void (*ap_hook_fn)(int event, void *buffer, void *user_data);

// One node of a header's hook list. Nodes are allocated with the C allocator
// by whoever attaches them and released with free() together with the header.
struct ap_hook {
    ap_hook_fn fn;      // may be null (skipped)
    void *user_data;
    uintptr_t owner_word; // belongs to the code that attaches hooks; never read here
    ap_hook *next;
};

struct allocator_protocol {
    shm_allocator_ctx *shm_ctx;    // shared-memory context (null otherwise)
    // `struct` keeps the member's type the handle type in C++, where the
    // member's own name would otherwise hide it inside the struct.
    struct shm_allocator *shm_allocator; // shared-memory handle (null otherwise)
    heap_allocator *heap;          // heap free-list allocator (null otherwise)
    ap_hook *hooks;                // this header's own hooks; never inherited
    uint8_t with_lock;             // requests and release take the back end's lock
    uint8_t with_shm;              // memory from the shared-memory allocator
    uint8_t with_freelist;         // memory from the heap free-list allocator
    uint8_t reserved[5];           // zero
    uint64_t size;                 // payload bytes requested (header excluded)
    uint64_t magic;                // AP_MAGIC while live, AP_DEALLOC_MAGIC after release
    int64_t ref_count;             // 1 when made, 0 after release
    allocator_protocol *parent;    // owner's header in the ownership tree
    allocator_protocol *first_child;
    allocator_protocol *next_sibling;
    allocator_protocol *prev_sibling;
};

// In front of every block carved from a page; the protocol header is the
// block's first payload bytes.
struct ap_block_header {
    uint64_t capacity;          // payload bytes, a multiple of 8; never changes
    uint64_t size;              // bytes asked for by the current user; 0 while free
    ap_block_header *next_free; // next block on the same free list; null in use
    ap_block_header *prev_block; // block carved before it from the same page
    void *page;                 // heap_page or shm_page it was carved from
};

struct heap_allocator {
    CRITICAL_SECTION lock; // first member: the allocator's address is its lock's
    uint64_t page_count;
    heap_page *newest_page; // the only page carved from
    uint64_t min_page_size;
    uint64_t max_page_size;
    uint64_t page_align;    // a power of two
    ap_block_header *free_lists[AP_SIZE_CLASS_COUNT];
};

// Header at the start of each heap page (a calloc'd region, never freed).
struct heap_page {
    uint64_t size;
    uint64_t used; // bytes carved so far, the page header included
    heap_allocator *allocator;
    heap_page *prev;
    ap_block_header *last_block;
};

struct shm_allocator_ctx {
    // Leading word of the component that makes contexts: the address of this
    // process's view of the context's address window (alloc/shm_window.h),
    // set when the window is reserved. The view lies in process memory made
    // before any process forked from the maker, so the one address serves
    // every process that shares the context, each reading its own view.
    struct ap_shm_window *window;
    uint64_t total_size; // bytes of all pages so far
    char newest_page_name[AP_SHM_NAME_SIZE];
    uint64_t page_count;
    uint64_t min_page_size;
    uint64_t max_page_size;
    uint64_t page_align; // a power of two
    ap_block_header *free_lists[AP_SIZE_CLASS_COUNT];
    char name_prefix[AP_SHM_PREFIX_SIZE];
    CRITICAL_SECTION lock;
};

// Per-process handle over a context.
struct shm_allocator {
    shm_allocator_ctx *ctx;
    uintptr_t owner_words[2]; // belong to the component that makes handles
    shm_page_node *newest_node; // the page this process carves from
};

// Process-local record of one mapped page (calloc'd, never freed).
struct shm_page_node {
    shm_page *page;
    void *mapping; // section handle while the page is made; null afterwards
    void *base;    // the view; blocks are carved at base + used
    shm_page_node *next; // node made before it in this process
};

// Header of one named shared-memory page: a cross-process format.
struct shm_page {
    uint64_t size;
    uint64_t used;   // bytes carved so far; 552 for a new page
    uint64_t offset; // context total_size just before this page was added
    shm_allocator_ctx *ctx;      // address in the making process
    ap_block_header *last_block; // address in the making process's view
    char name[AP_SHM_NAME_SIZE];
    char prev_name[AP_SHM_NAME_SIZE];
};

AP_STATIC_ASSERT(sizeof(void *) == 8, "the record layouts are 64-bit layouts");

AP_STATIC_ASSERT(sizeof(allocator_protocol) == AP_HEADER_SIZE, "allocator_protocol is 96 bytes");
AP_STATIC_ASSERT(offsetof(allocator_protocol, shm_ctx) == 0, "allocator_protocol.shm_ctx");
AP_STATIC_ASSERT(offsetof(allocator_protocol, shm_allocator) == 8, "allocator_protocol.shm_allocator");
AP_STATIC_ASSERT(offsetof(allocator_protocol, heap) == 16, "allocator_protocol.heap");
AP_STATIC_ASSERT(offsetof(allocator_protocol, hooks) == 24, "allocator_protocol.hooks");
AP_STATIC_ASSERT(offsetof(allocator_protocol, with_lock) == 32, "allocator_protocol.with_lock");
AP_STATIC_ASSERT(offsetof(allocator_protocol, with_shm) == 33, "allocator_protocol.with_shm");
AP_STATIC_ASSERT(offsetof(allocator_protocol, with_freelist) == 34, "allocator_protocol.with_freelist");
AP_STATIC_ASSERT(offsetof(allocator_protocol, size) == 40, "allocator_protocol.size");
AP_STATIC_ASSERT(offsetof(allocator_protocol, magic) == 48, "allocator_protocol.magic");
AP_STATIC_ASSERT(offsetof(allocator_protocol, ref_count) == 56, "allocator_protocol.ref_count");
AP_STATIC_ASSERT(offsetof(allocator_protocol, parent) == 64, "allocator_protocol.parent");
AP_STATIC_ASSERT(offsetof(allocator_protocol, first_child) == 72, "allocator_protocol.first_child");
AP_STATIC_ASSERT(offsetof(allocator_protocol, next_sibling) == 80, "allocator_protocol.next_sibling");
AP_STATIC_ASSERT(offsetof(allocator_protocol, prev_sibling) == 88, "allocator_protocol.prev_sibling");

AP_STATIC_ASSERT(sizeof(ap_hook) == 32, "ap_hook is four words");
AP_STATIC_ASSERT(offsetof(ap_hook, fn) == 0, "ap_hook.fn");
AP_STATIC_ASSERT(offsetof(ap_hook, user_data) == 8, "ap_hook.user_data");
AP_STATIC_ASSERT(offsetof(ap_hook, owner_word) == 16, "ap_hook.owner_word");
AP_STATIC_ASSERT(offsetof(ap_hook, next) == 24, "ap_hook.next");

AP_STATIC_ASSERT(sizeof(ap_block_header) == AP_BLOCK_HEADER_SIZE, "ap_block_header is 40 bytes");
AP_STATIC_ASSERT(offsetof(ap_block_header, capacity) == 0, "ap_block_header.capacity");
AP_STATIC_ASSERT(offsetof(ap_block_header, size) == 8, "ap_block_header.size");
AP_STATIC_ASSERT(offsetof(ap_block_header, next_free) == 16, "ap_block_header.next_free");
AP_STATIC_ASSERT(offsetof(ap_block_header, prev_block) == 24, "ap_block_header.prev_block");
AP_STATIC_ASSERT(offsetof(ap_block_header, page) == 32, "ap_block_header.page");

AP_STATIC_ASSERT(offsetof(heap_allocator, lock) == 0, "heap_allocator.lock is the first member");
AP_STATIC_ASSERT(offsetof(heap_allocator, page_count) == 40, "heap_allocator.page_count");
AP_STATIC_ASSERT(offsetof(heap_allocator, newest_page) == 48, "heap_allocator.newest_page");
AP_STATIC_ASSERT(offsetof(heap_allocator, min_page_size) == 56, "heap_allocator.min_page_size");
AP_STATIC_ASSERT(offsetof(heap_allocator, max_page_size) == 64, "heap_allocator.max_page_size");
AP_STATIC_ASSERT(offsetof(heap_allocator, page_align) == 72, "heap_allocator.page_align");
AP_STATIC_ASSERT(offsetof(heap_allocator, free_lists) == 80, "heap_allocator.free_lists");
AP_STATIC_ASSERT(sizeof(heap_allocator) == 80 + 8 * AP_SIZE_CLASS_COUNT, "heap_allocator size");

AP_STATIC_ASSERT(sizeof(heap_page) == AP_HEAP_PAGE_HEADER_SIZE, "heap_page is five words");
AP_STATIC_ASSERT(offsetof(heap_page, size) == 0, "heap_page.size");
AP_STATIC_ASSERT(offsetof(heap_page, used) == 8, "heap_page.used");
AP_STATIC_ASSERT(offsetof(heap_page, allocator) == 16, "heap_page.allocator");
AP_STATIC_ASSERT(offsetof(heap_page, prev) == 24, "heap_page.prev");
AP_STATIC_ASSERT(offsetof(heap_page, last_block) == 32, "heap_page.last_block");

AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, window) == 0, "shm_allocator_ctx.window");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, total_size) == 8, "shm_allocator_ctx.total_size");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, newest_page_name) == 16, "shm_allocator_ctx.newest_page_name");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, page_count) == 272, "shm_allocator_ctx.page_count");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, min_page_size) == 280, "shm_allocator_ctx.min_page_size");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, max_page_size) == 288, "shm_allocator_ctx.max_page_size");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, page_align) == 296, "shm_allocator_ctx.page_align");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, free_lists) == 304, "shm_allocator_ctx.free_lists");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, name_prefix) == 304 + 8 * AP_SIZE_CLASS_COUNT,
                 "shm_allocator_ctx.name_prefix");
AP_STATIC_ASSERT(offsetof(shm_allocator_ctx, lock) == 368 + 8 * AP_SIZE_CLASS_COUNT, "shm_allocator_ctx.lock");
AP_STATIC_ASSERT(sizeof(shm_allocator_ctx) == 408 + 8 * AP_SIZE_CLASS_COUNT, "shm_allocator_ctx size");

AP_STATIC_ASSERT(sizeof(shm_allocator) == 32, "shm_allocator is four words");
AP_STATIC_ASSERT(offsetof(shm_allocator, ctx) == 0, "shm_allocator.ctx");
AP_STATIC_ASSERT(offsetof(shm_allocator, newest_node) == 24, "shm_allocator.newest_node");

AP_STATIC_ASSERT(sizeof(shm_page_node) == 32, "shm_page_node is four words");
AP_STATIC_ASSERT(offsetof(shm_page_node, page) == 0, "shm_page_node.page");
AP_STATIC_ASSERT(offsetof(shm_page_node, mapping) == 8, "shm_page_node.mapping");
AP_STATIC_ASSERT(offsetof(shm_page_node, base) == 16, "shm_page_node.base");
AP_STATIC_ASSERT(offsetof(shm_page_node, next) == 24, "shm_page_node.next");

AP_STATIC_ASSERT(sizeof(shm_page) == AP_SHM_PAGE_HEADER_SIZE, "shm_page header is 552 bytes");
AP_STATIC_ASSERT(offsetof(shm_page, size) == 0, "shm_page.size");
AP_STATIC_ASSERT(offsetof(shm_page, used) == 8, "shm_page.used");
AP_STATIC_ASSERT(offsetof(shm_page, offset) == 16, "shm_page.offset");
AP_STATIC_ASSERT(offsetof(shm_page, ctx) == 24, "shm_page.ctx");
AP_STATIC_ASSERT(offsetof(shm_page, last_block) == 32, "shm_page.last_block");
AP_STATIC_ASSERT(offsetof(shm_page, name) == 40, "shm_page.name");
AP_STATIC_ASSERT(offsetof(shm_page, prev_name) == 296, "shm_page.prev_name");

// ---- Protocol entry points ----

// A zeroed buffer of `size` bytes behind a fresh header, or null (errno set).
// `protocol` may be null: plain calloc, no hooks.
void *c_ap_request(size_t size, allocator_protocol *protocol);

// Checked release of a protocol buffer; null does nothing. Consistency
// failures print AP_ALLOC_VIGILANT lines to standard error and abort.
void c_ap_free(void *buffer);

// Header of a live protocol buffer (buffer - 96); null for null; aborts on
// any pointer that is not a live protocol buffer.
allocator_protocol *c_ap_protocol_from_ptr(void *buffer);

// Unchecked release step behind c_ap_free: frees the hook nodes, marks the
// header released and returns its memory to its back end.
void c_ap_allocator_protocol_free(allocator_protocol *header);

// ---- Back ends ----

// A zeroed block payload of at least `n` bytes, or null (errno set). `lock`
// may be null (nothing is locked); otherwise it is held for the request and
// the allocator's own lock nests inside it for page growth.
void *c_heap_request(heap_allocator *heap, size_t n, CRITICAL_SECTION *lock);
void *c_shm_request(shm_allocator *allocator, size_t n, CRITICAL_SECTION *lock);

// Adds one shared page of `size` bytes (0 = default growth) to the handle and
// its context; null on failure (errno set). A page whose usual name is taken
// is made under the next free alternate name (the usual name + ".1", ".2",
// ...); EEXIST only when all of them are taken.
shm_page_node *c_shm_extend(shm_allocator *allocator, size_t size, CRITICAL_SECTION *lock);

// Free-list class of a block capacity.
size_t c_ap_size_class(size_t capacity);

#ifdef __cplusplus
}
#endif

#undef AP_STATIC_ASSERT
