#pragma once
// The text in which LVM 2 keeps a volume group's metadata: nested sections `name { ... }`,
// assignments `key = value` (a quoted string, a whole number, or a list of them in brackets) and
// `#` comments. The text comes from the disk, so the reader is bounded in every way: the text's
// length, the nesting depth, the number of values and of list items; anything else ends the
// reading with a status text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvello::lvm {

struct TextValue {
    enum class Kind { String, Number, Other, List };
    Kind kind = Kind::Other;
    std::string text;          // a string's characters (escapes resolved), or the token as written
    std::int64_t number = 0;   // for Number
    std::vector<TextValue> items;  // for List (never nested: lists hold strings and numbers)
};

struct TextSection {
    std::string name;
    std::vector<std::pair<std::string, TextValue>> values;
    std::vector<TextSection> sections;

    // The first section or value of that name, or null.
    const TextSection* section(std::string_view key) const;
    const TextValue* value(std::string_view key) const;
    std::optional<std::int64_t> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
};

struct TextLimits {
    std::size_t maxBytes = 16u << 20;  // the longest text read
    int maxDepth = 16;                 // sections inside sections
    std::size_t maxNodes = 1u << 20;   // sections, values and list items in all
};

struct ParsedText {
    bool ok = false;
    std::string status;  // why it could not be read, with the line
    TextSection root;    // the top level (name empty)
};

// Reads the whole text; a NUL ends it (the metadata area pads its text with zeros).
ParsedText parseMetadataText(std::string_view text, const TextLimits& limits = {});

}  // namespace corvello::lvm
