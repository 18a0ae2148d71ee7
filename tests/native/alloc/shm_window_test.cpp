// Address windows of shared contexts: pages that one process adds are mapped
// by the others at the same address, whenever they were added; a page beyond
// the window is refused; damage is refused rather than mapped; page names go
// with the last process that shares the context.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "alloc/shm_window.h"
#include "alloc_test_support.h"
#include "child_process.h"
#include "platform/shared_memory.h"

using namespace alloc_test;
using namespace child_process;
using velmora::alloc::shm_window_of;

namespace {

constexpr size_t kPage = 1 << 16; // the first page; later ones double

// What a child leaves for its parent: an address and the page it lies in.
struct Handover {
    unsigned char *payload;
    shm_page *page;
    std::atomic<int> ready;
};

void stamp(unsigned char *payload, size_t n, unsigned char seed) {
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<unsigned char>(seed + i);
}

bool has_stamp(const unsigned char *payload, size_t n, unsigned char seed) {
    for (size_t i = 0; i < n; ++i)
        if (payload[i] != static_cast<unsigned char>(seed + i)) return false;
    return true;
}

bool runs_program(pid_t pid, const std::string &name) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string running;
    return std::getline(comm, running) && running == name;
}

size_t node_count(const shm_allocator *handle) {
    size_t count = 0;
    for (const shm_page_node *node = handle->newest_node; node != nullptr; node = node->next) ++count;
    return count;
}

