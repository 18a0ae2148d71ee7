// Ownership links: adoption, unlinking on release, releasing whole trees and
// sharing.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "alloc_test_support.h"

using namespace alloc_test;

namespace {

// Names of released buffers in release order, taken from the hook's user data. It is global, so
// SetUp clears it before every test.
std::vector<std::string> g_released;

// Only release events are recorded, so the request events that make() itself may trigger do not
// disturb the order under test.
void record_release(int event, void *, void *user_data) {
    if (event == AP_HOOK_EVENT_FREE) g_released.push_back(static_cast<const char *>(user_data));
}

class OwnershipTree : public ::testing::Test {
protected:
    void SetUp() override {
        g_released.clear();
        heap = make_heap();
        // A lock flag of 0 is enough because these tests run on a single thread.
        root = c_ap_root_heap(heap.get(), 0);
    }

    // A buffer whose release is recorded under `name`.
    void *make(const char *name) {
        void *buffer = c_ap_request(16, root);
        // The hook is attached to the buffer's own header, so freeing that buffer records its
        // name. The cast only fits the void * parameter, because the hook only reads the string.
        c_ap_attach_hook(header_of(buffer), record_release, const_cast<char *>(name), 0);
        return buffer;
    }

    HeapPtr heap;
    allocator_protocol *root = nullptr;
};

// The children of `owner`, newest first, following next_sibling and checking
// every back link on the way.
std::vector<allocator_protocol *> children_of(void *owner) {
    std::vector<allocator_protocol *> children;
    allocator_protocol *prev = nullptr;
    // Walking from first_child, each child must point back to the owner through parent, and its
    // prev_sibling must be the child visited before it, with null for the first.
    for (allocator_protocol *child = header_of(owner)->first_child; child != nullptr; child = child->next_sibling) {
        EXPECT_EQ(child->parent, header_of(owner));
        EXPECT_EQ(child->prev_sibling, prev);
        children.push_back(child);
        prev = child;
    }
    return children;
}

TEST_F(OwnershipTree, ReleasingAChildUnlinksItWhereverItIs) {
    struct Case {
        const char *name;
        int released; // index in adoption order
    } cases[] = {{"oldest (last in list)", 0}, {"middle", 1}, {"newest (first in list)", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *owner = make("owner");
        void *kids[3] = {make("a"), make("b"), make("c")};
        for (void *kid : kids) ASSERT_EQ(c_ap_adopt(owner, kid), 0);
        ASSERT_EQ(children_of(owner), (std::vector{header_of(kids[2]), header_of(kids[1]), header_of(kids[0])}));

        c_ap_free(kids[c.released]);
        std::vector<allocator_protocol *> remaining;
        // Builds the expected list newest first, without the released child; releasing index 1
        // leaves {c, a}.
        for (int i = 2; i >= 0; --i) {
            if (i != c.released) remaining.push_back(header_of(kids[i]));
        }
        EXPECT_EQ(children_of(owner), remaining);
        // Releases the owner and its remaining children, so each case starts without leftovers
        // from the one before.
        c_ap_free_owned(owner);
    }
}

TEST_F(OwnershipTree, FreeOwnedReleasesChildrenBeforeTheirOwners) {
    void *top = make("top");
    void *left = make("left");
    void *right = make("right");
    void *leaf = make("leaf");
    ASSERT_EQ(c_ap_adopt(top, left), 0);
    ASSERT_EQ(c_ap_adopt(top, right), 0); // newest child: first in the list
    ASSERT_EQ(c_ap_adopt(left, leaf), 0);

    c_ap_free_owned(top);
    // This is a post-order: right comes first because it is the newest child of top; leaf is
    // released before its owner left; top is released last.
    EXPECT_EQ(g_released, (std::vector<std::string>{"right", "leaf", "left", "top"}));
    // Heap-pooled headers stay readable after release, so each one can be checked for the released
    // marker.
    for (void *buffer : {top, left, right, leaf}) EXPECT_EQ(header_of(buffer)->magic, AP_DEALLOC_MAGIC);
}

TEST_F(OwnershipTree, FreeOwnedOfASubtreeLeavesTheRestOfTheTree) {
    void *top = make("top");
    void *middle = make("middle");
    void *leaf = make("leaf");
    ASSERT_EQ(c_ap_adopt(top, middle), 0);
    ASSERT_EQ(c_ap_adopt(middle, leaf), 0);
    c_ap_free_owned(middle);
    EXPECT_EQ(g_released, (std::vector<std::string>{"leaf", "middle"}));
    // Releasing a subtree must also unlink its root from the remaining owner, leaving top live and
    // childless.
    EXPECT_EQ(header_of(top)->first_child, nullptr);
    EXPECT_EQ(header_of(top)->magic, AP_MAGIC);
    c_ap_free(top);
}

TEST_F(OwnershipTree, DeepTreesAreReleasedWithoutRecursion) {
    void *top = c_ap_request(8, root);
    void *owner = top;
    // This builds a chain 200000 levels deep, one child per level; a release that recursed once
    // per level could exhaust the stack.
    for (int i = 0; i < 200000; ++i) {
        void *child = c_ap_request(8, root);
        ASSERT_EQ(c_ap_adopt(owner, child), 0);
        owner = child;
    }
    c_ap_free_owned(top);
    EXPECT_EQ(header_of(owner)->magic, AP_DEALLOC_MAGIC);
    EXPECT_EQ(header_of(top)->magic, AP_DEALLOC_MAGIC);
}

// Here b is owned by a, and c by b. The cases: c adopting b fails because b already has an owner;
// c adopting a fails because a owns c through b, so the link would close a cycle.
TEST_F(OwnershipTree, AdoptionRefusesLinksThatWouldBreakTheTree) {
    void *a = make("a");
    void *b = make("b");
    void *c = make("c");
    ASSERT_EQ(c_ap_adopt(a, b), 0);
    ASSERT_EQ(c_ap_adopt(b, c), 0);
    struct Case {
        const char *name;
        void *parent;
        void *child;
    } cases[] = {
        {"null parent", nullptr, c},
        {"null child", a, nullptr},
        {"child already owned", c, b},
        {"itself", a, a},
        {"its own owner (a cycle)", c, a},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        errno = 0;
        EXPECT_EQ(c_ap_adopt(k.parent, k.child), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // None of the refused attempts may leave a with an owner.
    EXPECT_EQ(header_of(a)->parent, nullptr);
    c_ap_free_owned(a);
}

// share and unshare return the new count. The last share cannot be dropped (it stays at 1 with
// EINVAL), and the final free runs the release hook only once.
TEST_F(OwnershipTree, SharingCountsAndKeepsTheLastShare) {
    void *buffer = make("shared");
    EXPECT_EQ(c_ap_share(buffer), 2);
    EXPECT_EQ(c_ap_share(buffer), 3);
    EXPECT_EQ(c_ap_unshare(buffer), 2);
    EXPECT_EQ(c_ap_unshare(buffer), 1);
    errno = 0;
    EXPECT_EQ(c_ap_unshare(buffer), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(header_of(buffer)->ref_count, 1);
    errno = 0;
    EXPECT_EQ(c_ap_share(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    c_ap_free(buffer);
    EXPECT_EQ(g_released, std::vector<std::string>{"shared"});
}

} // namespace
