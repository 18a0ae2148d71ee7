// Whether a named shared-memory section exists, asked of the system by the
// page name (the tests that make, pre-create or unlink sections share it).
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/shared_memory.h"

inline bool section_exists(const std::string &page_name) {
    char object_name[PLATFORM_SHM_MAX_OBJECT_NAME + 1];
    platform_shm_object_name(page_name.c_str(), object_name);
    const int fd = shm_open(object_name, O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}
