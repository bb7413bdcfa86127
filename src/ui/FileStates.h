#pragma once
// What the results show of each file and folder: live, or deleted, and for a deleted file
// whether its data are still on the medium (intact, partly overwritten, overwritten), as the
// scan's session judges them. One colour per state, the same in the tree and in the list, and
// a legend that says what each colour means.

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>

#include "common/ResultTree.h"
#include "scan/Recoverability.h"

namespace corvello {
class ScanSession;
}

namespace corvello::ui {

enum class FileState : int {
    Live = 0,
    Deleted = 1,            // deleted; whether its data are still there cannot be told
    Intact = 2,             // deleted, every cluster or block of its data still free
    PartlyOverwritten = 3,  // deleted, some of its data taken by other files since
    Overwritten = 4,        // deleted, all of its data taken
};
inline constexpr int kFileStateCount = 5;

// A record's state below the folder record it is shown in (0 at the top level), and the data
// judgement behind it (unknown for live files and folders).
struct EntryState {
    FileState state = FileState::Live;
    Recoverability data;
};
EntryState entryState(const ScanSession& session, ItemData record, ItemData folder);
// The same from what is known already: shown as deleted below its folder, and the judgement.
FileState fileStateOf(bool deleted, const Recoverability& data);

// The State column's text: "live", "deleted", "deleted, intact", "deleted, partly overwritten
// (40%)", "deleted, overwritten".
QString fileStateText(const EntryState& s);
// The state's name in the legend and the filter ("deleted, partly overwritten").
QString fileStateName(FileState state);
// What the state means, for the legend's tooltips and the user's guide.
QString fileStateMeaning(FileState state);
// The state's text colour; invalid for live entries (the view's own colour).
QColor fileStateColor(FileState state);
// The same as the results tree keeps colours (0x00BBGGRR, -1 for the default).
std::int32_t fileStateTreeColor(FileState state);
// The state a tree colour stands for (live for the default and unknown colours).
FileState fileStateOfTreeColor(std::int32_t color);

// A line of coloured names, one per state, each with its meaning as tooltip.
class StateLegend : public QWidget {
    Q_OBJECT
public:
    explicit StateLegend(QWidget* parent = nullptr);
};

}  // namespace corvello::ui
