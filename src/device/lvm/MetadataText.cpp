/*
 * Parses LVM metadata text into a tree of named sections holding named values. Reader is a
 * recursive-descent parser that walks the text once with at_ as its cursor: sectionBody reads
 * statements of the form name { ... } or name = value, where a value is a bracketed list or a
 * scalar (quoted string or integer). The first failure's message is kept in error_, every caller
 * returns false up the stack, and run adds the line where parsing stopped. TextLimits bounds the
 * text's length, the nesting depth and the node count. TextSection lookups search linearly and
 * return the first entry with the key.
 */
#include "device/lvm/MetadataText.h"

#include "common/DisplayFormat.h"

namespace corvello::lvm {

// Linear search; when a name repeats, the first section with it is returned.
const TextSection* TextSection::section(std::string_view key) const {
    for (const TextSection& s : sections)
        if (s.name == key) return &s;
    return nullptr;
}

const TextValue* TextSection::value(std::string_view key) const {
    for (const auto& [valueName, v] : values)
        if (valueName == key) return &v;
    return nullptr;
}

std::optional<std::int64_t> TextSection::number(std::string_view key) const {
    const TextValue* v = value(key);
    // A value of another kind gives nullopt, so a quoted "5" is not read as a number.
    if (v == nullptr || v->kind != TextValue::Kind::Number) return std::nullopt;
    return v->number;
}

std::optional<std::string> TextSection::string(std::string_view key) const {
    const TextValue* v = value(key);
    if (v == nullptr || v->kind != TextValue::Kind::String) return std::nullopt;
    return v->text;
}

namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '+' || c == '-';
}

class Reader {
public:
    Reader(std::string_view text, const TextLimits& limits) : text_(text), limits_(limits) {}

