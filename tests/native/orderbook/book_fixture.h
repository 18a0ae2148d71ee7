// A book buffer owned by the test: head plus `capacity` zeroed levels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "records/md_orderbook.h"

struct Level {
    double price;
    double volume;
    uint64_t n_orders;
};

class TestBook {
public:
    TestBook(uint64_t capacity, int32_t direction, std::initializer_list<Level> levels = {})
        : memory_(capacity + 1) {
        book()->capacity = capacity;
        book()->direction = direction;
        uint64_t i = 0;
        for (const Level &level : levels) set(i++, level);
    }

    md_orderbook *book() { return reinterpret_cast<md_orderbook *>(memory_.data()); }

    // Writes a level; a filled level at or past `size` extends it.
    void set(uint64_t i, Level level) {
        book()->entries[i] = {level.price, level.volume, level.n_orders};
        if (level.n_orders != 0 && i >= book()->size) book()->size = i + 1;
    }

    std::vector<double> prices() {
        std::vector<double> out;
        for (uint64_t i = 0; i < book()->size; ++i) out.push_back(book()->entries[i].price);
        return out;
    }

private:
    std::vector<md_orderbook_entry> memory_; // one entry's room holds the head
};
