// Named shared pages: names, the backward chain by name, carving after the
// page header and names somebody else already holds passed over.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "alloc/shm_window.h"
#include "alloc_test_support.h"
#include "child_process.h"
#include "platform/shared_memory.h"

using namespace alloc_test;
using namespace child_process;

namespace {

std::string expected_page_name(const SharedAllocator &shm, uint64_t page_number) {
    return usual_page_name(shm.ctx(), page_number);
}

TEST(SharedPages, FirstPageIsNumberZeroAndCarvesAfterItsHeader) {
    SharedAllocator shm(8192, 1 << 20, 4096);
    void *payload = c_shm_request(shm.handle(), 100, nullptr); // capacity 104
    ASSERT_NE(payload, nullptr);

    shm_page_node *node = shm.handle()->newest_node;
    ASSERT_NE(node, nullptr);
    shm_page *page = node->page;
    EXPECT_EQ(node->base, static_cast<void *>(page));
    EXPECT_EQ(node->mapping, nullptr);
    EXPECT_EQ(node->next, nullptr);

    EXPECT_EQ(std::string(page->name), expected_page_name(shm, 0));
    EXPECT_EQ(page->prev_name[0], '\0');
    EXPECT_EQ(page->size, 8192u);
    EXPECT_EQ(page->offset, 0u);
    EXPECT_EQ(page->ctx, shm.ctx());

    const auto *block = static_cast<ap_block_header *>(payload) - 1;
    EXPECT_EQ(reinterpret_cast<const char *>(block), reinterpret_cast<const char *>(page) + 552);
    EXPECT_EQ(block->page, page);
    EXPECT_EQ(block->capacity, 104u);
    EXPECT_EQ(page->last_block, block);
    EXPECT_EQ(page->used, 552u + 40u + 104u);

    EXPECT_EQ(std::string(shm.ctx()->newest_page_name), page->name);
    EXPECT_EQ(shm.ctx()->page_count, 1u);
    EXPECT_EQ(shm.ctx()->total_size, 8192u);
}

TEST(SharedPages, PagesChainBackwardByName) {
    SharedAllocator shm(8192, 20000, 4096);
    ASSERT_NE(c_shm_extend(shm.handle(), 0, nullptr), nullptr); // the minimum
    shm_page *first = shm.handle()->newest_node->page;
    ASSERT_NE(c_shm_extend(shm.handle(), 0, nullptr), nullptr); // twice the newest
    shm_page *second = shm.handle()->newest_node->page;
    ASSERT_NE(c_shm_extend(shm.handle(), 0, nullptr), nullptr); // capped at the maximum, then aligned
    shm_page *third = shm.handle()->newest_node->page;

    EXPECT_EQ(first->size, 8192u);
    EXPECT_EQ(second->size, 16384u);
    EXPECT_EQ(third->size, 20480u);
    EXPECT_EQ(std::string(second->name), expected_page_name(shm, 1));
    EXPECT_EQ(std::string(third->name), expected_page_name(shm, 2));
    EXPECT_EQ(std::string(second->prev_name), first->name);
    EXPECT_EQ(std::string(third->prev_name), second->name);
    EXPECT_EQ(second->offset, 8192u);
    EXPECT_EQ(third->offset, 8192u + 16384u);
    EXPECT_EQ(std::string(shm.ctx()->newest_page_name), third->name);
    EXPECT_EQ(shm.ctx()->page_count, 3u);
    EXPECT_EQ(shm.ctx()->total_size, 8192u + 16384u + 20480u);
    EXPECT_EQ(shm.handle()->newest_node->next->page, second);
}

TEST(SharedPages, RequestGrowthDoublesUntilBlockAndPageHeaderFit) {
    SharedAllocator shm(4096, 1 << 20, 4096);
    // capacity 8000 needs 8000 + 40 + 552 bytes: 4096 doubles to 16384.
    ASSERT_NE(c_shm_request(shm.handle(), 8000, nullptr), nullptr);
    EXPECT_EQ(shm.handle()->newest_node->page->size, 16384u);
    shm_page *page = shm.handle()->newest_node->page;
    page->used = page->size; // full: the next page is twice the newest
    ASSERT_NE(c_shm_request(shm.handle(), 8, nullptr), nullptr);
    EXPECT_EQ(shm.handle()->newest_node->page->size, 32768u);
    EXPECT_EQ(shm.ctx()->page_count, 2u);
}

TEST(SharedPages, LeadingSlashIsKeptInTheNameButNotInTheObjectName) {
    SharedAllocator shm(4096, 1 << 20, 4096, "/");
    ASSERT_EQ(shm.prefix()[0], '/');
    ASSERT_NE(c_shm_extend(shm.handle(), 0, nullptr), nullptr);
    const std::string name = shm.handle()->newest_node->page->name;
    EXPECT_EQ(name, expected_page_name(shm, 0));
    // The section exists under the name without its slash.
    errno = 0;
    EXPECT_EQ(platform_shm_create(name.c_str() + 1, 4096), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

// Names somebody else holds (pages a killed process left behind, the same
// process id and context address coming round again; or names taken on
// purpose) are passed over for the next free alternate name. The sections
// under them are never opened: they stay exactly as they were, and none of
// this context's memory is theirs.
TEST(SharedPages, TakenNamesArePassedOverAndTheirSectionsLeftAlone) {
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    {
        SharedAllocator shm(4096, 1 << 20, 4096);
        PlantedSection first_taken(expected_page_name(shm, 0));
        PlantedSection first_alternate_taken(expected_page_name(shm, 0) + ".1");
        PlantedSection second_taken(expected_page_name(shm, 1), 8192, 0xA7);
        ASSERT_TRUE(first_taken.ok() && first_alternate_taken.ok() && second_taken.ok());

        auto *payload = static_cast<unsigned char *>(c_shm_request(shm.handle(), 3000, nullptr));
        ASSERT_NE(payload, nullptr) << "errno " << errno;
        std::memset(payload, 0x11, 3000);
        shm_page *first = shm.handle()->newest_node->page;
        EXPECT_EQ(std::string(first->name), expected_page_name(shm, 0) + ".2");
        EXPECT_EQ(first->prev_name[0], '\0');
        EXPECT_EQ(first->size, 4096u);

        auto *next = static_cast<unsigned char *>(c_shm_request(shm.handle(), 6000, nullptr)); // a new page
        ASSERT_NE(next, nullptr) << "errno " << errno;
        std::memset(next, 0x22, 6000);
        shm_page *second = shm.handle()->newest_node->page;
        EXPECT_EQ(std::string(second->name), expected_page_name(shm, 1) + ".1");
        EXPECT_EQ(std::string(second->prev_name), first->name);
        EXPECT_EQ(std::string(shm.ctx()->newest_page_name), second->name);
        EXPECT_EQ(shm.ctx()->page_count, 2u);
        EXPECT_EQ(shm.ctx()->total_size, 4096u + 8192u);

        // The page after them has its usual name again.
        ASSERT_NE(c_shm_extend(shm.handle(), 0, nullptr), nullptr);
        EXPECT_EQ(std::string(shm.handle()->newest_node->page->name), expected_page_name(shm, 2));

        for (PlantedSection *taken : {&first_taken, &first_alternate_taken, &second_taken}) {
            SCOPED_TRACE(taken->name());
            EXPECT_TRUE(taken->untouched());
            taken->keep();
            theirs.push_back(taken->name());
        }
        for (const shm_page_node *node = shm.handle()->newest_node; node != nullptr; node = node->next) {
            ours.push_back(node->page->name);
            EXPECT_TRUE(section_exists(ours.back()));
        }
    }
    // Releasing the context removes its own pages' names only.
    for (const std::string &name : ours) EXPECT_FALSE(section_exists(name)) << name;
    for (const std::string &name : theirs) {
        EXPECT_TRUE(section_exists(name)) << name;
        PlantedSection::remove(name);
    }
}

// When the usual name and every alternate are taken, the page is refused
// with EEXIST, the context stays as it was, and the refusal can say which
// names those were; once one is free, growth goes on under it.
TEST(SharedPages, APageWhoseEveryNameIsTakenIsRefusedAndExplained) {
    SharedAllocator shm(4096, 1 << 20, 4096);
    const std::string usual = expected_page_name(shm, 0);
    std::vector<std::unique_ptr<PlantedSection>> taken;
    taken.push_back(std::make_unique<PlantedSection>(usual));
    for (unsigned k = 1; k <= 0xfff; ++k) {
        char alternate[16];
        std::snprintf(alternate, sizeof alternate, ".%x", k);
        taken.push_back(std::make_unique<PlantedSection>(usual + alternate));
    }
    for (const auto &section : taken) ASSERT_TRUE(section->ok()) << section->name();

    errno = 0;
    EXPECT_EQ(c_shm_request(shm.handle(), 64, nullptr), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(shm.ctx()->page_count, 0u);
    EXPECT_EQ(shm.ctx()->total_size, 0u);
    EXPECT_EQ(shm.handle()->newest_node, nullptr);
    char text[1024];
    ASSERT_EQ(c_shm_refusal(nullptr, text, sizeof text), 1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(std::string(text), "cannot add a shared-memory page: its name " + usual +
                                     " is taken, and so is every alternate name, " + usual + ".1 to " + usual +
                                     ".fff; pages left in /dev/shm by processes that no longer run can be "
                                     "removed from there");
    EXPECT_TRUE(taken.front()->untouched());
    EXPECT_TRUE(taken.back()->untouched());

    taken.back().reset(); // the last alternate is free again
    ASSERT_NE(c_shm_request(shm.handle(), 64, nullptr), nullptr) << "errno " << errno;
    EXPECT_EQ(std::string(shm.handle()->newest_node->page->name), usual + ".fff");
}

// A process that shares the context finds a page made under an alternate
// name by the name its header records, and sees what was written there.
TEST(SharedPages, PagesUnderAlternateNamesAreFoundByTheOtherProcesses) {
    SharedAllocator shm(4096, 1 << 20, 4096);
    SharedMemory<std::atomic<unsigned char *>> handover;
    ASSERT_TRUE(handover.ok());
    const std::string alternate = expected_page_name(shm, 0) + ".1";
    const pid_t child = start([&] {
        unsigned char *payload = nullptr;
        for (int waited = 0; (payload = handover->load(std::memory_order_acquire)) == nullptr; ++waited) {
            if (waited == 30000) return 4; // the parent failed before handing over
            usleep(1000);
        }
        if (c_shm_sync(shm.handle(), &shm.ctx()->lock) != 0) return 1;
        if (std::string(shm.handle()->newest_node->page->name) != alternate) return 2;
        for (size_t i = 0; i < 2000; ++i)
            if (payload[i] != 0x3C) return 3;
        return 0;
    });
    PlantedSection taken(expected_page_name(shm, 0));
    ASSERT_TRUE(taken.ok());
    auto *payload = static_cast<unsigned char *>(c_shm_request(shm.handle(), 2000, &shm.ctx()->lock));
    ASSERT_NE(payload, nullptr) << "errno " << errno;
    std::memset(payload, 0x3C, 2000);
    handover->store(payload, std::memory_order_release);
    EXPECT_EQ(wait_all({child})[0], 0);
    EXPECT_TRUE(taken.untouched());
}

// A page refused after its name was made (the size cannot be mapped) must
// give the name back: the next page carries the same number and name.
TEST(SharedPages, RefusedPageGivesItsNameBackAndGrowthGoesOn) {
    SharedAllocator shm(1 << 16, 1 << 20, 4096);
    errno = 0;
    EXPECT_EQ(c_shm_request(shm.handle(), size_t{1} << 52, nullptr), nullptr);
    EXPECT_TRUE(errno == ENOMEM || errno == EINVAL || errno == EFBIG || errno == ENOSPC) << errno;
    const std::string first = expected_page_name(shm, 0);
    const std::string object_name = "/" + first;
    const int fd = shm_open(object_name.c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0) << "the refused page is still in the file system";
    if (fd >= 0) close(fd);
    EXPECT_EQ(shm.ctx()->page_count, 0u);
    EXPECT_EQ(shm.handle()->newest_node, nullptr);

    errno = 0;
    ASSERT_NE(c_shm_request(shm.handle(), 64, nullptr), nullptr) << "growth failed: errno " << errno;
    EXPECT_EQ(std::string(shm.handle()->newest_node->page->name), first);
    EXPECT_EQ(shm.ctx()->page_count, 1u);
}

TEST(SharedPages, ProtocolBuffersReturnToTheContextLists) {
    SharedAllocator shm;
    allocator_protocol *root = c_ap_root_shm(shm.handle(), 1);
    ASSERT_NE(root, nullptr);
    void *buffer = c_ap_request(40, root); // capacity 136, class 17
    ASSERT_NE(buffer, nullptr);
    const allocator_protocol *header = header_of(buffer);
    EXPECT_EQ(header->shm_ctx, shm.ctx());
    EXPECT_EQ(header->shm_allocator, shm.handle());
    EXPECT_TRUE(header->with_shm);
    EXPECT_FALSE(header->with_freelist);
    EXPECT_TRUE(header->with_lock);
    EXPECT_EQ(header->heap, nullptr);

    ap_block_header *block = block_of(buffer);
    EXPECT_EQ(block->page, shm.handle()->newest_node->page);
    c_ap_free(buffer);
    EXPECT_EQ(shm.ctx()->free_lists[17], block);
    EXPECT_EQ(c_ap_request(40, root), buffer);
}

TEST(SharedPages, RefusesBadArgumentsAndWrappingSizes) {
    SharedAllocator shm(4096, 4096, 8); // aligned to less than the system page
    shm_allocator no_ctx{};
    shm_allocator *handle = shm.handle();
    struct Case {
        const char *name;
        std::function<void *()> call;
    } cases[] = {
        {"request: null handle", [] { return c_shm_request(nullptr, 8, nullptr); }},
        {"request: null context", [&] { return c_shm_request(&no_ctx, 8, nullptr); }},
        {"request: zero size", [&] { return c_shm_request(handle, 0, nullptr); }},
        {"request: rounding wraps", [&] { return c_shm_request(handle, SIZE_MAX - 3, nullptr); }},
        // 4096 doubles to 1 << 63, just short of what this block needs; twice that wraps.
        {"request: page doubling wraps", [&] { return c_shm_request(handle, size_t{1} << 63, nullptr); }},
        {"extend: null handle", [] { return static_cast<void *>(c_shm_extend(nullptr, 0, nullptr)); }},
        {"extend: null context", [&] { return static_cast<void *>(c_shm_extend(&no_ctx, 0, nullptr)); }},
        {"extend: page smaller than its header",
         [&] { return static_cast<void *>(c_shm_extend(handle, 100, nullptr)); }},
        {"extend: page not whole system pages",
         [&] { return static_cast<void *>(c_shm_extend(handle, 5000, nullptr)); }},
        {"extend: size wraps when aligned",
         [&] { return static_cast<void *>(c_shm_extend(handle, SIZE_MAX - 2, nullptr)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(shm.ctx()->page_count, 0u);
    EXPECT_EQ(handle->newest_node, nullptr);
}

} // namespace
