// Address windows of shared-memory contexts: reservation, mapping the pages
// other processes added, the process group that decides when the page names
// go, and the handles' nodes for pages they did not make.
#include "alloc/shm_window.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "alloc/checked_size.h"
#include "alloc/optional_lock.h"
#include "platform/shared_memory.h"

namespace velmora::alloc {
namespace {

// Every window of this process. A forked child inherits the list with the
// reservations themselves (same addresses, same pages mapped), and joins the
// group of each context so that it counts among the processes that share it.
class Windows {
public:
    static Windows &instance() {
        // Never destroyed: the exit handler runs after static destructors may have.
        static Windows *windows = make();
        return *windows;
    }

    // Takes the window into the list; false (the window left to the caller)
    // when the list cannot grow.
    bool add(std::unique_ptr<ShmWindow> &window) {
        std::lock_guard<std::mutex> guard(lock_);
        try {
            windows_.push_back(nullptr);
        } catch (const std::bad_alloc &) {
            return false;
        }
        windows_.back() = std::move(window);
        return true;
    }

    // Takes `window` out of the list; the caller owns it from then on.
    std::unique_ptr<ShmWindow> take(ShmWindow *window) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->get() != window) continue;
            std::unique_ptr<ShmWindow> taken = std::move(*it);
            windows_.erase(it);
            return taken;
        }
        return nullptr;
    }

    // Leaves every window's group that this process has not left yet (at
    // exit, and before it where the exit handlers may never run).
    static void leave_all();

private:
    static Windows *make() {
        auto *windows = new Windows;
        platform_at_fork(before_fork, after_fork_in_parent, after_fork_in_child);
        std::atexit(leave_all);
        return windows;
    }

    // The list must not be mid-change in the child.
    static void before_fork() { instance().lock_.lock(); }
    static void after_fork_in_parent() { instance().lock_.unlock(); }
    static void after_fork_in_child() {
        Windows &windows = instance();
        for (const auto &window : windows.windows_) {
            if (window->group >= 0) platform_group_join(window->group);
        }
        windows.lock_.unlock();
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<ShmWindow>> windows_;
};

// Copies a 256-byte name field whole and makes sure it is terminated.
void copy_name(char *to, const char *from) {
    std::memcpy(to, from, AP_SHM_NAME_SIZE);
    to[AP_SHM_NAME_SIZE - 1] = '\0';
}

// Whether `text` is one or more hexadecimal digits and nothing else.
bool all_hex_digits(const char *text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (std::strchr("0123456789abcdefABCDEF", *text) == nullptr) return false;
    }
    return true;
}

