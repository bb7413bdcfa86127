#pragma once
// A file list with a check box per row and one in the header of the first column: clicking the
// header box checks or unchecks every row shown, and the header box follows the rows shown
// (checked when none of them is unchecked). A click on a column's title elsewhere sorts the rows by that column
// (again: the other way round), by each cell's sort key where it has one (sizes, times), else
// by its text as people read it (file2 before file10).
// (CCheckListCtrl in the original design.)

#include <QHeaderView>
#include <QTreeWidget>

namespace corvello::ui {

class CheckHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeader(QWidget* parent = nullptr);

    // 1 unchecked box, 2 checked box.
    int image() const { return image_; }
    void setImage(int image);
    // Where the box is drawn, in the header's viewport.
    QRect boxRect() const;

signals:
    // A click on the box (not on the rest of the section).
    void boxClicked();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect boxRectIn(const QRect& section) const;

    int image_ = 1;
    bool boxPressed_ = false;
};

class CheckList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CheckList(QWidget* parent = nullptr);

    // Once, after the columns are set: puts the check box into the first column's header.
    void init();

    int insertItem(int row, const QString& text);
    void setItemText(int row, int column, const QString& text);
    QString itemText(int row, int column) const;
    int itemCount() const { return topLevelItemCount(); }
    void deleteAllItems();
    bool isChecked(int row) const;
    void setCheck(int row, bool check);

    CheckHeader* checkHeader() const { return header_; }
    // 1 or 2, as the header shows it.
    int headerImage() const { return header_->image(); }

    // Names as people read them: case aside, and runs of digits by their value (file2 before
    // file10); negative, zero or positive.
    static int compareNames(const QString& a, const QString& b);
    // The key a cell sorts by (a number: a size, a time); cells without one sort by their text.
    static constexpr int kSortRole = Qt::UserRole + 0x40;
    void setSortKey(int row, int column, qlonglong key);
    // The column the rows are sorted by (-1: as they were added) and the order.
    int sortedColumn() const { return sortColumn_; }
    Qt::SortOrder sortedOrder() const { return sortOrder_; }
    void sortRows(int column, Qt::SortOrder order);
    // Puts rows added since in their place, once the list is filled.
    void resort();

public slots:
    // A click on the header's box (section 0 flips the header box and sets every row).
    void onHeaderClicked(int section);
    // A click on a column's title: sorted by it, or the other way round when it already is.
    void onSectionClicked(int section);

    // The header's box follows the rows shown: checked when none of them is unchecked. Rows
    // the filter hides are neither ticked by the box nor counted by it.
    void followRows();

private:

    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

    CheckHeader* header_ = nullptr;
    bool initialised_ = false;
    bool settingAll_ = false;
};

}  // namespace corvello::ui
