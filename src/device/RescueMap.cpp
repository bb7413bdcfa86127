/*
 * Reads, holds, edits and writes rescue maps in GNU ddrescue's mapfile format: a status line
 * (position, phase, pass) followed by areas of position, size and state. Every area enters the
 * vector through mark, which fills any gap before an area with NonTried, so the areas run in order
 * from 0 to extent() without gaps, and mark joins neighbours of equal state around each change.
 * load reads and checks the file, then parse builds the map line by line. The queries find their
 * starting area with indexOf, a binary search on area ends, and walk forward from there.
 */
#include "device/RescueMap.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace corvello {

namespace {

// A map longer than this is no map (a disk with millions of bad areas writes a few hundred MB).
constexpr std::uint64_t kMaxMapBytes = 1ull << 30;

// The area states are a subset of the phase characters; only a phase may also be 'F' or 'G'.
bool isAreaState(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
bool isPhase(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == 'F' || c == 'G' || c == '+'; }

// A C++ integer constant: 0x/0X hexadecimal, a leading 0 octal, else decimal; no sign.
bool parseNumber(std::string_view s, std::uint64_t& value) {
    // Worked cases: "0x1F" gives 31 and "017" gives 15; "0" alone is decimal 0; "0x" alone takes
    // the octal branch, and its 'x' then fails the parse.
    if (s.empty()) return false;
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    value = 0;
    for (const char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (digit >= base) return false;
        // Rejects any digit that would push value * base + digit past UINT64_MAX, so a number that
        // is too long fails instead of wrapping.
        if (value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

// The words of a line, without its comment.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A '#' ends the line only at the start of a word; inside a word it stays part of that
        // word.
        if (i >= line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string lineError(std::size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

const char* areaStateName(AreaState state) {
    switch (state) {
        case AreaState::NonTried: return "not tried";
        case AreaState::NonTrimmed: return "not trimmed";
        case AreaState::NonScraped: return "not scraped";
        case AreaState::BadSector: return "bad sectors";
        case AreaState::Rescued: return "rescued";
    }
    return "unknown";
}

// A size of 0 gives a map with no areas, whose extent is 0.
RescueMap::RescueMap(std::uint64_t size) {
    if (size > 0) areas_.push_back({0, size, AreaState::NonTried});
}

std::optional<RescueMap> RescueMap::parse(std::string_view text, std::string& error) {
    RescueMap map;
    bool haveStatus = false;
    std::size_t lineNo = 0;
    std::size_t at = 0;
    // The first line that holds words must be the status line; blank and comment-only lines still
    // count in lineNo, so errors name the real line.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        const std::vector<std::string_view> w = wordsOf(line);
        if (w.empty()) continue;
        if (!haveStatus) {
            // The status line: position, phase, and (since ddrescue 1.20) the pass.
            std::uint64_t pos = 0;
            // Two words are accepted, and the pass then defaults to 1.
            if (w.size() < 2 || w.size() > 3 || !parseNumber(w[0], pos) || w[1].size() != 1 || !isPhase(w[1][0])) {
                error = lineError(lineNo, "the status line must hold a position, a status character (?*/-FG+) and a pass");
                return std::nullopt;
            }
            std::uint64_t pass = 1;
            if (w.size() == 3) {
                pass = 0;
                // At most seven digits keeps pass far from overflow before the range check, and an
                // empty word is refused outright.
                bool digits = !w[2].empty() && w[2].size() <= 7;
                for (const char c : w[2]) {
                    if (c < '0' || c > '9') digits = false;
                    else pass = pass * 10 + static_cast<std::uint64_t>(c - '0');
                }
                if (!digits ||
                    pass == 0 || pass > 1000000) {
                    error = lineError(lineNo, "the pass of the status line must be a whole number from 1");
                    return std::nullopt;
                }
            }
            map.currentPos = pos;
            // The character is cast straight to the enum, so the RescuePhase values are the status
            // characters themselves.
            map.phase = static_cast<RescuePhase>(w[1][0]);
            map.pass = static_cast<int>(pass);
            haveStatus = true;
            continue;
        }
        std::uint64_t pos = 0;
        std::uint64_t size = 0;
        if (w.size() != 3 || !parseNumber(w[0], pos) || !parseNumber(w[1], size) || w[2].size() != 1 ||
            !isAreaState(w[2][0])) {
            error = lineError(lineNo, "an area must be a position, a size and a status character (?*/-+)");
            return std::nullopt;
        }
        // The first test guards the addition itself; the second keeps every area end usable as a
        // signed file offset.
        if (size > UINT64_MAX - pos || pos + size > static_cast<std::uint64_t>(INT64_MAX)) {
            error = lineError(lineNo, "the area runs past the largest position a medium can have");
            return std::nullopt;
        }
        // Rejects overlap and disorder; an area starting past extent() leaves a gap that mark
        // fills with NonTried.
        if (pos < map.extent()) {
            error = lineError(lineNo, "the area starts before the end of the one above it (areas must be in order and must not overlap)");
            return std::nullopt;
        }
        // A zero-size area is dropped only after its order check, so it cannot sit before the end
        // of the previous area either.
        if (size == 0) continue;
        // A gap between two areas was never read.
        map.mark(pos, size, static_cast<AreaState>(w[2][0]));
    }
    if (!haveStatus) {
        error = "it holds no status line (a position, a status character and a pass): it is no GNU ddrescue map";
        return std::nullopt;
    }
    return map;
}

std::optional<RescueMap> RescueMap::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "it cannot be read";
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    // The loop also runs on the final partial chunk: read then fails at end of file, but gcount()
    // still reports the bytes it delivered.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxMapBytes) {
            error = "it is larger than any map (more than 1 GiB)";
            return std::nullopt;
        }
    }
    if (in.bad()) {
        error = "it cannot be read";
        return std::nullopt;
    }
    // A NUL byte marks the file as binary, and it is refused before any line is parsed.
    if (text.find('\0') != std::string::npos) {
        error = "it holds binary bytes: it is no GNU ddrescue map";
        return std::nullopt;
    }
    return parse(text, error);
}

std::string RescueMap::text(const std::vector<std::string>& headerLines) const {
    std::string out;
    out.reserve(128 + areas_.size() * 32);
    for (const std::string& h : headerLines) out += "# " + h + "\n";
    char line[96];
    out += "# current_pos  current_status  current_pass\n";
    // Positions and sizes print in hex with at least eight digits (512 prints as 0x00000200), a
    // form parseNumber reads back.
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               %d\n", currentPos, static_cast<char>(phase), pass);
    out += line;
    out += "#      pos        size  status\n";
    for (const MapArea& a : areas_) {
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", a.pos, a.size, static_cast<char>(a.state));
        out += line;
    }
    return out;
}

// Returns areas_.size() when pos is at or past extent(). With areas [0,512) and [512,1024), pos
// 511 gives 0 and pos 512 gives 1.
std::size_t RescueMap::indexOf(std::uint64_t pos) const {
    // The first area that ends after pos.
    const auto it = std::upper_bound(areas_.begin(), areas_.end(), pos,
                                     [](std::uint64_t p, const MapArea& a) { return p < a.end(); });
    return static_cast<std::size_t>(it - areas_.begin());
}

const MapArea* RescueMap::areaAt(std::uint64_t pos) const {
    const std::size_t i = indexOf(pos);
    return i < areas_.size() ? &areas_[i] : nullptr;
}

AreaState RescueMap::stateAt(std::uint64_t pos) const {
    const MapArea* a = areaAt(pos);
    return a != nullptr ? a->state : AreaState::NonTried;
}

// Example: on one NonTried area [0,1024), mark(512, 256, Rescued) leaves [0,512) NonTried,
// [512,768) Rescued and [768,1024) NonTried. A size of 0, or one whose end would overflow, changes
// nothing.
void RescueMap::mark(std::uint64_t pos, std::uint64_t size, AreaState state) {
    if (size == 0 || size > UINT64_MAX - pos) return;
    const std::uint64_t end = pos + size;
    // Grow to cover the stretch.
    if (end > extent()) {
        const std::uint64_t from = extent();
        if (!areas_.empty() && areas_.back().state == AreaState::NonTried)
            areas_.back().size += end - from;
        else
            areas_.push_back({from, end - from, AreaState::NonTried});
    }
    const std::size_t i = indexOf(pos);
    const std::size_t j = indexOf(end - 1);
    MapArea pieces[3];
    std::size_t n = 0;
    // At most three pieces: the part of area i before pos, the new stretch, and the part of area j
    // after end.
    if (areas_[i].pos < pos) pieces[n++] = {areas_[i].pos, pos - areas_[i].pos, areas_[i].state};
    pieces[n++] = {pos, size, state};
    if (areas_[j].end() > end) pieces[n++] = {end, areas_[j].end() - end, areas_[j].state};
    // Replace areas i..j by the pieces, then join neighbours of the same state.
    areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(i), areas_.begin() + static_cast<std::ptrdiff_t>(j + 1));
    areas_.insert(areas_.begin() + static_cast<std::ptrdiff_t>(i), pieces, pieces + n);
    // Joining looks only from the area before the pieces to the one after them, which is enough
    // because the areas outside that range are left untouched by this call.
    std::size_t from = i > 0 ? i - 1 : 0;
    std::size_t to = std::min(areas_.size() - 1, i + n);
    for (std::size_t k = from; k < to && k + 1 < areas_.size();) {
        if (areas_[k].state == areas_[k + 1].state) {
            areas_[k].size += areas_[k + 1].size;
            areas_.erase(areas_.begin() + static_cast<std::ptrdiff_t>(k + 1));
            --to;
        } else {
            ++k;
        }
    }
}

// The run of rescued bytes from pos, capped at size; 0 when pos lies outside a Rescued area or
// past extent().
std::uint64_t RescueMap::rescuedRun(std::uint64_t pos, std::uint64_t size) const {
    std::uint64_t got = 0;
    for (std::size_t i = indexOf(pos); i < areas_.size() && got < size; ++i) {
        if (areas_[i].state != AreaState::Rescued) break;
        got = std::min(size, areas_[i].end() - pos);
    }
    return got;
}

// size is clamped so that pos + size cannot overflow; bytes past extent() count as unrescued.
std::uint64_t RescueMap::unrescuedIn(std::uint64_t pos, std::uint64_t size) const {
    if (size > UINT64_MAX - pos) size = UINT64_MAX - pos;
    const std::uint64_t end = pos + size;
    std::uint64_t rescued = 0;
    for (std::size_t i = indexOf(pos); i < areas_.size() && areas_[i].pos < end; ++i)
        if (areas_[i].state == AreaState::Rescued)
            rescued += std::min(end, areas_[i].end()) - std::max(pos, areas_[i].pos);
    return size - rescued;
}

// The first rescued byte at or after pos, which is pos itself when pos lies inside a Rescued area.
std::optional<std::uint64_t> RescueMap::nextRescued(std::uint64_t pos) const {
    for (std::size_t i = indexOf(pos); i < areas_.size(); ++i)
        if (areas_[i].state == AreaState::Rescued) return std::max(pos, areas_[i].pos);
    return std::nullopt;
}

std::uint64_t RescueMap::bytesIn(AreaState state) const {
    std::uint64_t n = 0;
    for (const MapArea& a : areas_)
        if (a.state == state) n += a.size;
    return n;
}

std::size_t RescueMap::areasIn(AreaState state) const {
    return static_cast<std::size_t>(
        std::count_if(areas_.begin(), areas_.end(), [state](const MapArea& a) { return a.state == state; }));
}

}  // namespace corvello