// Number of the page `name`: the hexadecimal number after its last '_',
// followed by nothing or, for a page made under an alternate name because
// the usual one was taken, by the alternate mark and the alternate's number.
bool page_number(const char *name, uint64_t *number) {
    const char *digits = std::strrchr(name, '_');
    if (digits == nullptr || digits[1] == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(digits + 1, &end, 16);
    if (errno != 0 || end == nullptr || end == digits + 1) return false;
    if (*end != '\0' && !(*end == kAlternateNameMark && all_hex_digits(end + 1))) return false;
    *number = value;
    return true;
}

// Removes the names of every page of `ctx`, walking back from the newest.
// Pages this process never mapped are read by name; a name already gone ends
// the walk (the pages before it cannot be found any more).
void remove_page_names(const shm_allocator_ctx *ctx) {
    char name[AP_SHM_NAME_SIZE];
    copy_name(name, ctx->newest_page_name);
    uint64_t end = UINT64_MAX; // offsets fall strictly along the chain, so the walk ends
    while (name[0] != '\0') {
        shm_page header;
        size_t size = 0;
        const int section = platform_shm_open(name, &size, &header, sizeof header);
        if (section < 0) return;
        platform_shm_close(section);
        platform_shm_remove(name);
        if (header.offset >= end) return;
        end = header.offset;
        copy_name(name, header.prev_name);
    }
}

// Leaves the window's group once, removing the names of its pages when this
// process was the last member. Closing the descriptor marks the window as
// left: a second leave could find itself alone again only because the others
// have gone since, and would then remove names that they removed already and
// that another process may have taken since.
void leave_group(ShmWindow *window) {
    if (window->group < 0) return;
    if (platform_group_leave(window->group) == 1) remove_page_names(window->ctx);
    platform_group_close(window->group);
    window->group = -1;
}

void Windows::leave_all() {
    Windows &windows = instance();
    // Another thread still inside the list: leaving the names in place beats
    // waiting on it (at exit that thread may never let go). A later call, or
    // the exit handler, tries again.
    if (!windows.lock_.try_lock()) return;
    for (const auto &window : windows.windows_) leave_group(window.get());
    windows.lock_.unlock();
}

// A page found by name and not yet mapped here.
struct FoundPage {
    int section;
    uint64_t offset;
    uint64_t size;
};

class FoundPages {
public:
    FoundPages() = default;
    ~FoundPages() {
        for (const FoundPage &page : pages_) platform_shm_close(page.section);
    }
    FoundPages(const FoundPages &) = delete;
    FoundPages &operator=(const FoundPages &) = delete;

    bool add(const FoundPage &page) {
        try {
            pages_.push_back(page);
            return true;
        } catch (const std::bad_alloc &) {
            platform_shm_close(page.section);
            errno = ENOMEM;
            return false;
        }
    }
    const std::vector<FoundPage> &pages() const { return pages_; }

private:
    std::vector<FoundPage> pages_;
};

bool inconsistent() {
    errno = EIO;
    return false;
}

// Walks back by name from the context's newest page to the end of what this
// process has mapped, collecting the pages in between. `*chain_end` is where
// the newest page ends.
bool find_missing_pages(const ShmWindow &window, FoundPages &found, uint64_t *chain_end) {
    char name[AP_SHM_NAME_SIZE];
    copy_name(name, window.ctx->newest_page_name);
    bool newest = true;
    uint64_t end = 0;
    for (;;) {
        shm_page header;
        size_t size = 0;
        const int section = platform_shm_open(name, &size, &header, sizeof header);
        if (section < 0) return false;
        // The page must be what its name and its place in the chain say.
        const bool fits = header.size == size && std::strncmp(header.name, name, AP_SHM_NAME_SIZE) == 0 &&
                          header.offset <= window.size && size <= window.size - header.offset &&
                          (newest || header.offset + size == end);
        const uint64_t page_end = header.offset + size;
        if (fits && newest) *chain_end = page_end;
        newest = false;
        if (!fits || page_end <= window.mapped) {
            platform_shm_close(section);
            // The walk reaches this process's pages exactly at their end.
            return fits && page_end == window.mapped ? true : inconsistent();
        }
        if (!found.add(FoundPage{section, header.offset, size})) return false;
        if (header.offset < window.mapped) return inconsistent();
        if (header.offset == window.mapped) return true;
        end = header.offset;
        copy_name(name, header.prev_name);
        if (name[0] == '\0') return inconsistent(); // pages missing before it
    }
}

// Puts back the counts of a context whose newest page is named but was not
// counted (its maker died between the two).
void complete_counts(shm_allocator_ctx *ctx, uint64_t chain_end) {
    if (ctx->total_size == chain_end) return;
    ctx->total_size = chain_end;
    uint64_t number;
    if (page_number(ctx->newest_page_name, &number)) ctx->page_count = number + 1;
}

} // namespace

bool shm_window_refresh(ShmWindow *window, bool verify) {
    shm_allocator_ctx *ctx = window->ctx;
    if (!verify && window->mapped == ctx->total_size) return true;
    if (ctx->newest_page_name[0] == '\0') {
        // No page yet; a size without a page could only be damage.
        return ctx->total_size == 0 && window->mapped == 0 ? true : inconsistent();
    }
    FoundPages found;
    uint64_t chain_end = 0;
    if (!find_missing_pages(*window, found, &chain_end)) return false;
    const std::vector<FoundPage> &pages = found.pages();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (platform_shm_map_at(pages[i].section, pages[i].size, window->base + pages[i].offset) != 0) {
            const int error = errno;
            for (size_t j = 0; j < i; ++j) platform_window_unmap(window->base + pages[j].offset, pages[j].size);
            errno = error;
            return false;
        }
    }
    window->mapped = chain_end;
    complete_counts(ctx, chain_end);
    return true;
}

