#include "platform/shared_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Length of the "Global\" namespace prefix that the object-name limit
// counts: page names are kept short enough to carry it.
constexpr size_t kNamespacePrefixLength = 7;

// Sections this process created; unlinked at exit because POSIX objects
// outlive the processes that made them and would litter /dev/shm. A forked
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

// Whether the file system of `fd` has `size` bytes free. Asked first, so that
// a size far beyond it is refused at once instead of being committed page by
// page until the space runs out.
bool fits_in_file_system(int fd, size_t size) {
    struct statvfs space {};
    if (fstatvfs(fd, &space) != 0 || space.f_blocks == 0) return true; // no limit known: the commitment decides
    const unsigned long long unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    const unsigned long long blocks = size / unit + (size % unit != 0);
    return blocks <= space.f_bavail;
}

// Makes a new section of `size` bytes under `object_name` (exclusively) and
// commits its memory. Returns the open descriptor, or -1 with errno set and
// the name free again.
int create_section(const char *object_name, size_t size) {
    const int fd = shm_open(object_name, O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) return -1;
    // Without the commitment a section larger than what is left of the
    // system's shared memory would be created all the same, and the first
    // write past what is left would kill the process with SIGBUS.
    int error = fits_in_file_system(fd, size) ? 0 : ENOSPC;
    if (error == 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno;
    if (error == 0) error = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
        close(fd);
        // The name is ours and nothing uses the section: give the name back
        // at once, or the next section made under it would find it taken.
        shm_unlink(object_name);
        errno = error;
        return -1;
    }
    return fd;
}

// Maps `size` bytes of `fd` at `place`, replacing the reservation there.
bool map_fixed(int fd, size_t size, void *place) {
    void *view = mmap(place, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (view == MAP_FAILED) {
        const int error = errno;
        platform_window_unmap(place, size); // a failed fixed mapping may have dropped the range
        errno = error;
        return false;
    }
    return true;
}

// The record lock that stands for a group member's share: a read lock on the
// group's first byte, held by the process itself (record locks are owned by
// processes, end with them and are not inherited by forked children).
bool set_share_lock(int group, short type) {
    struct flock share {};
    share.l_type = type;
    share.l_whence = SEEK_SET;
    share.l_start = 0;
    share.l_len = 1;
    int result;
    do {
        result = fcntl(group, F_SETLK, &share);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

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

    const int fd = create_section(object_name, size);
    if (fd < 0) return nullptr;
    void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int saved_errno = errno;
    close(fd);
    if (view == MAP_FAILED) {
        shm_unlink(object_name);
        errno = saved_errno;
        return nullptr;
    }
    CreatedSections::instance().remember(object_name);
    return view;
}

size_t platform_system_page_size(void) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

int platform_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    const int error = pthread_atfork(prepare, parent, child);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

void *platform_window_reserve(size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Private and inaccessible: it costs address space only, and a forked
    // child inherits it at the same address.
    void *start = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return start == MAP_FAILED ? nullptr : start;
}

void platform_window_release(void *start, size_t size) {
    if (start != nullptr && size != 0) munmap(start, size);
}

void platform_window_unmap(void *place, size_t size) {
    // Mapping the reservation anew over the range drops whatever was mapped there.
    mmap(place, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

void *platform_shm_create_at(const char *page_name, size_t size, void *place) {
    if (page_name == nullptr || size == 0 || place == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name, object_name);
    const int fd = create_section(object_name, size);
    if (fd < 0) return nullptr;
    const bool mapped = map_fixed(fd, size, place);
    const int saved_errno = errno;
    close(fd);
    if (!mapped) {
        shm_unlink(object_name);
        errno = saved_errno;
        return nullptr;
    }
    return place;
}

int platform_shm_open(const char *page_name, size_t *size, void *header, size_t header_size) {
    if (page_name == nullptr || size == nullptr || (header == nullptr && header_size != 0)) {
        errno = EINVAL;
        return -1;
    }
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name, object_name);
    const int fd = shm_open(object_name, O_RDWR, 0);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    ssize_t got = 0;
    if (static_cast<size_t>(status.st_size) >= header_size) {
        do {
            got = pread(fd, header, header_size, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (static_cast<size_t>(status.st_size) < header_size || got != static_cast<ssize_t>(header_size)) {
        close(fd);
        errno = EIO;
        return -1;
    }
    *size = static_cast<size_t>(status.st_size);
    return fd;
}

int platform_shm_map_at(int section, size_t size, void *place) {
    if (section < 0 || size == 0 || place == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return map_fixed(section, size, place) ? 0 : -1;
}

void platform_shm_close(int section) {
    if (section >= 0) close(section);
}

void platform_shm_remove(const char *page_name) {
    if (page_name == nullptr) return;
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name, object_name);
    shm_unlink(object_name);
}

void *platform_shared_alloc(size_t size) {
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void platform_shared_free(void *memory, size_t size) {
    if (memory != nullptr && size != 0) munmap(memory, size);
}

int platform_group_new(void) {
    // A nameless file: nothing to remove afterwards, and closed by exec, so
    // a process that runs another program leaves the group.
    const int group = memfd_create("velmora_group", MFD_CLOEXEC);
    if (group < 0) return -1;
    if (!set_share_lock(group, F_RDLCK)) {
        const int error = errno;
        close(group);
        errno = error;
        return -1;
    }
    return group;
}

int platform_group_join(int group) { return set_share_lock(group, F_RDLCK) ? 0 : -1; }

int platform_group_leave(int group) {
    set_share_lock(group, F_UNLCK);
    // The whole byte is ours only when nobody else holds a share. A member
    // that closes the group right after leaving lets one leaving next find
    // it so too: what the last one does must bear being done twice.
    return set_share_lock(group, F_WRLCK) ? 1 : 0;
}

void platform_group_close(int group) {
    if (group >= 0) close(group);
}

} // extern "C"
