/*
 * Builds the filter row's controls, turns their state into a ListFilterChoice, and reads sizes
 * typed as text. Each control sends changed when edited; the size edits first recolour themselves
 * by whether parseSizeText can read them. choice() reads the boxes' item data and the parsed sizes
 * on demand. clear() resets every control with its signals blocked, then sends changed once.
 */
#include "ui/ListFilter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

namespace corvello::ui {

namespace {

// The state box's choices: the states each takes.
struct StateChoice {
    const char* text;
    unsigned states;
};
// Each FileState has one bit, at its enum value; kAllStates sets the low kFileStateCount bits.
constexpr unsigned bit(FileState s) { return 1u << static_cast<int>(s); }
constexpr unsigned kAllStates = (1u << kFileStateCount) - 1;
// Each choice's item data is its mask; "Deleted, all" is every state but Live.
constexpr StateChoice kStateChoices[] = {
    {"All states", kAllStates},
    {"Live", bit(FileState::Live)},
    {"Deleted, all", kAllStates & ~bit(FileState::Live)},
    {"Deleted, intact", bit(FileState::Intact)},
    {"Deleted, partly overwritten", bit(FileState::PartlyOverwritten)},
    {"Deleted, overwritten", bit(FileState::Overwritten)},
    {"Deleted, not judged", bit(FileState::Deleted)},
};

}  // namespace

std::optional<std::uint64_t> parseSizeText(const QString& text) {
    // Matches up to 20 digits, an optional point or comma with up to 6 decimals, an optional K, M,
    // G or T, and an optional B or iB, in any case, with spaces around allowed. Empty or other
    // text does not match.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,20}(?:[.,]\\d{0,6})?)\\s*([KMGT]?)(?:i?B)?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QString number = m.captured(1);
    // A decimal comma is read as a point, so "2,5k" parses like "2.5k": 2.5 × 1024 = 2560 bytes.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const long double value = number.toDouble(&ok);
    if (!ok) return std::nullopt;
    int power = 0;
    const QString unit = m.captured(2).toUpper();
    if (unit == QLatin1String("K")) power = 1;
    if (unit == QLatin1String("M")) power = 2;
    if (unit == QLatin1String("G")) power = 3;
    if (unit == QLatin1String("T")) power = 4;
    // Sizes use powers of 1024: "1.5 MB" is 1.5 × 1024² = 1572864. Rounding takes a fraction to
    // the nearest byte.
    const long double bytes = std::round(value * std::pow(1024.0L, power));
    // The negated test also rejects NaN, and sizes above half of UINT64_MAX give no value.
    if (!(bytes >= 0) || bytes > static_cast<long double>(UINT64_MAX) / 2) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

ListFilter::ListFilter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("listFilter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto* kindLabel = new QLabel(QStringLiteral("Show &kind:"), this);
    kind_ = new QComboBox(this);
    kind_->addItem(QStringLiteral("All kinds"));
    // Item 0, "All kinds", has no data, so kind k sits at index k+1 with k as its data and its
    // extensions as its tooltip.
    for (int k = 0; k < kFileKindCount; ++k) {
        kind_->addItem(fileKindName(static_cast<FileKind>(k)), k);
        kind_->setItemData(k + 1, fileKindExtensions(static_cast<FileKind>(k)), Qt::ToolTipRole);
    }
    kindLabel->setBuddy(kind_);

    auto* stateLabel = new QLabel(QStringLiteral("S&tate:"), this);
    state_ = new QComboBox(this);
    for (const StateChoice& c : kStateChoices) state_->addItem(QString::fromLatin1(c.text), c.states);
    stateLabel->setBuddy(state_);

    auto* sizeLabel = new QLabel(QStringLiteral("Si&ze:"), this);
    minSize_ = new QLineEdit(this);
    maxSize_ = new QLineEdit(this);
    minSize_->setPlaceholderText(QStringLiteral("from"));
    maxSize_->setPlaceholderText(QStringLiteral("to"));
    for (QLineEdit* e : {minSize_, maxSize_}) {
        e->setToolTip(QStringLiteral("A size in bytes, or with a unit: 500 KB, 1.5 MB, 2 GB"));
        e->setMaximumWidth(90);
        e->setClearButtonEnabled(true);
    }
    sizeLabel->setBuddy(minSize_);

    clear_ = new QPushButton(QStringLiteral("Show &all"), this);
    clear_->setAutoDefault(false);
    clear_->setToolTip(QStringLiteral("Take every file again"));
    shown_ = new QLabel(this);
    shown_->setObjectName(QStringLiteral("filterShown"));

    row->addWidget(kindLabel);
    row->addWidget(kind_);
    row->addWidget(stateLabel);
    row->addWidget(state_);
    row->addWidget(sizeLabel);
    row->addWidget(minSize_);
    row->addWidget(new QLabel(QStringLiteral("-"), this));
    row->addWidget(maxSize_);
    row->addWidget(clear_);
    row->addWidget(shown_, 1);

    connect(kind_, &QComboBox::currentIndexChanged, this, &ListFilter::changed);
    connect(state_, &QComboBox::currentIndexChanged, this, &ListFilter::changed);
    for (QLineEdit* e : {minSize_, maxSize_})
        connect(e, &QLineEdit::textChanged, this, [this, e] {
            checkSize(e);
            emit changed();
        });
    connect(clear_, &QPushButton::clicked, this, &ListFilter::clear);
}

void ListFilter::checkSize(QLineEdit* edit) {
    // A size that cannot be read shows in red and takes every file meanwhile.
    const bool bad = !edit->text().trimmed().isEmpty() && !parseSizeText(edit->text());
    edit->setStyleSheet(bad ? QStringLiteral("color: #d00000") : QString());
}

ListFilterChoice ListFilter::choice() const {
    ListFilterChoice s;
    // Index 0 leaves kind unset, so every kind is taken.
    if (kind_->currentIndex() > 0) s.kind = static_cast<FileKind>(kind_->currentData().toInt());
    s.states = state_->currentData().toUInt();
    // An unreadable or empty size keeps the default bound (0 or UINT64_MAX), so it limits nothing.
    if (const auto v = parseSizeText(minSize_->text())) s.minSize = *v;
    if (const auto v = parseSizeText(maxSize_->text())) s.maxSize = *v;
    return s;
}

void ListFilter::setShown(int shown, int total) {
    // The text is empty once every row is shown, as with setShown(300, 300).
    shown_->setText(shown < total ? QStringLiteral("%1 of %2 files shown").arg(shown).arg(total) : QString());
}

void ListFilter::clear() {
    // Signals are blocked so the four resets send one changed instead of several; for that reason
    // checkSize is called by hand below to drop any red colour.
    const QSignalBlocker a(kind_), b(state_), c(minSize_), d(maxSize_);
    kind_->setCurrentIndex(0);
    state_->setCurrentIndex(0);
    minSize_->clear();
    maxSize_->clear();
    checkSize(minSize_);
    checkSize(maxSize_);
    emit changed();
}

}  // namespace corvello::ui
