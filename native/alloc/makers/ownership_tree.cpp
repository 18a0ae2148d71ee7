// The ownership tree over protocol buffers: an owner refuses release while it
// owns children, and c_ap_free_owned releases a whole tree bottom-up.
#include <cerrno>

#include "alloc/makers/allocator_makers.h"

namespace {

bool is_same_or_owner_of(const allocator_protocol *candidate, const allocator_protocol *header) {
    // Only a buffer with children can own another one: fresh leaves, the
    // common case, skip the walk up the tree.
    if (candidate->first_child == nullptr) return candidate == header;
    for (const allocator_protocol *node = header; node != nullptr; node = node->parent) {
        if (node == candidate) return true;
    }
    return false;
}

} // namespace

extern "C" {

int c_ap_adopt(void *parent_buffer, void *child_buffer) {
    if (parent_buffer == nullptr || child_buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    allocator_protocol *parent = c_ap_protocol_from_ptr(parent_buffer);
    allocator_protocol *child = c_ap_protocol_from_ptr(child_buffer);
    if (child->parent != nullptr || is_same_or_owner_of(child, parent)) {
        errno = EINVAL;
        return -1;
    }
    child->parent = parent;
    child->prev_sibling = nullptr;
    child->next_sibling = parent->first_child;
    if (parent->first_child != nullptr) parent->first_child->prev_sibling = child;
    parent->first_child = child;
    return 0;
}

int64_t c_ap_share(void *buffer) {
    if (buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    allocator_protocol *header = c_ap_protocol_from_ptr(buffer);
    return ++header->ref_count;
}

int64_t c_ap_unshare(void *buffer) {
    if (buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    allocator_protocol *header = c_ap_protocol_from_ptr(buffer);
    if (header->ref_count <= 1) {
        errno = EINVAL;
        return -1;
    }
    return --header->ref_count;
}

void c_ap_free_owned(void *buffer) {
    if (buffer == nullptr) return;
    allocator_protocol *root = c_ap_protocol_from_ptr(buffer);
    // Iterative post-order walk: descend to a leaf, release it (which unlinks
    // it from its owner), continue from the owner. No recursion, so deep
    // trees cannot exhaust the stack.
    allocator_protocol *node = root;
    for (;;) {
        while (node->first_child != nullptr) node = node->first_child;
        if (node == root) break;
        allocator_protocol *owner = node->parent;
        c_ap_free(node + 1);
        node = owner;
    }
    c_ap_free(buffer);
}

} // extern "C"
