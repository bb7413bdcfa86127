#pragma once
// Why a file-system parser could not read a volume, as a value: what it found wrong, in words for the user,
// and where on the volume the structure it looked at lies. A parsing step returns a ParseStep:
// done, or the failure that stopped it; the scan layer turns a failure into the volume's refusal
// (scan/ScanOutcome.h), which the command line prints and the wizard shows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace corvello {

struct ParseFailure {
    std::string what;                     // "the inode size 96 is not a power of two from 128 to the block size"
    std::optional<std::uint64_t> offset;  // byte offset in the volume of the structure meant, if one is

    // what, followed by the offset where one is known ("... (at byte 1024 of the volume)").
    std::string text() const {
        return offset ? what + " (at byte " + std::to_string(*offset) + " of the volume)" : what;
    }
};

// The result of a parsing step: done (true), or why not.
class [[nodiscard]] ParseStep {
public:
    ParseStep() = default;  // done
    ParseStep(ParseFailure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a result

    explicit operator bool() const { return !failure_.has_value(); }
    const ParseFailure& failure() const { return *failure_; }
    const std::optional<ParseFailure>& failureIfAny() const { return failure_; }

private:
    std::optional<ParseFailure> failure_;
};

}  // namespace corvello
