// The flat byte image of market-data headers: sizes by kind, the head
// layout, the ticker, the encoding of order books, and reading images back
// (round trips and the damage the reader refuses).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "records/md_image.h"

namespace {

// A zeroed header of one kind on plain memory.
md_variant make_header(md_data_type dtype, const char *ticker, double timestamp) {
    // Checks the byte image written for a market-data header and the reader that parses it back.
    // The image holds 61 bytes of kind, timestamp, 48 session bytes and a 4-byte ticker length,
    // then the ticker text and its terminating zero, then the kind's body, then for ticks one
    // encoded order book per side. Helpers build zeroed headers, write images into buffers
    // pre-filled with 0xEE and read values at unaligned offsets with memcpy. The reader returns
    // null or an error text and leaves its view untouched on error.
    md_variant header;
    std::memset(&header, 0, sizeof header);
    header.meta.dtype = dtype;
    header.meta.ticker = ticker;
    header.meta.timestamp = timestamp;
    return header;
}

std::vector<uint8_t> image_of(const md_variant &header) {
    // The 0xEE fill makes any byte the writer skips stand out, and the returned count must equal
    // the computed size, so the size function and the writer agree.
    std::vector<uint8_t> image(c_md_image_size(&header), 0xEE);
    EXPECT_EQ(c_md_to_bytes(&header, image.data()), image.size());
    return image;
}

template <typename T> T read_at(const std::vector<uint8_t> &image, size_t at) {
    T value;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

// A book buffer of `capacity` levels with `size` filled ones.
struct Book {
    // Fills every level up to the capacity: level i gets price 10+i, volume 100(i+1) and count
    // i+1. Size says how many levels count; levels past it lie in the buffer but must not be
    // encoded.
    explicit Book(uint64_t capacity, uint64_t size, int32_t direction)
        : raw(static_cast<md_orderbook *>(std::calloc(1, MD_ORDERBOOK_BYTES(capacity)))) {
        raw->capacity = capacity;
        raw->size = size;
        raw->direction = direction;
        raw->sorted = 1;
        for (uint64_t i = 0; i < capacity; ++i) raw->entries[i] = {10.0 + i, 100.0 * (i + 1), i + 1};
    }
    ~Book() { std::free(raw); }
    // Copies are deleted so that each calloc'd buffer is freed exactly once, by its own
    // destructor.
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;
    md_orderbook *raw;
};

TEST(MdImage, SizeIsHeadTickerAndBodyOfTheKind) {
    struct Case {
        md_data_type dtype;
        uint64_t body;
    };
    const Case cases[] = {
        {DTYPE_GENERIC, 0},         {DTYPE_INTERNAL, 8},       {DTYPE_MARKET_DATA, 0}, {DTYPE_TRANSACTION, 112},
        {DTYPE_ORDER, 48},          {DTYPE_TICK_LITE, 80},     {DTYPE_BAR, 64},        {DTYPE_TRADE_REPORT, 320},
        {DTYPE_TRADE_INSTRUCTION, 224}, {77, 0},
    };
    for (const Case &c : cases) {
        md_variant header = make_header(c.dtype, "ABC", 1.0);
        // The size is 62 head bytes, 3 ticker bytes for "ABC" and the kind's body. Code 77 is
        // unknown and has no body, so its image is 65 bytes.
        EXPECT_EQ(c_md_image_size(&header), 62 + 3 + c.body) << "dtype " << c.dtype;
        EXPECT_EQ(image_of(header).size(), 62 + 3 + c.body) << "dtype " << c.dtype;
    }
}

TEST(MdImage, TradeReportWithTwoLetterTicker) {
    md_variant header = make_header(DTYPE_TRADE_REPORT, "AB", 1704159000.5);
    header.trade_report.price = 10.25;
    header.trade_report.volume = 300.0;
    header.trade_report.side = SIDE_BUY;
    header.trade_report.trade_id.id_type = LONG_ID_UUID;
    header.trade_report.trade_id.id_data[0] = 0x5A;
    header.meta.session_datetime.date.session_type = 1;

    const std::vector<uint8_t> image = image_of(header);
    // 384 = 62 head + 2 ticker bytes + 320 body. With a two-letter ticker the text sits at 61 and
    // 62, its zero at 63 and the body from 64.
    ASSERT_EQ(image.size(), 384u);
    EXPECT_EQ(image[0], 50);
    EXPECT_EQ(read_at<double>(image, 1), 1704159000.5);
    EXPECT_EQ(std::memcmp(image.data() + 9, &header.meta.session_datetime, 48), 0);
    // The ticker length counts text bytes only, without the terminating zero.
    EXPECT_EQ(read_at<uint32_t>(image, 57), 2u);
    EXPECT_EQ(image[61], 0x41);
    EXPECT_EQ(image[62], 0x42);
    EXPECT_EQ(image[63], 0);
    EXPECT_EQ(read_at<double>(image, 64), 10.25);
    EXPECT_EQ(read_at<double>(image, 64 + 8), 300.0);
    EXPECT_EQ(read_at<int32_t>(image, 64 + 16), SIDE_BUY);
    // The whole body is the header's bytes after its head, trade id included.
    EXPECT_EQ(std::memcmp(image.data() + 64, reinterpret_cast<const uint8_t *>(&header) + 72, 320), 0);
    EXPECT_EQ(image[64 + 184 + 4], 0x5A); // trade_id at body offset 184, its data after the kind
}

TEST(MdImage, NullTickerGivesEmptyTextAndOneZero) {
    md_variant header = make_header(DTYPE_INTERNAL, nullptr, 2.0);
    header.internal.word = 0x0102030405060708u;
    const std::vector<uint8_t> image = image_of(header);
    // A null ticker writes length 0 and only the zero byte, so the body starts at 62.
    ASSERT_EQ(image.size(), 62u + 8u);
    EXPECT_EQ(read_at<uint32_t>(image, 57), 0u);
    EXPECT_EQ(image[61], 0);
    EXPECT_EQ(read_at<uint64_t>(image, 62), 0x0102030405060708u);
}

TEST(MdImage, TickBooksAreEncodedAfterTheFields) {
    md_variant header = make_header(DTYPE_TICK, "XY", 3.0);
    header.tick.bid_price = 9.99;
    // A tick's body is 112 bytes, and each absent book costs one presence byte of 0.
    EXPECT_EQ(c_md_image_size(&header), 62u + 2u + 112u + 1u + 1u); // no books: one byte each

    Book bids(5, 3, DIRECTION_LONG);
    header.tick.bid_book = bids.raw;
    const std::vector<uint8_t> image = image_of(header);
    // The bid book takes 91 bytes. It has a flag of 1, capacity and size as 8 bytes each,
    // direction and sorted flag as one byte each (19 so far), then 24 bytes for each of the 3
    // filled levels, not for all 5 of the capacity.
    ASSERT_EQ(image.size(), 62u + 2u + 112u + 91u + 1u);
    EXPECT_EQ(read_at<double>(image, 64), 9.99);
    const size_t book = 64 + 112;
    EXPECT_EQ(image[book], 1);
    EXPECT_EQ(read_at<uint64_t>(image, book + 1), 5u);
    EXPECT_EQ(read_at<uint64_t>(image, book + 9), 3u);
    EXPECT_EQ(image[book + 17], DIRECTION_LONG);
    EXPECT_EQ(image[book + 18], 1);
    for (size_t level = 0; level < 3; ++level) {
        const size_t at = book + 19 + 24 * level;
        EXPECT_EQ(read_at<double>(image, at), 10.0 + level);
        EXPECT_EQ(read_at<double>(image, at + 8), 100.0 * (level + 1));
        EXPECT_EQ(read_at<uint64_t>(image, at + 16), level + 1);
    }
    EXPECT_EQ(image.back(), 0); // the absent ask book
}

TEST(MdImage, BookSizeAboveCapacityIsCutToTheCapacity) {
    md_variant header = make_header(DTYPE_TICK, "", 3.0);
    Book asks(2, 2, DIRECTION_SHORT);
    asks.raw->size = 1000; // damaged: the buffer holds only two levels
    header.tick.ask_book = asks.raw;
    const std::vector<uint8_t> image = image_of(header);
    // The size is written as 2, the capacity, so only the buffer's two levels are encoded: 19 +
    // 2×24 bytes after the absent bid book's byte.
    ASSERT_EQ(image.size(), 62u + 112u + 1u + 19u + 48u);
    EXPECT_EQ(read_at<uint64_t>(image, 62 + 112 + 1 + 9), 2u);
}

TEST(MdImage, NullArgumentsWriteNothing) {
    md_variant header = make_header(DTYPE_BAR, "A", 1.0);
    uint8_t out[8] = {};
    EXPECT_EQ(c_md_image_size(nullptr), 0u);
    EXPECT_EQ(c_md_to_bytes(nullptr, out), 0u);
    // A null header or a null output gives 0.
    EXPECT_EQ(c_md_to_bytes(&header, nullptr), 0u);
}

// What the reader gives back for an image of `header`.
md_image_view parsed(const std::vector<uint8_t> &image) {
    md_image_view view{};
    const char *error = c_md_image_parse(image.data(), image.size(), &view);
    // The error text is streamed into the message so that a failed parse says why.
    EXPECT_EQ(error, nullptr) << error;
    return view;
}

TEST(MdImageRoundTrip, EveryKindReadsBackItsHeadTickerAndBody) {
    const md_data_type kinds[] = {DTYPE_GENERIC, DTYPE_INTERNAL,  DTYPE_MARKET_DATA,  DTYPE_TRANSACTION,
                                  DTYPE_ORDER,   DTYPE_TICK_LITE, DTYPE_TICK,         DTYPE_BAR,
                                  DTYPE_TRADE_REPORT, DTYPE_TRADE_INSTRUCTION};
    for (md_data_type dtype : kinds) {
        md_variant header = make_header(dtype, "600000.SH", 1700000000.25);
        // Setting one session field keeps the 48 session bytes from being all zero, so the
        // comparison below shows that they were copied.
        header.meta.session_datetime.date.year = 2024;
        auto *body = reinterpret_cast<uint8_t *>(&header) + sizeof(md_meta);
        const uint64_t body_bytes = c_md_image_body_bytes(dtype);
        // The pattern i*7+1 gives neighbouring body bytes different values, so a shifted or
        // truncated body fails the compare. Only as many bytes as c_md_image_body_bytes reports
        // for the kind are filled.
        for (uint64_t i = 0; i < body_bytes; ++i) body[i] = static_cast<uint8_t>(i * 7 + 1);

        const std::vector<uint8_t> image = image_of(header);
        const md_image_view view = parsed(image);
        EXPECT_EQ(view.dtype, dtype);
        EXPECT_EQ(view.timestamp, 1700000000.25);
        EXPECT_EQ(std::memcmp(view.session_datetime, &header.meta.session_datetime, 48), 0);
        ASSERT_EQ(view.ticker_length, 9u) << "dtype " << dtype;
        EXPECT_EQ(std::memcmp(view.ticker, "600000.SH", 9), 0);
        ASSERT_EQ(view.body_bytes, body_bytes);
        EXPECT_EQ(std::memcmp(view.body, body, body_bytes), 0) << "dtype " << dtype;
        EXPECT_FALSE(view.bid_book.present || view.ask_book.present);
    }
}

TEST(MdImageRoundTrip, TickBooksReadBackLevelByLevel) {
    md_variant header = make_header(DTYPE_TICK, "T", 1.0);
    Book bids(4, 2, DIRECTION_LONG);
    Book asks(3, 3, DIRECTION_SHORT);
    // Unsorted asks beside sorted bids check that both flag values read back.
    asks.raw->sorted = 0;
    header.tick.bid_book = bids.raw;
    header.tick.ask_book = asks.raw;
    const std::vector<uint8_t> image = image_of(header);
    const md_image_view view = parsed(image);
    for (const auto &[book, read] : {std::pair{&bids, view.bid_book}, std::pair{&asks, view.ask_book}}) {
        ASSERT_TRUE(read.present);
        EXPECT_EQ(read.capacity, book->raw->capacity);
        EXPECT_EQ(read.size, book->raw->size);
        EXPECT_EQ(read.direction, book->raw->direction);
        EXPECT_EQ(read.sorted, book->raw->sorted);
        // Only the filled levels are compared, 24 bytes each. The bids' two unused levels are not
        // in the image.
        EXPECT_EQ(std::memcmp(read.levels, book->raw->entries, read.size * 24), 0);
    }
}

TEST(MdImageRoundTrip, AnImageWithoutBooksReadsBackWithoutBooks) {
    md_variant header = make_header(DTYPE_TICK, nullptr, 1.0);
    const md_image_view view = parsed(image_of(header));
    EXPECT_EQ(view.ticker_length, 0u);
    EXPECT_FALSE(view.bid_book.present || view.ask_book.present);
}

TEST(MdImageReader, RefusesDamagedImagesAndLeavesTheViewAlone) {
    md_variant tick = make_header(DTYPE_TICK, "AB", 1.0);
    Book bids(2, 2, DIRECTION_LONG);
    tick.tick.bid_book = bids.raw;
    const std::vector<uint8_t> good = image_of(tick);
    // 176 = 62 head + 2 ticker bytes + 112 tick body. From there the capacity is at +1..+8, the
    // size at +9..+16, the direction at +17, the sorted flag at +18 and the levels from +19.
    const size_t book = 62 + 2 + 112; // the bid book's presence flag
    struct Case {
        const char *what;
        void (*damage)(std::vector<uint8_t> &image, size_t book);
        const char *error;
    };
    // Each case breaks one thing in the good image. 0xFF in the low bytes of the length at 57 puts
    // the ticker past the end. Byte 63 is the ticker's zero. Byte b+8 is the capacity's top byte
    // when stored little-endian. Byte b+9 is the size's low byte, and 3 exceeds capacity 2. Two
    // levels need 48 bytes, so 30 cuts inside them. Popping the last byte removes the ask book's
    // presence byte.
    const Case cases[] = {
        {"shorter than a head", [](std::vector<uint8_t> &i, size_t) { i.resize(61); },
         "image is shorter than its head"},
        {"unknown kind", [](std::vector<uint8_t> &i, size_t) { i[0] = 77; }, "image holds an unknown data type code"},
        {"ticker past the end", [](std::vector<uint8_t> &i, size_t) { i[57] = 0xFF; i[58] = 0xFF; },
         "ticker length exceeds the image"},
        {"ticker not terminated", [](std::vector<uint8_t> &i, size_t) { i[63] = 'C'; },
         "ticker text is not terminated by 0"},
        {"0 inside the ticker", [](std::vector<uint8_t> &i, size_t) { i[61] = 0; }, "ticker text holds a 0 byte"},
        {"cut inside the body", [](std::vector<uint8_t> &i, size_t) { i.resize(100); },
         "image is shorter than its body"},
        {"bad presence flag", [](std::vector<uint8_t> &i, size_t b) { i[b] = 2; },
         "order-book presence flag is neither 0 nor 1"},
        {"cut inside a book head", [](std::vector<uint8_t> &i, size_t b) { i.resize(b + 5); },
         "image ends inside an order-book head"},
        {"bad sorted flag", [](std::vector<uint8_t> &i, size_t b) { i[b + 18] = 3; },
         "order-book sorted flag is neither 0 nor 1"},
        {"absurd capacity", [](std::vector<uint8_t> &i, size_t b) { i[b + 8] = 0x7F; },
         "order-book capacity is too large"},
        {"size over capacity", [](std::vector<uint8_t> &i, size_t b) { i[b + 9] = 3; },
         "order-book size exceeds its capacity"},
        {"cut inside the levels", [](std::vector<uint8_t> &i, size_t b) { i.resize(b + 19 + 30); },
         "image ends inside order-book levels"},
        {"no ask book byte", [](std::vector<uint8_t> &i, size_t) { i.pop_back(); },
         "image ends before an order book"},
        {"trailing bytes", [](std::vector<uint8_t> &i, size_t) { i.push_back(0); }, "image has bytes after its end"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> image = good;
        c.damage(image, book);
        md_image_view view{};
        // A sentinel timestamp shows that a refused image leaves the view as it was.
        view.timestamp = -5.0;
        const char *error = c_md_image_parse(image.data(), image.size(), &view);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_STREQ(error, c.error) << c.what;
        EXPECT_EQ(view.timestamp, -5.0) << c.what;
    }
    md_image_view view{};
    // A null image is refused with its own text, even with a non-zero length.
    EXPECT_STREQ(c_md_image_parse(nullptr, 10, &view), "no image");
}

} // namespace
