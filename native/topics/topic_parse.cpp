// Reading a topic text into parts (the syntax is described in topic_build.h).
#include <algorithm>
#include <new>

#include "topics/topic_layout.h"

using namespace velmora::topics;

namespace {

// The views in the PartSpecs point into the text given here, so they are valid only while that
// text is; pos_ marks where the current part starts.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // False on a syntax error; `error_at()` says where.
    bool parse(std::vector<PartSpec> &parts) {
        // An empty text gives no parts, not one empty exact part, and a NUL byte anywhere fails at
        // its offset.
        if (text_.empty()) return true;
        if (text_.find('\0') != std::string_view::npos) return fail(text_.find('\0'));
        for (;;) {
            PartSpec part;
            size_t end = 0;
            bool ok = false;
            // The first character picks the kind, and each reader sets end just past its part: for
            // "{x}.a" end is 3, the '.' there moves pos_ to 4 and "a" is read as exact.
            switch (text_[pos_]) {
            case '{': ok = placeholder(part, end); break;
            case '(': ok = range(part, end); break;
            case '/': ok = pattern(part, end); break;
            default: ok = exact(part, end); break;
            }
            if (!ok) return false;
            parts.push_back(std::move(part));
            if (end == text_.size()) return true;
            if (text_[end] != '.') return fail(end); // text glued to a closed group
            pos_ = end + 1;
            if (pos_ == text_.size()) { // a trailing '.' ends with an empty exact part
                parts.push_back(PartSpec{});
                return true;
            }
        }
    }

    size_t error_at() const { return error_at_; }

private:
    bool fail(size_t at) {
        error_at_ = at;
        return false;
    }

    bool exact(PartSpec &part, size_t &end) {
        // The body runs to the next '.' or the end, so "a..b" yields "a", an empty part and "b";
        // only braces are refused inside it.
        end = std::min(text_.find('.', pos_), text_.size());
        std::string_view body = text_.substr(pos_, end - pos_);
        size_t brace = body.find_first_of("{}");
        if (brace != std::string_view::npos) return fail(pos_ + brace);
        part.kind = EVT_PART_EXACT;
        part.text = body;
        return true;
    }

    bool placeholder(PartSpec &part, size_t &end) {
        // The name ends at the first '}'. An empty name fails at that brace, and a '{' or '.'
        // inside it fails at its own offset, so "{a.b}" fails at 2.
        size_t close = text_.find('}', pos_ + 1);
        if (close == std::string_view::npos) return fail(text_.size());
        std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
        size_t bad = name.find_first_of("{.");
        if (name.empty()) return fail(close);
        if (bad != std::string_view::npos) return fail(pos_ + 1 + bad);
        part.kind = EVT_PART_ANY;
        part.text = name;
        end = close + 1;
        return true;
    }

    bool range(PartSpec &part, size_t &end) {
        size_t close = text_.find(')', pos_ + 1);
        if (close == std::string_view::npos) return fail(text_.size());
        std::string_view body = text_.substr(pos_ + 1, close - pos_ - 1);
        size_t bad = body.find_first_of("(.{}");
        if (bad != std::string_view::npos) return fail(pos_ + 1 + bad);
        part.kind = EVT_PART_RANGE;
        // Every '|' splits and empty alternatives are kept: "(a||b)" gives "a", "" and "b", and
        // "()" gives one empty alternative.
        for (size_t from = 0;;) {
            size_t bar = body.find('|', from);
            part.alternatives.push_back(body.substr(from, bar == std::string_view::npos ? bar : bar - from));
            if (bar == std::string_view::npos) break;
            from = bar + 1;
        }
        end = close + 1;
        return true;
    }

    bool pattern(PartSpec &part, size_t &end) {
        // The expression ends at the first '/' that is followed by '.' or the end, so it may
        // itself hold '/' and '.': "/a/b/.c" yields "a/b".
        for (size_t close = text_.find('/', pos_ + 1); close != std::string_view::npos;
             close = text_.find('/', close + 1)) {
            if (close + 1 == text_.size() || text_[close + 1] == '.') {
                part.kind = EVT_PART_PATTERN;
                part.text = text_.substr(pos_ + 1, close - pos_ - 1);
                end = close + 1;
                return true;
            }
        }
        return fail(text_.size());
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t error_at_ = 0;
};

} // namespace

extern "C" int c_evt_topic_parse(const char *text, size_t length, allocator_protocol *protocol, evt_topic **out,
                                 size_t *error_at) {
    if (out == nullptr || (text == nullptr && length != 0)) return EVT_TOPIC_ERR_SYNTAX;
    *out = nullptr;
    try {
        // A null text of length 0 reads as the empty text, and the whole source goes on as the
        // key.
        std::string_view source(text != nullptr ? text : "", length);
        Parser parser(source);
        std::vector<PartSpec> parts;
        if (!parser.parse(parts)) {
            if (error_at != nullptr) *error_at = parser.error_at();
            return EVT_TOPIC_ERR_SYNTAX;
        }
        return lay_out_topic(source, parts, protocol, out);
    } catch (const std::bad_alloc &) {
        return EVT_TOPIC_ERR_NO_MEMORY;
    }
}
