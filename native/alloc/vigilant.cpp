/*
 * Implements the protocol's abort reports: each public function writes its lines to standard error
 * and then ends the process. The two reports that take a magic value tell a header stamped with
 * AP_DEALLOC_MAGIC, meaning it was already released, from any other value, which is printed next
 * to the expected AP_MAGIC as a sign of a pointer the allocator never made.
 */
#include "alloc/vigilant.h"

#include <cstdio>
#include <cstdlib>

#include "alloc/allocator_protocol.h"

namespace velmora::alloc {
namespace {

// Flushes standard error before aborting, because abort need not flush open streams and the report
// lines could otherwise be lost.
[[noreturn]] void flush_and_abort() {
    std::fflush(stderr);
    std::abort();
}

void print_already_freed(const void *buffer) {
    std::fprintf(stderr, "[AP_ALLOC_VIGILANT] Pointer %p was already freed (dealloc magic: 0x%llx).\n", buffer,
                 static_cast<unsigned long long>(AP_DEALLOC_MAGIC));
}

void print_not_ap_pointer(uint64_t magic) {
    std::fprintf(stderr, "[AP_ALLOC_VIGILANT] Expected: 0x%llx, Got: 0x%llx\n",
                 static_cast<unsigned long long>(AP_MAGIC), static_cast<unsigned long long>(magic));
    std::fprintf(stderr, "[AP_ALLOC_VIGILANT] This is likely a raw malloc / calloc'd pointer.\n");
}

} // namespace

// Used when a pointer is turned back into its protocol: AP_DEALLOC_MAGIC means the buffer was
// released before, and any other value means it did not come from this allocator.
void abort_not_live_buffer(const void *buffer, uint64_t magic) {
    if (magic == AP_DEALLOC_MAGIC) {
        std::fprintf(stderr, "[AP_ALLOC_VIGILANT] ERROR: Use-after-free detected in c_ap_protocol_from_ptr!\n");
        print_already_freed(buffer);
    } else {
        std::fprintf(stderr,
                     "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_protocol_from_ptr! "
                     "Not an ap-allocated pointer!\n");
        print_not_ap_pointer(magic);
    }
    flush_and_abort();
}

// Makes the same split as abort_not_live_buffer but words it for the release path, where a dealloc
// magic means a double free.
void abort_released_during_free(const void *buffer, uint64_t magic) {
    if (magic == AP_DEALLOC_MAGIC) {
        std::fprintf(stderr, "[AP_ALLOC_VIGILANT] ERROR: Double free detected in c_ap_free!\n");
        print_already_freed(buffer);
    } else {
        std::fprintf(stderr, "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_free! Not an ap-allocated pointer!\n");
        print_not_ap_pointer(magic);
    }
    flush_and_abort();
}

// The reports from here on carry no pointer or magic value, so each writes one fixed line.
void abort_release_of_shared_buffer() {
    std::fprintf(stderr, "[AP_ALLOC_VIGILANT] ERROR: c_ap_free is not allowed while buffer is shared (ref_count>1)!\n");
    flush_and_abort();
}

void abort_release_of_owner() {
    std::fprintf(stderr,
                 "[AP_ALLOC_VIGILANT] ERROR: c_ap_free on a buffer that still owns children! "
                 "Use c_ap_free_owned to free the ownership tree!\n");
    flush_and_abort();
}

void abort_fresh_header_not_zeroed() {
    std::fprintf(stderr, "[AP_ALLOC_VIGILANT] ERROR: freshly allocated protocol header is not zeroed!\n");
    flush_and_abort();
}

void abort_both_back_ends() {
    // Standard error is unbuffered; this report goes out without an explicit flush.
    std::fprintf(stderr,
                 "[c_ap_allocator_protocol_free] ERROR: Protocol cannot have both with_shm and with_freelist set "
                 "to true!\n");
    std::abort();
}

} // namespace velmora::alloc
