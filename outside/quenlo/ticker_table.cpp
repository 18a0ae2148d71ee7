#include "quenlo/ticker_table.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

namespace quenlo {

namespace {

struct TickerTable {
    std::mutex lock;
    std::unordered_set<std::string_view> texts; // views of copies that are never freed
};

// Deliberately never destroyed: headers that outlive interpreter shutdown may
// still point at these texts.
TickerTable &table() {
    static TickerTable *instance = new TickerTable;
    return *instance;
}

} // namespace

const char *intern_ticker(const char *text, size_t length) noexcept {
    if (text == nullptr) return nullptr;
    // A run asks for the same ticker over and over (every order and report
    // of one instrument): the text this thread was last given is compared
    // first, without the lock (kept texts are never freed or changed).
    thread_local std::string_view last;
    const std::string_view wanted(text, length);
    if (!last.empty() && wanted == last) return last.data();
    TickerTable &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.texts.find(wanted);
    if (found != t.texts.end()) {
        last = *found;
        return found->data();
    }
    char *copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    try {
        t.texts.insert(std::string_view(copy, length));
    } catch (const std::bad_alloc &) {
        delete[] copy;
        return nullptr;
    }
    last = std::string_view(copy, length);
    return copy;
}

} // namespace quenlo
