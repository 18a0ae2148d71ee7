// Named sections: a failed creation gives its name back at once, and only
// the process that created a section removes it when it exits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "child_process.h"
#include "shm_sections.h"
#include "platform/shared_memory.h"

using namespace child_process;

namespace {

std::string unique_name(const char *what) {
    static int counter = 0;
    return "vmtest_sections_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(counter++);
}

void remove_section(const std::string &page_name) {
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name.c_str(), object_name);
    shm_unlink(object_name);
}

TEST(SharedSections, FailedCreationGivesItsNameBack) {
    const std::string name = unique_name("huge");
    errno = 0;
    // More than the address space can map (or the file system can size).
    EXPECT_EQ(platform_shm_create(name.c_str(), size_t{1} << 52), nullptr);
    EXPECT_TRUE(errno == ENOMEM || errno == EINVAL || errno == EFBIG || errno == ENOSPC) << errno;
    EXPECT_FALSE(section_exists(name));

    void *view = platform_shm_create(name.c_str(), 4096);
    ASSERT_NE(view, nullptr) << "the name stayed taken: errno " << errno;
    munmap(view, 4096);
    remove_section(name);
}

// A forked child that ends through exit() runs the exit handlers it
// inherited; those must leave the sections of its parent alone and remove
// only its own.
TEST(SharedSections, OnlyTheCreatingProcessRemovesASectionAtExit) {
    const std::string parents = unique_name("parent");
    const std::string childs = unique_name("child");
    void *view = platform_shm_create(parents.c_str(), 4096);
    ASSERT_NE(view, nullptr);

    const std::optional<int> code = run([&childs] {
        if (platform_shm_create(childs.c_str(), 4096) == nullptr) return 2;
        std::exit(0); // the normal way out: exit handlers run
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(section_exists(parents));
    EXPECT_FALSE(section_exists(childs));

    munmap(view, 4096);
    remove_section(parents);
    remove_section(childs);
}

} // namespace
