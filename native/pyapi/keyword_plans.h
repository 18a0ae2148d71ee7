// Where the keywords of a call stand in a signature, remembered per call
// site: a call written with keywords passes the same tuple of keyword names
// (a constant of the calling code) every time, so the binder matches its
// names against the declared ones once and then places the values straight
// from the plan. A plan is looked up by the address of the signature's name
// table (a static array; the mapping depends on nothing else) and of the
// names tuple, which the plan holds so that no other tuple can take its
// address; a plan serves only the very pair it was made for, since another
// signature called with the same tuple may land in its slot. A small
// direct-mapped table: two call sites that meet in one slot take turns, at
// the price of a full match. A plan is made only for a tuple whose names are
// all str and all declared. Interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace py::detail {

struct KeywordPlan {
    static constexpr Py_ssize_t kMostKeywords = 16;

    const char *const *names = nullptr; // the signature's name table
    PyObject *kwnames = nullptr;        // strong reference, kept until another plan takes the slot
    Py_ssize_t lowest = 0;              // the smallest index in `at`: a call with more positional
                                        // arguments than that gives one of them twice
    unsigned char at[kMostKeywords]{};  // the declared index of each keyword, in call order
};

inline constexpr size_t kKeywordPlans = 64;
static_assert(kKeywordPlans == 64, "keyword_plan_slot takes the top six bits of its mix");
extern KeywordPlan keyword_plans[kKeywordPlans];

// The slot of a (name table, names tuple) pair: both addresses mixed through
// every bit, so that whether two pairs share a slot depends on both halves.
// Mixing only the low bits of each would spread tuples allocated side by
// side over a few slots, and two name tables that shared a slot would share
// it for every call site's tuple.
inline KeywordPlan &keyword_plan_slot(const char *const *names, PyObject *kwnames) {
    uint64_t mixed = (reinterpret_cast<uintptr_t>(names) >> 3) ^ (reinterpret_cast<uintptr_t>(kwnames) >> 4);
    mixed *= 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9u;
    return keyword_plans[mixed >> 58];
}

// The plan for these names and this tuple, or null.
inline const KeywordPlan *find_keyword_plan(const char *const *names, PyObject *kwnames) {
    const KeywordPlan &plan = keyword_plan_slot(names, kwnames);
    return plan.names == names && plan.kwnames == kwnames ? &plan : nullptr;
}

// Remembers that the i-th name of `kwnames` is declared at `at[i]` (every
// one of them declared; at most kMostKeywords of them).
void remember_keyword_plan(const char *const *names, PyObject *kwnames, const Py_ssize_t *at);

} // namespace py::detail
