// Writing and reading the flat byte image of a market-data header.
#include "records/md_image.h"

#include <cstddef>
#include <cstring>

namespace {

// One level is copied as the entry's raw bytes, both when writing and when sizing.
constexpr uint64_t kLevelBytes = sizeof(md_orderbook_entry);

// Levels an image carries: the stored `size`, but never more than the book's
// capacity, so a damaged size cannot make the writer read past the buffer.
uint64_t imaged_levels(const md_orderbook *book) {
    return book->size < book->capacity ? book->size : book->capacity;
}

uint64_t book_bytes(const md_orderbook *book) {
    // A missing book costs only its flag byte. A present book with 3 levels of 24 bytes costs 19 +
    // 72 = 91 bytes.
    return book == nullptr ? 1 : MD_IMAGE_BOOK_HEAD_BYTES + imaged_levels(book) * kLevelBytes;
}

uint8_t *write_book(const md_orderbook *book, uint8_t *out) {
    *out++ = book != nullptr ? 1 : 0;
    if (book == nullptr) return out;
    const uint64_t levels = imaged_levels(book);
    // The output is unaligned, so memcpy is used. The size written is the clamped level count, so
    // it matches the levels that follow.
    std::memcpy(out, &book->capacity, 8);
    std::memcpy(out + 8, &levels, 8);
    // Only the low bytes of direction and sorted are kept.
    out[16] = static_cast<uint8_t>(book->direction & 0xFF);
    out[17] = static_cast<uint8_t>(book->sorted & 0xFF);
    out += 18;
    std::memcpy(out, book->entries, levels * kLevelBytes);
    return out + levels * kLevelBytes;
}

uint32_t ticker_length(const md_meta &meta) {
    return meta.ticker != nullptr ? static_cast<uint32_t>(std::strlen(meta.ticker)) : 0;
}

// Reads one encoded book at `*at`, advancing it; null on success.
const char *read_book(const uint8_t *data, uint64_t length, uint64_t *at, md_image_book *book) {
    if (*at >= length) return "image ends before an order book";
    const uint8_t flag = data[(*at)++];
    if (flag > 1) return "order-book presence flag is neither 0 nor 1";
    book->present = flag;
    if (!book->present) return nullptr;
    // The flag byte has already been consumed, so 18 more head bytes must remain.
    if (length - *at < MD_IMAGE_BOOK_HEAD_BYTES - 1) return "image ends inside an order-book head";
    std::memcpy(&book->capacity, data + *at, 8);
    std::memcpy(&book->size, data + *at + 8, 8);
    book->direction = data[*at + 16];
    book->sorted = data[*at + 17];
    *at += 18;
    if (book->sorted > 1) return "order-book sorted flag is neither 0 nor 1";
    // Capping the capacity first bounds size * kLevelBytes, so the product below cannot overflow.
    if (book->capacity > MD_IMAGE_MAX_BOOK_CAPACITY) return "order-book capacity is too large";
    if (book->size > book->capacity) return "order-book size exceeds its capacity";
    const uint64_t level_bytes = book->size * kLevelBytes; // bounded by the capacity limit
    // Comparing against the bytes that remain, rather than adding to *at, keeps the test free of
    // overflow.
    if (length - *at < level_bytes) return "image ends inside order-book levels";
    book->levels = data + *at;
    *at += level_bytes;
    return nullptr;
}

} // namespace