    ParsedText run() {
        ParsedText result;
        if (text_.size() > limits_.maxBytes) {
            result.status = format("the metadata text is longer than %zu bytes", limits_.maxBytes);
            return result;
        }
        // Everything from the first NUL byte on is dropped, so trailing NUL bytes are never parsed
        // as text.
        if (const std::size_t nul = text_.find('\0'); nul != std::string_view::npos) text_ = text_.substr(0, nul);
        if (!sectionBody(result.root, 0, true)) {
            // line_ is the line the cursor had reached at the failure.
            result.status = error_ + format(" (line %zu)", line_);
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    bool fail(std::string text) {
        // Only the first message is kept; the failures returned on the way up do not overwrite it.
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    // Each section, value and list item counts as one node; with maxNodes 2, "a=1 b=2 c=3" fails
    // at c.
    bool count() { return ++nodes_ <= limits_.maxNodes || fail("the metadata text holds too many values"); }

    // Skips blanks, line ends and comments.
    void skipSpace() {
        // A '#' skips to the line's end, leaving the newline to the first branch so it is still
        // counted.
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\n') {
                ++line_;
                ++at_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else {
                break;
            }
        }
    }

    bool name(std::string& out) {
        const std::size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        // An empty name, as when a statement starts with '=', fails here.
        if (at_ == start) return fail("a name was expected");
        out.assign(text_.substr(start, at_ - start));
        return true;
    }

    // The statements of a section up to its closing brace (or the text's end at the top level).
    bool sectionBody(TextSection& section, int depth, bool top) {
        for (;;) {
            skipSpace();
            // At the top level the end of the text ends the body successfully; inside a section it
            // is an error.
            if (at_ >= text_.size()) return top || fail("a section is not closed");
            if (text_[at_] == '}') {
                if (top) return fail("a closing brace has no section");
                ++at_;
                return true;
            }
            std::string key;
            if (!name(key)) return false;
            skipSpace();
            if (at_ >= text_.size()) return fail("the text ends after a name");
            if (text_[at_] == '{') {
                ++at_;
                // The top level is depth 0, so maxDepth 1 allows sections one level deep and no
                // deeper.
                if (depth + 1 > limits_.maxDepth) return fail("the sections are nested too deep");
                if (!count()) return false;
                TextSection inner;
                inner.name = std::move(key);
                // The inner section is built fully before it is attached; on failure the partial
                // section is dropped.
                if (!sectionBody(inner, depth + 1, false)) return false;
                section.sections.push_back(std::move(inner));
            } else if (text_[at_] == '=') {
                ++at_;
                skipSpace();
                if (!count()) return false;
                TextValue v;
                if (at_ < text_.size() && text_[at_] == '[') {
                    ++at_;
                    if (!list(v)) return false;
                } else if (!scalar(v)) {
                    return false;
                }
                // Repeated keys are all kept in order, and lookups find the first.
                section.values.emplace_back(std::move(key), std::move(v));
            } else {
                return fail("'=' or '{' was expected after a name");
            }
        }
    }

    bool list(TextValue& v) {
        v.kind = TextValue::Kind::List;
        // Commas go only between items, so [] gives an empty list and [1,] fails.
        for (bool first = true;; first = false) {
            skipSpace();
            if (at_ >= text_.size()) return fail("a list is not closed");
            if (text_[at_] == ']') {
                ++at_;
                return true;
            }
            if (!first) {
                if (text_[at_] != ',') return fail("',' or ']' was expected in a list");
                ++at_;
                skipSpace();
                if (at_ < text_.size() && text_[at_] == ']') return fail("a list ends with a comma");
            }
            if (!count()) return false;
            TextValue item;
            // Items are scalars only, so a nested list fails with "a value was expected".
            if (!scalar(item)) return false;
            v.items.push_back(std::move(item));
        }
    }

    bool scalar(TextValue& v) {
        if (at_ >= text_.size()) return fail("a value was expected");
        const char c = text_[at_];
        if (c == '"') return quoted(v);
        // A leading '-' chooses the number path even without digits; "-x" then fails as "a number
        // was expected".
        if (c == '-' || (c >= '0' && c <= '9')) return numberToken(v);
        return fail("a value was expected");
    }

    bool quoted(TextValue& v) {
        v.kind = TextValue::Kind::String;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (++at_ >= text_.size()) break;
                c = text_[at_];
            }
            if (c == '\n') ++line_;
            v.text.push_back(c);
        }
        return fail("a string is not closed");
    }

    bool numberToken(TextValue& v) {
        const std::size_t start = at_;
        bool negative = false;
        if (text_[at_] == '-') {
            negative = true;
            ++at_;
        }
        std::uint64_t magnitude = 0;
        bool digits = false, overflow = false;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            digits = true;
            const auto d = static_cast<std::uint64_t>(text_[at_] - '0');
            // Keeps magnitude within INT64_MAX: 922337203685477580 followed by 8 overflows, and by
            // 7 gives INT64_MAX. Digits are still consumed after an overflow, so the whole token
            // is skipped before the failure.
            if (magnitude > (static_cast<std::uint64_t>(INT64_MAX) - d) / 10) overflow = true;
            else magnitude = magnitude * 10 + d;
            ++at_;
        }
        if (!digits) return fail("a number was expected");
        bool fraction = false;
        if (at_ < text_.size() && text_[at_] == '.') {
            fraction = true;
            // Digits after the point are skipped without being converted.
            for (++at_; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9';) ++at_;
        }
        // The raw token is kept for every number, fractional or not.
        v.text.assign(text_.substr(start, at_ - start));
        if (overflow) return fail("a number is too large");
        if (fraction) {
            v.kind = TextValue::Kind::Other;  // no fractional value is read from a volume group
            return true;
        }
        v.kind = TextValue::Kind::Number;
        v.number = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        return true;
    }

    std::string_view text_;
    const TextLimits& limits_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t nodes_ = 0;
    std::string error_;
};

}  // namespace

// Each call builds a new Reader, so no cursor, line or node count carries over between parses.
ParsedText parseMetadataText(std::string_view text, const TextLimits& limits) { return Reader(text, limits).run(); }

}  // namespace corvello::lvm
