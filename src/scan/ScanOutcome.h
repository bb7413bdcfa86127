#pragma once
// How a scan of a volume ended: the session holding what it read, or the volume's refusal. A
// family refuses a volume in one way only: it returns a Refusal, and the scan layer reports it
// (scan/Scan.cpp) where the family's own text always went, a notice or the status line; the
// parser's reason, when it gave one, travels with it for the command line and the wizard to show.
// A request the family cannot take on a volume it reads (a mode it does not have, an advanced
// choice outside what its search found) is no refusal of the volume: the session comes back with
// its refusal text set (ScanSession::setRefusal).

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/ParseFailure.h"
#include "scan/ScanSession.h"

namespace corvello {

enum class ShownAs { Notice, Status };

struct Refusal {
    std::string text;                    // the family's own words ("Selected Drive is not in Fat16 Format")
    ShownAs shownAs = ShownAs::Status;
    std::optional<ParseFailure> reason;  // what the parser found wrong, where it said

    // The reason for a person, or the family's text where the parser gave none.
    std::string detail() const { return reason ? reason->text() : text; }
};

struct ScanOutcome {
    ScanOutcome() = default;
    template <class Session>
        requires std::derived_from<Session, ScanSession>
    ScanOutcome(std::unique_ptr<Session> s) : session(std::move(s)) {}  // NOLINT: a session is an outcome
    ScanOutcome(Refusal r) : refusal(std::move(r)) {}                         // NOLINT: so is a refusal

    std::unique_ptr<ScanSession> session;  // null when refused
    std::optional<Refusal> refusal;
};

// A refusal with the family's text, shown as it always was, and the parser's reason.
inline Refusal refuse(std::string text, ShownAs shownAs, std::optional<ParseFailure> reason = std::nullopt) {
    return Refusal{std::move(text), shownAs, std::move(reason)};
}

}  // namespace corvello
