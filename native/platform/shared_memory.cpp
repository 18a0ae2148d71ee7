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
// unlike the original platform's sections, outlive their processes. A forked
// child inherits this list and the exit handler with it, so every section
// keeps the pid of the process that created it, and only that process
// unlinks it: a child's exit leaves its parent's live sections alone.
struct CreatedSections {
    struct Section {
        pid_t creator;
        std::string name;
    };

    std::mutex lock;
    std::vector<Section> sections;
    bool unlink_at_exit = false;

    static CreatedSections &instance() {
        // Never destroyed: the exit handler runs after static destructors may have.
        static CreatedSections *created = new CreatedSections;
        return *created;
    }

    static void unlink_all() {
        CreatedSections &created = instance();
        std::lock_guard<std::mutex> guard(created.lock);
        const pid_t self = getpid();
        for (const Section &section : created.sections) {
            if (section.creator == self) shm_unlink(section.name.c_str());
        }
        created.sections.clear();
    }

    void remember(const char *name) {
        std::lock_guard<std::mutex> guard(lock);
        if (!unlink_at_exit) unlink_at_exit = std::atexit(unlink_all) == 0;
        sections.push_back(Section{getpid(), name});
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

    void *view = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    int saved_errno = errno;
    close(fd);
    if (view == MAP_FAILED) {
        // The name is ours and nothing uses the section: give the name back
        // at once, or the next section made under it would find it taken.
        shm_unlink(object_name);
        errno = saved_errno;
        return nullptr;
    }
    CreatedSections::instance().remember(object_name);
    return view;
}

} // extern "C"
