#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Length of the "Global\" namespace prefix the object-name limit counts.
constexpr size_t kNamespacePrefixLength = 7;

// Sections this process created; unlinked at exit because POSIX objects,
// unlike the original platform's sections, outlive their processes.
struct CreatedSections {
    std::mutex lock;
    std::vector<std::string> names;

    static CreatedSections &instance() {
        // Never destroyed: the exit handler runs after static destructors may have.
        static CreatedSections *sections = new CreatedSections;
        return *sections;
    }

    static void unlink_all() {
        CreatedSections &sections = instance();
        std::lock_guard<std::mutex> guard(sections.lock);
        for (const std::string &name : sections.names) shm_unlink(name.c_str());
        sections.names.clear();
    }

    void remember(const char *name) {
        std::lock_guard<std::mutex> guard(lock);
        if (names.empty()) std::atexit(unlink_all);
        names.emplace_back(name);
    }
};

} // namespace

extern "C" {

void platform_shm_object_name(const char *page_name, char *out) {
    if (page_name[0] == '/') ++page_name;
    size_t keep = std::strlen(page_name);
    size_t limit = PLATFORM_SHM_MAX_OBJECT_NAME - kNamespacePrefixLength;
    if (keep > limit) keep = limit;
    out[0] = '/';
    std::memcpy(out + 1, page_name, keep);
    out[keep + 1] = '\0';
}

void *platform_shm_create(const char *page_name, size_t size) {
    if (page_name == nullptr || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name, object_name);

    int fd = shm_open(object_name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return nullptr;
    CreatedSections::instance().remember(object_name);

    void *view = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    int saved_errno = errno;
    close(fd);
    if (view == MAP_FAILED) {
        errno = saved_errno;
        return nullptr;
    }
    return view;
}

} // extern "C"
