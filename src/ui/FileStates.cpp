/*
 * Turns a scan session's view of a record into one of five display states and gives each state its
 * text, its meaning, its colour and a packed colour form for the results tree, from which the
 * state can be read back. entryState asks the session, and fileStateOf picks the state. The text,
 * colour and legend functions all switch on that state, so a new state must be added to each
 * switch and to kFileStateCount. StateLegend builds one label per state from these same functions.
 */
#include "ui/FileStates.h"

#include <QHBoxLayout>
#include <QLabel>

#include "scan/ScanSession.h"

namespace corvello::ui {

EntryState entryState(const ScanSession& session, ItemData record, ItemData folder) {
    EntryState s;
    // An invalid record stays Live with a default judgement, and the session is asked nothing
    // more.
    if (!session.isValid(record)) return s;
    s.data = session.recoverability(record);
    s.state = fileStateOf(session.isDeleted(record, folder), s.data);
    return s;
}

FileState fileStateOf(bool deleted, const Recoverability& data) {
    // A judgement is only ever made of a deleted file's data (below a deleted folder too).
    switch (data.state) {
        case DataState::Intact: return FileState::Intact;
        case DataState::PartlyOverwritten: return FileState::PartlyOverwritten;
        case DataState::Overwritten: return FileState::Overwritten;
        case DataState::Unknown: break;
    }
    // Only an Unknown judgement gets here, so the deleted flag alone decides between Deleted and
    // Live. Any known judgement wins over the flag.
    return deleted ? FileState::Deleted : FileState::Live;
}

QString fileStateText(const EntryState& s) {
    // Only this state carries a number, the share of its data reused. For example, reusedPercent
    // 40 gives "deleted, partly overwritten (40%)".
    if (s.state == FileState::PartlyOverwritten)
        return QStringLiteral("deleted, partly overwritten (%1%)").arg(s.data.reusedPercent());
    return fileStateName(s.state);
}

QString fileStateName(FileState state) {
    switch (state) {
        case FileState::Live: return QStringLiteral("live");
        case FileState::Deleted: return QStringLiteral("deleted");
        case FileState::Intact: return QStringLiteral("deleted, intact");
        case FileState::PartlyOverwritten: return QStringLiteral("deleted, partly overwritten");
        case FileState::Overwritten: return QStringLiteral("deleted, overwritten");
    }
    // Reached only for a value outside the enum.
    return {};
}

QString fileStateMeaning(FileState state) {
    switch (state) {
        case FileState::Live:
            return QStringLiteral("Live: the file system still lists it; it saves as it is.");
        case FileState::Deleted:
            return QStringLiteral("Deleted: whether its data are still there cannot be told on this volume; the saved "
                                  "copy may hold other files' bytes.");
        case FileState::Intact:
            return QStringLiteral("Deleted, intact: none of its data has been reused since; it should save whole.");
        case FileState::PartlyOverwritten:
            return QStringLiteral("Deleted, partly overwritten: other files took part of its data (the share in "
                                  "brackets); the saved copy is damaged there.");
        case FileState::Overwritten:
            return QStringLiteral("Deleted, overwritten: other files took all of its data; a saved copy holds their "
                                  "bytes, not this file's.");
    }
    return {};
}

QColor fileStateColor(FileState state) {
    switch (state) {
        case FileState::Live: break;
        case FileState::Deleted: return QColor(0xFF, 0x00, 0x00);            // red, as deleted entries always were
        case FileState::Intact: return QColor(0x00, 0x5A, 0xC8);             // blue: told from red by every eye
        case FileState::PartlyOverwritten: return QColor(0xB0, 0x60, 0x00);  // amber
        case FileState::Overwritten: return QColor(0x80, 0x80, 0x80);        // grey: gone
    }
    // Live gets an invalid colour, so views keep their own text colour for it.
    return QColor();
}

std::int32_t fileStateTreeColor(FileState state) {
    const QColor c = fileStateColor(state);
    if (!c.isValid()) return -1;
    // Packs the colour as 0x00BBGGRR. Intact (0x00, 0x5A, 0xC8) gives 0xC85A00, and Deleted's pure
    // red gives 0x0000FF.
    return static_cast<std::int32_t>((c.blue() << 16) | (c.green() << 8) | c.red());
}

FileState fileStateOfTreeColor(std::int32_t color) {
    // Starts at 1 because Live packs to -1. Any colour that matches no state, -1 included, reads
    // as Live. The search relies on the coloured states all having different colours.
    for (int s = 1; s < kFileStateCount; ++s)
        if (fileStateTreeColor(static_cast<FileState>(s)) == color) return static_cast<FileState>(s);
    return FileState::Live;
}

StateLegend::StateLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stateLegend"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("State:"), this);
    row->addWidget(title);
    for (int s = 0; s < kFileStateCount; ++s) {
        const auto state = static_cast<FileState>(s);
        const QColor color = fileStateColor(state);
        // A square of the colour before the name, in the colour too.
        const QString css = color.isValid() ? color.name() : palette().color(QPalette::WindowText).name();
        auto* label = new QLabel(QStringLiteral("<span style=\"color:%1\">&#9632;&nbsp;%2</span>")
                                     .arg(css, fileStateName(state).toHtmlEscaped()),
                                 this);
        // Object names run legend-0 to legend-4, following the enum's values.
        label->setObjectName(QStringLiteral("legend-%1").arg(s));
        label->setTextFormat(Qt::RichText);
        label->setToolTip(fileStateMeaning(state));
        row->addWidget(label);
    }
    // The stretch keeps the labels packed to the left.
    row->addStretch(1);
}

}  // namespace corvello::ui