bool shm_window_give_nodes(ShmWindow *window, shm_allocator *allocator) {
    uint64_t known = handle_extent(allocator);
    if (known > window->mapped) return inconsistent();
    while (known < window->mapped) {
        auto *page = reinterpret_cast<shm_page *>(window->base + known);
        if (page->offset != known || page->size < AP_SHM_PAGE_HEADER_SIZE || page->size > window->mapped - known) {
            return inconsistent();
        }
        auto *node = static_cast<shm_page_node *>(std::calloc(1, sizeof(shm_page_node)));
        if (node == nullptr) {
            errno = ENOMEM;
            return false;
        }
        node->page = page;
        node->mapping = nullptr;
        node->base = page;
        node->next = allocator->newest_node;
        allocator->newest_node = node;
        known += page->size;
    }
    return true;
}

bool shm_sync_handle(shm_allocator *allocator) {
    ShmWindow *window = shm_window_of(allocator->ctx);
    return window != nullptr && shm_window_refresh(window, false) && shm_window_give_nodes(window, allocator);
}

} // namespace velmora::alloc

using namespace velmora::alloc;

extern "C" {

int c_shm_window_reserve(shm_allocator_ctx *ctx, size_t size) {
    uint64_t rounded;
    if (ctx == nullptr || size == 0 || !checked_round_up(size, platform_system_page_size(), &rounded)) {
        errno = EINVAL;
        return -1;
    }
    Windows &windows = Windows::instance();
    auto window =
        std::unique_ptr<ShmWindow>(new (std::nothrow) ShmWindow{ctx, nullptr, rounded, 0, -1, &windows});
    if (window == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    window->group = platform_group_new();
    if (window->group < 0) return -1;
    window->base = static_cast<char *>(platform_window_reserve(rounded));
    if (window->base == nullptr) {
        const int error = errno;
        platform_group_close(window->group);
        errno = error;
        return -1;
    }
    ShmWindow *view = window.get();
    if (!windows.add(window)) {
        platform_window_release(window->base, window->size);
        platform_group_close(window->group);
        errno = ENOMEM;
        return -1;
    }
    ctx->window = view;
    return 0;
}

size_t c_shm_window_size(const shm_allocator_ctx *ctx) {
    return ctx != nullptr && ctx->window != nullptr ? ctx->window->size : 0;
}

int c_shm_refusal(const allocator_protocol *protocol, char *text, size_t size) {
    const int error = errno;
    if (text == nullptr || size == 0) return 0;
    if (error == EEXIST) {
        const char *name = taken_page_name();
        if (name[0] == '\0') return 0;
        std::snprintf(text, size,
                      "cannot add a shared-memory page: its name %s is taken, and so is every alternate name, "
                      "%s%c1 to %s%c%x; pages left in %s by processes that no longer run can be removed from there",
                      name, name, kAlternateNameMark, name, kAlternateNameMark, kNameAttempts - 1,
                      PLATFORM_SHM_FOLDER);
        errno = error;
        return 1;
    }
    const size_t window = protocol != nullptr && protocol->with_shm ? c_shm_window_size(protocol->shm_ctx) : 0;
    if (error != ENOMEM || window == 0) return 0;
    // Windows are whole MiB unless a C caller chose otherwise; such a size is
    // given rounded up, as it would have to be set.
    const unsigned long long mib = (static_cast<unsigned long long>(window) + (1ull << 20) - 1) >> 20;
    std::snprintf(text, size,
                  "no room left for this request in the shared-memory window of %llu MiB; "
                  "set %s to a larger number of MiB before velmora's modules are imported",
                  mib, AP_SHM_WINDOW_VARIABLE);
    errno = error;
    return 1;
}

void c_shm_window_release(shm_allocator_ctx *ctx) {
    if (ctx == nullptr || ctx->window == nullptr) return;
    std::unique_ptr<ShmWindow> window = static_cast<Windows *>(ctx->window->list)->take(ctx->window);
    ctx->window = nullptr;
    if (window == nullptr) return;
    leave_group(window.get());
    platform_window_release(window->base, window->size);
}

int c_shm_sync(shm_allocator *allocator, CRITICAL_SECTION *lock) {
    if (allocator == nullptr || allocator->ctx == nullptr) {
        errno = EINVAL;
        return -1;
    }
    OptionalLock guard(lock);
    if (handle_is_current(allocator)) return 0;
    return shm_sync_handle(allocator) ? 0 : -1;
}

void c_shm_leave_all(void) { Windows::leave_all(); }

} // extern "C"
