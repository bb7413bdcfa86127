/*
 * Small builders shared by the wizard's pages: a button, a progress bar, a status line and a label
 * that elides its text in the middle. Alongside them are helpers for mnemonics and for linking a
 * QtScanHost's progress and a worker's controls to widgets. assignMnemonics sees only the buttons
 * and labels under root at the time of the call. forwardProgress keeps the last range's scale in
 * state shared by its two connections, so positions are divided by the same factor as the range.
 */
#include "ui/PageParts.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <memory>

#include "ui/QtScanHost.h"

namespace corvello::ui {

QPushButton* pageButton(const QString& text, QWidget* parent, int width) {
    auto* b = new QPushButton(text, parent);
    b->setToolTip(text);
    // With autoDefault off, a focused button does not become the dialog's default for the Enter
    // key.
    b->setAutoDefault(false);
    b->setMinimumWidth(width);
    return b;
}

namespace {

// The letter a text marks with '&' ("&&" is a plain ampersand); a null character when none.
QChar mnemonicOf(const QString& text) {
    // For example, "Save && &Quit" skips the doubled ampersand and returns Q.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return QChar();
}

}  // namespace

QString withoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&&" yields one ampersand and a lone trailing one is kept: "R&&D &Run" becomes "R&D
        // Run".
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

void assignMnemonics(QWidget* root, const QList<QWidget*>& first) {
    QList<QAbstractButton*> buttons;
    QSet<QChar> taken;
    QList<QAbstractButton*> all = root->findChildren<QAbstractButton*>();
    // The buttons in first move to the front, in their order, so they are given letters before the
    // rest.
    std::stable_partition(all.begin(), all.end(), [&first](QAbstractButton* b) { return first.contains(b); });
    for (QAbstractButton* b : all) {
        // Only push and tool buttons take part; other buttons keep their text.
        if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QToolButton*>(b)) continue;
        if (b->property("noMnemonic").toBool()) continue;
        const QChar m = mnemonicOf(b->text());
        // A button's own mnemonic reserves its letter, and buttons with blank text get no letter.
        if (!m.isNull())
            taken.insert(m);
        else if (!b->text().trimmed().isEmpty())
            buttons << b;
    }
    // A label's mnemonic is reserved only when the label has a buddy, since only then does the
    // letter move focus.
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->buddy() != nullptr)
            if (const QChar m = mnemonicOf(label->text()); !m.isNull()) taken.insert(m);
    for (QAbstractButton* b : buttons) {
        const QString text = b->text();
        qsizetype at = -1;
        // The first letter of a word, else any letter or digit.
        for (int pass = 0; pass < 2 && at < 0; ++pass)
            for (qsizetype i = 0; i < text.size() && at < 0; ++i) {
                const QChar c = text[i];
                // Only ASCII letters and digits are chosen, compared in upper case. With O taken,
                // "Open folder" gets F on the first pass.
                if (!c.isLetterOrNumber() || c.unicode() > 0x7f || taken.contains(c.toUpper())) continue;
                const bool startsWord = i == 0 || !text[i - 1].isLetterOrNumber();
                if (pass == 1 || startsWord) at = i;
            }
        // A button whose every candidate letter is taken keeps its text unmarked.
        if (at < 0) continue;
        taken.insert(text[at].toUpper());
        QString marked = text;
        marked.replace(QLatin1String("&"), QLatin1String("&&"));
        // Ampersands before the letter were doubled.
        marked.insert(at + text.left(at).count(QLatin1Char('&')), QLatin1Char('&'));
        b->setText(marked);
    }
}

QProgressBar* pageProgressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setTextVisible(false);
    bar->setMaximumHeight(14);
    return bar;
}

QLabel* pageStatusLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("statusText"));
    return label;
}

void forwardProgress(QtScanHost* host, QProgressBar* bar) {
    // How many reported units make one step of the bar.
    auto scale = std::make_shared<qint64>(1);
    // Example: a range of 0 to 10,000,000,000 gives a scale of 10,000,000,000 / 2,147,483,647 + 1
    // = 5, so the bar runs from 0 to 2,000,000,000.
    QObject::connect(host, &QtScanHost::progressRange, bar, [bar, scale](qint64 low, qint64 high) {
        // LLONG_MIN has no positive counterpart, so its magnitude is taken as LLONG_MAX.
        const auto magnitude = [](qint64 v) { return v == LLONG_MIN ? LLONG_MAX : (v < 0 ? -v : v); };
        const qint64 span = std::max(magnitude(low), magnitude(high));
        *scale = span > INT_MAX ? span / INT_MAX + 1 : 1;
        bar->setRange(static_cast<int>(low / *scale), static_cast<int>(high / *scale));
    });
    QObject::connect(host, &QtScanHost::progressPos, bar, [bar, scale](qint64 pos) {
        // A position is divided by the last range's scale and clamped into int.
        bar->setValue(static_cast<int>(std::clamp<qint64>(pos / *scale, INT_MIN, INT_MAX)));
    });
}

void connectThreadButtons(QPushButton* pause, QPushButton* resume, QPushButton* stop, WorkControls controls,
                          std::function<void(const QString&)> setStatus, const QString& stopText) {
    // setStatus is copied into each connection, so it outlives this call; the status text is set
    // only when the control's function returns true.
    const auto wire = [&setStatus](QPushButton* button, std::function<bool()> act, const QString& text) {
        QObject::connect(button, &QPushButton::clicked, button, [act = std::move(act), setStatus, text] {
            if (act()) setStatus(text);
        });
    };
    wire(pause, std::move(controls.pause), QStringLiteral("Pause button pressed"));
    wire(resume, std::move(controls.resume), QStringLiteral("Resume button pressed"));
    wire(stop, std::move(controls.stop), stopText);
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    // The horizontal policy is Ignored so a long text does not widen the layout; minimumSizeHint
    // still asks for about eight characters.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Plain text, so the width measured in paintEvent is that of the characters drawn.
    setTextFormat(Qt::PlainText);
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent* event) {
    const QRect room = contentsRect();
    // When the whole text fits, the tooltip is cleared and QLabel paints as usual; otherwise the
    // full text becomes the tooltip and the middle of the text is replaced by an ellipsis.
    if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
        setToolTip(QString());
        QLabel::paintEvent(event);
        return;
    }
    setToolTip(text());
    QPainter painter(this);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace corvello::ui