extern "C" {

uint64_t c_md_image_body_bytes(md_data_type dtype) {
    switch (dtype) {
    // A body is the struct's bytes after md_meta, copied raw.
    case DTYPE_INTERNAL: return sizeof(md_internal) - sizeof(md_meta);
    case DTYPE_TRANSACTION: return sizeof(md_transaction) - sizeof(md_meta);
    case DTYPE_ORDER: return sizeof(md_order) - sizeof(md_meta);
    case DTYPE_TICK_LITE: return sizeof(md_tick_lite) - sizeof(md_meta);
    // A tick's image stops before its book pointers: the books follow in
    // their own encoding.
    case DTYPE_TICK: return offsetof(md_tick, bid_book) - sizeof(md_meta);
    case DTYPE_BAR: return sizeof(md_bar) - sizeof(md_meta);
    case DTYPE_TRADE_REPORT: return MD_TRADE_REPORT_BODY_BYTES;
    case DTYPE_TRADE_INSTRUCTION: return MD_TRADE_INSTRUCTION_BODY_BYTES;
    default: return 0; // generic records (0, 10) have no body; other codes are no kinds
    }
}

uint64_t c_md_image_size(const md_variant *header) {
    if (header == nullptr) return 0;
    // For example, a tick with ticker "AB" and no books takes 62 + 2 + 112 + 1 + 1 = 178 bytes.
    uint64_t size = MD_IMAGE_HEAD_BYTES + ticker_length(header->meta) + c_md_image_body_bytes(header->meta.dtype);
    if (header->meta.dtype == DTYPE_TICK) size += book_bytes(header->tick.bid_book) + book_bytes(header->tick.ask_book);
    return size;
}

uint64_t c_md_to_bytes(const md_variant *header, uint8_t *out) {
    if (header == nullptr || out == nullptr) return 0;
    uint8_t *const start = out;
    const md_meta &meta = header->meta;
    const uint32_t length = ticker_length(meta);
    // Only the low byte of dtype is stored, which holds because kind codes stay below 256.
    out[0] = static_cast<uint8_t>(meta.dtype & 0xFF);
    std::memcpy(out + MD_IMAGE_TIMESTAMP_AT, &meta.timestamp, 8);
    std::memcpy(out + MD_IMAGE_SESSION_AT, &meta.session_datetime, sizeof(session_datetime_t));
    std::memcpy(out + MD_IMAGE_TICKER_LENGTH_AT, &length, 4);
    if (length != 0) std::memcpy(out + MD_IMAGE_TICKER_AT, meta.ticker, length);
    out += MD_IMAGE_TICKER_AT + length;
    *out++ = 0;
    const uint64_t body = c_md_image_body_bytes(meta.dtype);
    std::memcpy(out, reinterpret_cast<const uint8_t *>(header) + sizeof(md_meta), body);
    out += body;
    if (meta.dtype == DTYPE_TICK) {
        out = write_book(header->tick.bid_book, out);
        out = write_book(header->tick.ask_book, out);
    }
    // For the same header, this equals c_md_image_size.
    return static_cast<uint64_t>(out - start);
}

const char *c_md_image_parse(const uint8_t *data, uint64_t length, md_image_view *out) {
    if (data == nullptr || out == nullptr) return "no image";
    if (length < MD_IMAGE_HEAD_BYTES) return "image is shorter than its head";
    md_image_view view{};
    view.dtype = data[0];
    // The code comes from one byte, and md_dtype_name rejects any byte that is not a kind.
    if (md_dtype_name(view.dtype) == nullptr) return "image holds an unknown data type code";
    std::memcpy(&view.timestamp, data + MD_IMAGE_TIMESTAMP_AT, 8);
    view.session_datetime = data + MD_IMAGE_SESSION_AT;
    std::memcpy(&view.ticker_length, data + MD_IMAGE_TICKER_LENGTH_AT, 4);
    // length is at least 62 here, so the subtraction cannot underflow. n <= length - 62 keeps the
    // terminator at 61 + n inside the data.
    if (view.ticker_length > length - MD_IMAGE_HEAD_BYTES) return "ticker length exceeds the image";
    view.ticker = data + MD_IMAGE_TICKER_AT;
    if (view.ticker[view.ticker_length] != 0) return "ticker text is not terminated by 0";
    if (std::memchr(view.ticker, 0, view.ticker_length) != nullptr) return "ticker text holds a 0 byte";

    uint64_t at = MD_IMAGE_HEAD_BYTES + view.ticker_length;
    view.body_bytes = c_md_image_body_bytes(view.dtype);
    // at is at most length here, so length - at cannot underflow.
    if (length - at < view.body_bytes) return "image is shorter than its body";
    view.body = data + at;
    at += view.body_bytes;
    if (view.dtype == DTYPE_TICK) {
        if (const char *error = read_book(data, length, &at, &view.bid_book)) return error;
        if (const char *error = read_book(data, length, &at, &view.ask_book)) return error;
    }
    // Everything is written into a local view first, so out changes only when the whole image
    // checks out.
    if (at != length) return "image has bytes after its end";
    *out = view;
    return nullptr;
}

} // extern "C"
