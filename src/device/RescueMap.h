#pragma once
// The map of a rescue: which stretches of a failing medium have been copied and which have not,
// in the text format of GNU ddrescue's mapfile, so that a map written by ddrescue can be read
// here and one written here can be read (and resumed) by ddrescue:
//
//   # comments (a '#' at the start of a line or after white space, to the line's end)
//   0x00120000     ?               1        <- current position, phase, pass
//   #      pos        size  status
//   0x00000000  0x00117000  +               <- one line per area, in order, without overlap
//   0x00117000  0x00000200  -
//
// Numbers are written as C++ integer constants (decimal, 0x hexadecimal, or octal with a leading
// 0). An area's state is one of '?' (not tried yet), '*' (a large read failed there, edges not
// trimmed), '/' (not scraped sector by sector yet), '-' (bad sectors) and '+' (rescued). Only
// '+' areas hold bytes that came from the medium; everything else, and everything past the last
// area, is unread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvello {

enum class AreaState : char {
    NonTried = '?',
    NonTrimmed = '*',
    NonScraped = '/',
    BadSector = '-',
    Rescued = '+',
};

// What the rescue was doing when the map was written (the status line's character).
enum class RescuePhase : char {
    Copying = '?',
    Trimming = '*',
    Scraping = '/',
    Retrying = '-',
    Filling = 'F',
    Generating = 'G',
    Finished = '+',
};

struct MapArea {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    AreaState state = AreaState::NonTried;
    std::uint64_t end() const { return pos + size; }
    bool operator==(const MapArea&) const = default;
};

class RescueMap {
public:
    RescueMap() = default;
    // A map of a medium of size bytes, all of it not tried yet.
    explicit RescueMap(std::uint64_t size);

    // Reads a map from its text. On failure returns nothing and sets error to a sentence that
    // names the line ("line 9: ...").
    static std::optional<RescueMap> parse(std::string_view text, std::string& error);
    // Reads the map file at path; on failure error says why (it cannot be read, or its line).
    static std::optional<RescueMap> load(const std::string& path, std::string& error);

    // The map as text, in the order and form ddrescue writes it. headerLines are written as
    // comments first (each without its '#').
    std::string text(const std::vector<std::string>& headerLines = {}) const;

    // The areas in order: contiguous from 0, without two neighbours of the same state.
    const std::vector<MapArea>& areas() const { return areas_; }
    // Where the areas end (the size of the medium the map describes).
    std::uint64_t extent() const { return areas_.empty() ? 0 : areas_.back().end(); }

    // Marks [pos, pos + size) with state; the map grows (with NonTried) to cover it.
    void mark(std::uint64_t pos, std::uint64_t size, AreaState state);
    // The state of the byte at pos (NonTried past the extent).
    AreaState stateAt(std::uint64_t pos) const;
    // The area holding pos; null past the extent.
    const MapArea* areaAt(std::uint64_t pos) const;
    // Of [pos, pos + size): the bytes from pos that are rescued, up to the first that is not.
    std::uint64_t rescuedRun(std::uint64_t pos, std::uint64_t size) const;
    // Of [pos, pos + size): how many bytes are not rescued.
    std::uint64_t unrescuedIn(std::uint64_t pos, std::uint64_t size) const;
    // The first rescued byte at or after pos, or nothing.
    std::optional<std::uint64_t> nextRescued(std::uint64_t pos) const;
    // The bytes in areas of a state, and how many such areas there are.
    std::uint64_t bytesIn(AreaState state) const;
    std::size_t areasIn(AreaState state) const;

    std::uint64_t currentPos = 0;
    RescuePhase phase = RescuePhase::Copying;
    int pass = 1;

private:
    // Index of the area holding pos (areas_.size() past the extent).
    std::size_t indexOf(std::uint64_t pos) const;
    std::vector<MapArea> areas_;
};

// The text of a state for people: "rescued", "bad sectors", ...
const char* areaStateName(AreaState state);

}  // namespace corvello
