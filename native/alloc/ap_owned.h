// A C++ scope's ownership of one allocator-protocol buffer: released with
// c_ap_free when the scope ends, unless release() hands it over first (a
// constructor that fails half-way leaves nothing behind).
#pragma once

#include <memory>

#include "alloc/allocator_protocol.h"

struct ApFree {
    void operator()(void *buffer) const { c_ap_free(buffer); }
};

template <typename T> using ApOwned = std::unique_ptr<T, ApFree>;
