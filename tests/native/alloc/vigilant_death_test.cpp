// Consistency failures abort the process after fixed lines on standard error.
// Each case runs in a forked child; the parent checks SIGABRT and the exact
// text the child wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alloc/vigilant.h"
#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

#define EXPECT_ABORT_WITH(statement, text) \
    EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), ::testing::Matcher<const std::string &>(text))

std::string pointer_text(const void *pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

const std::string kUseAfterFree = "[AP_ALLOC_VIGILANT] ERROR: Use-after-free detected in c_ap_protocol_from_ptr!\n";
const std::string kLikelyRaw = "[AP_ALLOC_VIGILANT] This is likely a raw malloc / calloc'd pointer.\n";

std::string already_freed(const void *buffer) {
    return "[AP_ALLOC_VIGILANT] Pointer " + pointer_text(buffer) + " was already freed (dealloc magic: 0xdeaddead).\n";
}

void free_again_once(int event, void *buffer, void *) {
    static bool released = false;
    if (event == AP_HOOK_EVENT_FREE && !released) {
        released = true;
        c_ap_free(buffer);
    }
}

void scribble_magic(int, void *buffer, void *) { header_of(buffer)->magic = 0x77; }

void announce(int, void *, void *) { std::fputs("free hook ran\n", stderr); }

class Vigilant : public ::testing::Test {
protected:
    void SetUp() override {
        // Forked children keep the parent's addresses, so the expected text
        // can name the buffer pointer.
        GTEST_FLAG_SET(death_test_style, "fast");
        heap = make_heap();
        root = c_ap_root_heap(heap.get(), 0);
    }

    // A pooled buffer: its memory stays readable after release.
    void *request() { return c_ap_request(32, root); }

    HeapPtr heap;
    allocator_protocol *root = nullptr;
};

TEST_F(Vigilant, SecondReleaseStopsAtTheFirstTest) {
    void *buffer = request();
    c_ap_free(buffer);
    const std::string expected = kUseAfterFree + already_freed(buffer);
    EXPECT_ABORT_WITH(c_ap_free(buffer), expected);
    EXPECT_ABORT_WITH(c_ap_protocol_from_ptr(buffer), expected);
}

TEST_F(Vigilant, ForeignPointerIsAMagicMismatch) {
    // Raw memory with room for a header in front of the pointer handed in.
    auto *raw = static_cast<unsigned char *>(std::calloc(1, 256));
    void *buffer = raw + AP_HEADER_SIZE;
    header_of(buffer)->magic = 0x1234;
    const std::string expected =
        "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_protocol_from_ptr! Not an ap-allocated pointer!\n"
        "[AP_ALLOC_VIGILANT] Expected: 0xcfbbbbfc, Got: 0x1234\n" +
        kLikelyRaw;
    EXPECT_ABORT_WITH(c_ap_protocol_from_ptr(buffer), expected);
    EXPECT_ABORT_WITH(c_ap_free(buffer), expected);
    std::free(raw);
}

TEST_F(Vigilant, FreeHookThatReleasesTheBufferIsADoubleFree) {
    void *buffer = request();
    c_ap_attach_hook(header_of(buffer), free_again_once, nullptr, 0);
    // The second hook runs once, inside the nested release; the outer release
    // stops before touching its node, which the nested release freed.
    c_ap_attach_hook(header_of(buffer), announce, nullptr, 0);
    EXPECT_ABORT_WITH(c_ap_free(buffer), "free hook ran\n"
                                         "[AP_ALLOC_VIGILANT] ERROR: Double free detected in c_ap_free!\n" +
                                             already_freed(buffer));
    c_ap_allocator_protocol_free(header_of(buffer)); // the parent's copy: release without its hooks
}

TEST_F(Vigilant, FreeHookThatSpoilsTheMagicIsAMismatch) {
    void *buffer = request();
    c_ap_attach_hook(header_of(buffer), scribble_magic, nullptr, 0);
    EXPECT_ABORT_WITH(c_ap_free(buffer),
                      "[AP_ALLOC_VIGILANT] ERROR: Magic mismatch in c_ap_free! Not an ap-allocated pointer!\n"
                      "[AP_ALLOC_VIGILANT] Expected: 0xcfbbbbfc, Got: 0x77\n" +
                          kLikelyRaw);
    c_ap_allocator_protocol_free(header_of(buffer));
}

TEST_F(Vigilant, SharedBufferIsRefusedAfterItsHooksRan) {
    void *buffer = request();
    c_ap_attach_hook(header_of(buffer), announce, nullptr, 0);
    c_ap_share(buffer);
    EXPECT_ABORT_WITH(c_ap_free(buffer),
                      "free hook ran\n"
                      "[AP_ALLOC_VIGILANT] ERROR: c_ap_free is not allowed while buffer is shared (ref_count>1)!\n");
    c_ap_unshare(buffer);
    c_ap_free(buffer);
}

TEST_F(Vigilant, OwnerOfChildrenIsRefused) {
    void *owner = request();
    void *child = request();
    c_ap_adopt(owner, child);
    EXPECT_ABORT_WITH(c_ap_free(owner),
                      "[AP_ALLOC_VIGILANT] ERROR: c_ap_free on a buffer that still owns children! "
                      "Use c_ap_free_owned to free the ownership tree!\n");
    c_ap_free_owned(owner);
}

TEST_F(Vigilant, HeaderClaimingBothBackEndsIsRefused) {
    void *buffer = request();
    header_of(buffer)->with_shm = 1;
    EXPECT_ABORT_WITH(c_ap_free(buffer),
                      "[c_ap_allocator_protocol_free] ERROR: Protocol cannot have both with_shm and with_freelist "
                      "set to true!\n");
}

// Every back end hands out zeroed memory, so no request can reach this
// report; its text is checked through the reporter itself.
TEST_F(Vigilant, FreshHeaderWithLinksIsReported) {
    EXPECT_ABORT_WITH(velmora::alloc::abort_fresh_header_not_zeroed(),
                      "[AP_ALLOC_VIGILANT] ERROR: freshly allocated protocol header is not zeroed!\n");
}

} // namespace
