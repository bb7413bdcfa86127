#pragma once
// The filter row above the file list: the kind of file (by its extension's family), its state
// (live, deleted, and how much of a deleted file's data is left) and a size range. The list
// shows only the rows the filter takes; the name search beside it finds the rows.

#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/FileKinds.h"
#include "ui/FileStates.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvello::ui {

// What the filter takes.
struct ListFilterChoice {
    std::optional<FileKind> kind;
    // A bit per FileState taken; all of them by default.
    unsigned states = (1u << kFileStateCount) - 1;
    std::uint64_t minSize = 0;
    std::uint64_t maxSize = UINT64_MAX;

    bool accepts(FileKind k, FileState s, std::uint64_t size) const {
        return (!kind || *kind == k) && (states & (1u << static_cast<int>(s))) != 0 && size >= minSize &&
               size <= maxSize;
    }
    bool active() const { return kind || states != (1u << kFileStateCount) - 1 || minSize > 0 || maxSize < UINT64_MAX; }
};

// A size as people write it: a number of bytes, or with a unit (B, KB, MB, GB, TB; K, M, G, T;
// powers of 1024, as the list shows sizes), a decimal point allowed ("1.5 MB"). None for
// anything else, and for an empty text.
std::optional<std::uint64_t> parseSizeText(const QString& text);

class ListFilter : public QWidget {
    Q_OBJECT
public:
    explicit ListFilter(QWidget* parent = nullptr);

    ListFilterChoice choice() const;

    QComboBox* kindBox() const { return kind_; }
    QComboBox* stateBox() const { return state_; }
    QLineEdit* minSizeEdit() const { return minSize_; }
    QLineEdit* maxSizeEdit() const { return maxSize_; }
    QPushButton* clearButton() const { return clear_; }
    // "12 of 300 files shown" while the filter hides rows, else empty.
    QLabel* shownText() const { return shown_; }
    void setShown(int shown, int total);

public slots:
    // Every file taken again.
    void clear();

signals:
    void changed();

private:
    void checkSize(QLineEdit* edit);

    QComboBox* kind_ = nullptr;
    QComboBox* state_ = nullptr;
    QLineEdit* minSize_ = nullptr;
    QLineEdit* maxSize_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* shown_ = nullptr;
};

}  // namespace corvello::ui
