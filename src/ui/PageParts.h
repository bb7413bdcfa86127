#pragma once
// The parts the working pages share: their buttons, their progress bar and status line, a
// progress bar that follows what the page's worker reports, and the Pause, Resume and Stop
// buttons wired to the page's work.

#include <functional>

#include <QLabel>
#include <QList>
#include <QString>

class QProgressBar;
class QPushButton;
class QWidget;

namespace corvello::ui {

class QtScanHost;

// A push button that names itself in its tooltip and never takes Enter for itself.
QPushButton* pageButton(const QString& text, QWidget* parent, int width = 80);
// Gives every push button and tool button below root a mnemonic (Alt and an underlined letter):
// the first letter of one of its words that no other button or labelled field below root uses,
// else any free letter or digit. Buttons that have one already keep it; the buttons in first
// choose before the others; a button whose "noMnemonic" property is set gets none.
void assignMnemonics(QWidget* root, const QList<QWidget*>& first = {});
// The text a button shows, without its mnemonic mark ("&Save" is "Save").
QString withoutMnemonic(const QString& text);

// A slim progress bar without text.
QProgressBar* pageProgressBar(QWidget* parent);
// The page's status line ("statusText").
QLabel* pageStatusLine(QWidget* parent);

// A one-line label that never widens its page: it gives up its width to the layout and, where its
// text does not fit, shows the text cut in the middle ("/media/card/…/disk.img") with the whole
// text in its tooltip. text() stays the whole text.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bar follows the worker's range and position, scaled down when the worker counts further
// than the bar can (byte offsets or clusters of a large disk).
void forwardProgress(QtScanHost* host, QProgressBar* bar);

// What a page's Pause, Resume and Stop buttons do to its work; each returns false when no work
// runs (the press then changes nothing and says nothing).
struct WorkControls {
    std::function<bool()> pause;
    std::function<bool()> resume;
    std::function<bool()> stop;
};

// Wires the three buttons to the work: a press that acted puts "Pause button pressed", "Resume
// button pressed" or the page's own stop text on the page's status line.
void connectThreadButtons(QPushButton* pause, QPushButton* resume, QPushButton* stop, WorkControls controls,
                          std::function<void(const QString&)> setStatus, const QString& stopText);

}  // namespace corvello::ui
