// c_copy_header: a header's copy in one step, for C callers that would
// otherwise wrap the header in a throw-away object to call __copy__ on it,
// or write its byte image only to read it back with from_bytes (a simulator
// keeping and publishing each trade report).
#include <cstring>
#include <vector>

#include "quenlo/quenlo_internal.h"
#include "records/md_data_type.h"

namespace quenlo {

namespace {

// What from_bytes rebuilds, the long way: the image written and read back.
md_variant *through_bytes(const md_variant *source) {
    std::vector<uint8_t> image;
    try {
        image.resize(c_md_image_size(source));
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return nullptr;
    }
    c_md_to_bytes(source, image.data());
    md_image_view view;
    if (const char *error = c_md_image_parse(image.data(), image.size(), &view)) {
        PyErr_SetString(PyExc_ValueError, error);
        return nullptr;
    }
    if (!ticker_reads_as_text(view.ticker, view.ticker_length)) return nullptr;
    return header_from_image(view);
}

// The same header, read from the source where the image would only copy it:
// a kind whose code fits the image's byte and whose body is plain bytes
// (not a tick, whose books the image encodes).
md_variant *as_image_would(const md_variant *source) {
    const md_data_type dtype = source->meta.dtype;
    if (dtype < 0 || dtype > 0xFF || dtype == DTYPE_TICK || md_dtype_name(dtype) == nullptr) {
        return through_bytes(source);
    }
    static const uint8_t kNoTicker[1] = {0};
    const char *ticker = source->meta.ticker;
    md_image_view view{};
    view.dtype = dtype;
    view.timestamp = source->meta.timestamp;
    view.session_datetime = reinterpret_cast<const uint8_t *>(&source->meta.session_datetime);
    view.ticker = ticker != nullptr ? reinterpret_cast<const uint8_t *>(ticker) : kNoTicker;
    view.ticker_length = ticker != nullptr ? static_cast<uint32_t>(std::strlen(ticker)) : 0;
    view.body = reinterpret_cast<const uint8_t *>(source) + sizeof(md_meta);
    view.body_bytes = c_md_image_body_bytes(dtype);
    if (!ticker_reads_as_text(view.ticker, view.ticker_length)) return nullptr;
    return header_from_image(view);
}

} // namespace

md_variant *c_copy_header(const md_variant *source, int as_image) {
    if (source == nullptr) {
        PyErr_SetString(PyExc_ValueError, "c_copy_header needs a header");
        return nullptr;
    }
    return as_image != 0 ? as_image_would(source) : duplicate_header(source);
}

} // namespace quenlo