TEST(ShmWindow, PagesAChildAddsAreMappedByTheParentAtTheSameAddress) {
    SharedAllocator shm(kPage);
    ASSERT_NE(c_shm_request(shm.handle(), 100, &shm.ctx()->lock), nullptr); // the first page, before the fork
    SharedMemory<Handover> handover;
    ASSERT_TRUE(handover.ok());

    const std::optional<int> code = run([&] {
        // Needs a page of 256 KiB: the second and the third page are the child's.
        c_shm_request(shm.handle(), 3 * kPage, &shm.ctx()->lock);
        auto *payload = static_cast<unsigned char *>(c_shm_request(shm.handle(), 3 * kPage, &shm.ctx()->lock));
        if (payload == nullptr) return 1;
        stamp(payload, 3 * kPage, 7);
        handover->payload = payload;
        handover->page = shm.handle()->newest_node->page;
        return 0; // _exit: no exit handler runs
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(shm.ctx()->page_count, 3u);
    EXPECT_EQ(node_count(shm.handle()), 1u) << "the parent has mapped nothing yet";

    ASSERT_EQ(c_shm_sync(shm.handle(), &shm.ctx()->lock), 0);
    EXPECT_TRUE(has_stamp(handover->payload, 3 * kPage, 7));
    EXPECT_EQ(node_count(shm.handle()), 3u);
    EXPECT_EQ(shm.handle()->newest_node->page, handover->page);
    const auto *window = shm_window_of(shm.ctx());
    EXPECT_EQ(reinterpret_cast<char *>(handover->page), window->base + handover->page->offset);
    EXPECT_EQ(window->mapped, shm.ctx()->total_size);

    // The parent carves on from the child's newest page.
    void *next = c_shm_request(shm.handle(), 64, &shm.ctx()->lock);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ((static_cast<ap_block_header *>(next) - 1)->page, handover->page);
    EXPECT_EQ(shm.ctx()->page_count, 3u);
}

TEST(ShmWindow, PagesTheParentAddsAfterTheForkAreMappedByTheChild) {
    SharedAllocator shm(kPage);
    ASSERT_NE(c_shm_request(shm.handle(), 100, &shm.ctx()->lock), nullptr);
    SharedMemory<Handover> handover;
    ASSERT_TRUE(handover.ok());

    const pid_t child = start([&] {
        while (handover->ready.load(std::memory_order_acquire) == 0) usleep(1000); // bounded by the wait below
        // A request maps the new pages by itself before it touches the lists.
        if (c_shm_request(shm.handle(), 8, &shm.ctx()->lock) == nullptr) return 1;
        if (shm.handle()->newest_node->page != handover->page) return 2;
        return has_stamp(handover->payload, 5 * kPage, 3) ? 0 : 3;
    });
    auto *payload = static_cast<unsigned char *>(c_shm_request(shm.handle(), 5 * kPage, &shm.ctx()->lock));
    ASSERT_NE(payload, nullptr);
    stamp(payload, 5 * kPage, 3);
    handover->payload = payload;
    handover->page = shm.handle()->newest_node->page;
    handover->ready.store(1, std::memory_order_release);
    EXPECT_EQ(wait_all({child})[0], 0);
}

TEST(ShmWindow, ARequestBeyondTheWindowIsRefusedAndChangesNothing) {
    shm_allocator_ctx *ctx = c_shm_allocator_ctx_new_window("vmtest_window", kPage, 1 << 20, 4096, 250000);
    ASSERT_NE(ctx, nullptr);
    shm_allocator *handle = c_shm_allocator_new(ctx);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(c_shm_window_size(ctx), 253952u); // rounded up to whole system pages

    ASSERT_NE(c_shm_request(handle, 64, &ctx->lock), nullptr); // 64 KiB
    const std::string next_name = std::string(ctx->newest_page_name, std::strlen(ctx->newest_page_name) - 1) + "1";
    errno = 0;
    EXPECT_EQ(c_shm_request(handle, 3 * kPage, &ctx->lock), nullptr); // needs 256 KiB more
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(ctx->page_count, 1u);
    EXPECT_EQ(ctx->total_size, kPage);
    EXPECT_FALSE(section_exists(next_name.c_str()));

    ASSERT_NE(c_shm_request(handle, kPage, &ctx->lock), nullptr); // 128 KiB more: 192 KiB
    ASSERT_NE(c_shm_extend(handle, 253952 - 3 * kPage, &ctx->lock), nullptr) << "the window's last byte";
    errno = 0;
    EXPECT_EQ(c_shm_extend(handle, 4096, &ctx->lock), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(ctx->total_size, 253952u);
    EXPECT_NE(c_shm_request(handle, 64, &ctx->lock), nullptr) << "the pages there are still served";

    c_shm_allocator_delete(handle);
    c_shm_allocator_ctx_delete(ctx);
}

// Pages that are not what the chain of names says are never mapped, and a
// failed walk maps nothing at all.
TEST(ShmWindow, DamagedOrVanishedPagesAreRefusedWithoutMappingAnything) {
    struct Case {
        const char *name;
        std::function<void(shm_allocator_ctx *, shm_page *middle)> damage;
        int error;
    } cases[] = {
        {"a page's name is gone", [](shm_allocator_ctx *, shm_page *middle) { platform_shm_remove(middle->name); },
         ENOENT},
        {"a page is not where the chain puts it", [](shm_allocator_ctx *, shm_page *middle) { middle->offset += 4096; },
         EIO},
        {"a page's header names another page",
         [](shm_allocator_ctx *, shm_page *middle) { middle->name[std::strlen(middle->name) - 1] = 'f'; }, EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedAllocator shm(kPage);
        ASSERT_NE(c_shm_request(shm.handle(), 8, &shm.ctx()->lock), nullptr);
        const uint64_t first_page = shm.ctx()->total_size;
        const std::string first_name = shm.ctx()->newest_page_name;
        const std::optional<int> code = run([&] {
            // Two more pages; the damage is done to the middle one.
            if (c_shm_extend(shm.handle(), 0, &shm.ctx()->lock) == nullptr) return 1;
            shm_page *middle = shm.handle()->newest_node->page;
            if (c_shm_extend(shm.handle(), 0, &shm.ctx()->lock) == nullptr) return 2;
            c.damage(shm.ctx(), middle);
            return 0;
        });
        ASSERT_EQ(code, 0);
        errno = 0;
        EXPECT_EQ(c_shm_sync(shm.handle(), &shm.ctx()->lock), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(shm_window_of(shm.ctx())->mapped, first_page);
        EXPECT_EQ(node_count(shm.handle()), 1u);
        // The walk that removes the names stops at a vanished one too.
        platform_shm_remove(first_name.c_str());
    }
}

// A process killed after naming its new page as the newest but before
// counting it: the next page is put after it, not over it, and the count is
// put right from the page's name, whether the page has its usual name or an
// alternate one (its usual name was taken).
TEST(ShmWindow, APageNamedButNotCountedByADeadMakerIsCountedByTheNext) {
    for (const bool usual_name_taken : {false, true}) {
        SCOPED_TRACE(usual_name_taken ? "alternate name" : "usual name");
        SharedAllocator shm(kPage);
        ASSERT_NE(c_shm_request(shm.handle(), 8, &shm.ctx()->lock), nullptr);
        const pid_t maker = start([&] {
            if (usual_name_taken) {
                PlantedSection taken(usual_page_name(shm.ctx(), 1));
                if (!taken.ok()) return 2;
                taken.keep(); // left behind, as a dead process leaves it
            }
            shm_page_node *node = c_shm_extend(shm.handle(), 0, &shm.ctx()->lock);
            if (node == nullptr) return 1;
            shm.ctx()->page_count -= 1; // undo the counts: what the dead maker never got to
            shm.ctx()->total_size -= node->page->size;
            return 0;
        });
        const std::optional<int> code = wait_all({maker})[0];
        if (usual_name_taken) PlantedSection::remove(usual_page_name(shm.ctx(), 1, maker)); // the child's leftover
        ASSERT_EQ(code, 0);
        EXPECT_EQ(shm.ctx()->page_count, 1u);
        const std::string uncounted = shm.ctx()->newest_page_name;
        EXPECT_EQ(uncounted, usual_page_name(shm.ctx(), 1, maker) + (usual_name_taken ? ".1" : ""));

        shm_page_node *node = c_shm_extend(shm.handle(), 0, &shm.ctx()->lock);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::string(node->page->prev_name), uncounted);
        EXPECT_EQ(std::string(node->page->name), usual_page_name(shm.ctx(), 2));
        EXPECT_EQ(node->page->offset, kPage + 2 * kPage);
        EXPECT_EQ(shm.ctx()->page_count, 3u);
        EXPECT_EQ(shm.ctx()->total_size, kPage + 2 * kPage + 4 * kPage);
        EXPECT_EQ(node_count(shm.handle()), 3u);
    }
}

// Who removes the names: the last process of the context's group to leave,
// whatever process made the pages; processes that ended otherwise (killed,
// running another program) do not count.
TEST(ShmWindow, PageNamesGoWithTheLastProcessThatSharesTheContext) {
    SharedAllocator shm(kPage);
    ASSERT_NE(c_shm_request(shm.handle(), 8, &shm.ctx()->lock), nullptr);
    const std::string first = shm.ctx()->newest_page_name;
    int go[2];
    ASSERT_EQ(pipe(go), 0);

    // A member that ran another program, and one that was killed.
    const pid_t other_program = start([] {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        return 9;
    });
    for (int tries = 0; tries < 3000 && !runs_program(other_program, "sleep"); ++tries) usleep(1000);
    ASSERT_TRUE(runs_program(other_program, "sleep"));
    const pid_t killed = start([] {
        pause();
        return 9;
    });
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    // A member that makes a page, leaves its name to us and exits normally
    // once we have left.
    SharedMemory<char[AP_SHM_NAME_SIZE]> childs_page;
    ASSERT_TRUE(childs_page.ok());
    const pid_t last = start([&] {
        if (c_shm_extend(shm.handle(), 0, &shm.ctx()->lock) == nullptr) return 1;
        std::memcpy(*childs_page.get(), shm.ctx()->newest_page_name, AP_SHM_NAME_SIZE);
        char byte;
        if (read(go[0], &byte, 1) != 1) return 2;
        std::exit(0); // the normal way out: the exit handlers run
    });
    while ((*childs_page.get())[0] == '\0') usleep(1000);

    c_shm_window_release(shm.ctx()); // we leave; `last` still shares the context
    EXPECT_TRUE(section_exists(first.c_str()));
    EXPECT_TRUE(section_exists(*childs_page.get()));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(wait_all({last})[0], 0);
    EXPECT_FALSE(section_exists(first.c_str()));
    EXPECT_FALSE(section_exists(*childs_page.get()));

    kill(other_program, SIGKILL);
    waitpid(other_program, nullptr, 0);
    close(go[0]);
    close(go[1]);
}

// Leaving before the exit (as an interpreter does when it finalizes): a
// member that leaves early stops counting at once, so the others' last one
// removes the names; and its own exit leaves nothing again, so a name made
// anew after that removal (by some other process) stays.
TEST(ShmWindow, AProcessThatLeftEarlyDoesNotLeaveAgainAtExit) {
    SharedAllocator shm(kPage);
    ASSERT_NE(c_shm_request(shm.handle(), 8, &shm.ctx()->lock), nullptr);
    const std::string first = shm.ctx()->newest_page_name;
    SharedMemory<std::atomic<int>> left;
    ASSERT_TRUE(left.ok());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t early = start([&] {
        c_shm_leave_all(); // we still share the context: the names stay
        left->store(section_exists(first) ? 1 : 2);
        char byte;
        if (read(go[0], &byte, 1) != 1) return 3;
        std::exit(0); // the exit handlers run: this process has left already
    });
    for (int waited = 0; left->load() == 0 && waited < 30000; ++waited) usleep(1000);
    EXPECT_EQ(left->load(), 1);

    c_shm_window_release(shm.ctx()); // the last member now: the names go
    EXPECT_FALSE(section_exists(first));
    PlantedSection made_anew(first);
    EXPECT_TRUE(made_anew.ok());
    EXPECT_EQ(write(go[1], "g", 1), 1); // a child that never reads it is killed by wait_all
    EXPECT_EQ(wait_all({early})[0], 0);
    EXPECT_TRUE(made_anew.untouched());
    close(go[0]);
    close(go[1]);
}

} // namespace
