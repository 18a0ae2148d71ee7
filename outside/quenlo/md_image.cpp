/*
 * Encodes a header as a flat byte image and checks and reads one back. An image holds the type
 * code byte, the timestamp, the session view, a 4-byte ticker length, the ticker and a 0 byte.
 * Then come the kind's body bytes, copied from just past md_meta. A tick adds two books, each a
 * presence byte optionally followed by capacity, level count, direction, sorted flag and levels.
 * md_image_size sizes what md_image_write fills, and md_image_parse returns a view whose pointers
 * point into the caller's data, so that data must outlive the view.
 */
#include "quenlo/md_image.h"

#include <cstring>

#include "quenlo/md_kinds.h"

namespace quenlo {

namespace {

constexpr size_t kLevelBytes = sizeof(md_orderbook_entry);

// Levels an image carries for a book: never more than its capacity, so a
// damaged `size` cannot make the writer read past the buffer.
uint64_t imaged_levels(const md_orderbook *book) noexcept {
    return book->size < book->capacity ? book->size : book->capacity;
}

size_t book_image_bytes(const md_orderbook *book) noexcept {
    // An absent book still takes its one presence byte.
    if (book == nullptr) return 1;
    return kImageBookHeadBytes + static_cast<size_t>(imaged_levels(book)) * kLevelBytes;
}

// Writes the presence byte, then for a present book its 18-byte head and the imaged levels, and
// returns the position after them. Example: capacity 10 with a damaged size of 12 writes a level
// count of 10, so the reader's size-within-capacity check holds.
uint8_t *write_book(const md_orderbook *book, uint8_t *out) noexcept {
    *out++ = book != nullptr ? 1 : 0;
    if (book == nullptr) return out;
    uint64_t levels = imaged_levels(book);
    std::memcpy(out, &book->capacity, 8);
    std::memcpy(out + 8, &levels, 8);
    out[16] = static_cast<uint8_t>(book->direction);
    out[17] = book->sorted != 0 ? 1 : 0;
    out += 18;
    std::memcpy(out, book->entries, static_cast<size_t>(levels) * kLevelBytes);
    return out + static_cast<size_t>(levels) * kLevelBytes;
}

// Reads one encoded book at `at`, advancing it; null on success.
const char *read_book(const uint8_t *data, size_t length, size_t *at, ImageBook *book) noexcept {
    // Each subtraction below relies on *at never exceeding length, which every check here keeps.
    if (*at >= length) return "image ends before an order book";
    uint8_t flag = data[(*at)++];
    if (flag > 1) return "order-book presence flag is neither 0 nor 1";
    book->present = flag == 1;
    if (!book->present) return nullptr;
    // The head size counts the presence flag already consumed, hence the minus one.
    if (length - *at < kImageBookHeadBytes - 1) return "image ends inside an order-book head";
    std::memcpy(&book->capacity, data + *at, 8);
    std::memcpy(&book->size, data + *at + 8, 8);
    book->direction = data[*at + 16];
    book->sorted = data[*at + 17];
    *at += 18;
    if (book->sorted > 1) return "order-book sorted flag is neither 0 nor 1";
    if (book->capacity > kImageMaxBookCapacity) return "order-book capacity is too large";
    if (book->size > book->capacity) return "order-book size exceeds its capacity";
    size_t level_bytes = static_cast<size_t>(book->size) * kLevelBytes; // bounded by the capacity limit
    if (length - *at < level_bytes) return "image ends inside order-book levels";
    book->levels = data + *at;
    *at += level_bytes;
    return nullptr;
}

} // namespace

size_t md_image_size(const md_variant *header) noexcept {
    if (header == nullptr) return 0;
    const char *ticker = header->meta.ticker;
    size_t size = kImageMinBytes + (ticker != nullptr ? std::strlen(ticker) : 0) +
                  md_image_body_bytes(header->meta.dtype);
    // Only ticks carry books, and both slots count, present or not.
    if (header->meta.dtype == DTYPE_TICK) {
        size += book_image_bytes(header->tick.bid_book) + book_image_bytes(header->tick.ask_book);
    }
    return size;
}

size_t md_image_write(const md_variant *header, uint8_t *out) noexcept {
    // Returns the number of bytes written, or 0 for a null header or buffer.
    if (header == nullptr || out == nullptr) return 0;
    uint8_t *const start = out;
    const md_meta &meta = header->meta;
    uint32_t ticker_length = meta.ticker != nullptr ? static_cast<uint32_t>(std::strlen(meta.ticker)) : 0;

    // Only the low byte of the type code is kept, and parse accepts it only if it names a known
    // kind.
    out[0] = static_cast<uint8_t>(meta.dtype & 0xFF);
    std::memcpy(out + kImageTimestampAt, &meta.timestamp, 8);
    std::memcpy(out + kImageSessionAt, &meta.session_datetime, sizeof(session_datetime_t));
    std::memcpy(out + kImageTickerLengthAt, &ticker_length, 4);
    if (ticker_length != 0) std::memcpy(out + kImageTickerAt, meta.ticker, ticker_length);
    out += kImageTickerAt + ticker_length;
    *out++ = 0;

    size_t body = md_image_body_bytes(meta.dtype);
    // The body is copied raw from the bytes after md_meta, so an image reads back only where
    // layout and byte order match.
    std::memcpy(out, reinterpret_cast<const uint8_t *>(header) + sizeof(md_meta), body);
    out += body;
    if (meta.dtype == DTYPE_TICK) {
        out = write_book(header->tick.bid_book, out);
        out = write_book(header->tick.ask_book, out);
    }
    return static_cast<size_t>(out - start);
}

const char *md_image_parse(const uint8_t *data, size_t length, ImageView *out) noexcept {
    if (data == nullptr || out == nullptr) return "no image";
    if (length < kImageMinBytes) return "image is shorter than its head";
    ImageView view;
    view.dtype = data[0];
    if (!md_is_kind(view.dtype)) return "image holds an unknown data type code";
    std::memcpy(&view.timestamp, data + kImageTimestampAt, 8);
    view.session_datetime = data + kImageSessionAt;
    std::memcpy(&view.ticker_length, data + kImageTickerLengthAt, 4);
    // Checked against the remaining length so that the terminator read below stays inside the
    // image.
    if (view.ticker_length > length - kImageMinBytes) return "ticker length exceeds the image";
    view.ticker = data + kImageTickerAt;
    if (view.ticker[view.ticker_length] != 0) return "ticker text is not terminated by 0";
    // An interior 0 would make strlen on the rebuilt ticker shorter than the image says.
    if (std::memchr(view.ticker, 0, view.ticker_length) != nullptr) return "ticker text holds a 0 byte";

    size_t at = kImageMinBytes + view.ticker_length;
    view.body_bytes = md_image_body_bytes(view.dtype);
    if (length - at < view.body_bytes) return "image is shorter than its body";
    view.body = data + at;
    at += view.body_bytes;
    if (view.dtype == DTYPE_TICK) {
        if (const char *error = read_book(data, length, &at, &view.bid_book)) return error;
        if (const char *error = read_book(data, length, &at, &view.ask_book)) return error;
    }
    // Trailing bytes are refused, so an image parses only at its exact length.
    if (at != length) return "image has bytes after its end";
    *out = view;
    return nullptr;
}

} // namespace quenlo
