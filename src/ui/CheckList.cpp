/*
 * A QTreeWidget used as a flat list of rows with a check box in the first column, plus a header
 * that draws a tick-all box in section 0. CheckHeader reports clicks on the box apart from clicks
 * that sort a section. CheckList ticks or clears every visible row when the box is clicked, and
 * followRows keeps the box in step as rows change. Rows sort through CheckListItem: by integer
 * keys stored under kSortRole, else by compareNames. followRows and onHeaderClicked do nothing
 * until init has installed the header.
 */
#include "ui/CheckList.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace corvello::ui {

namespace {

// A row that sorts by its cells' keys, else by their texts as people read them.
class CheckListItem : public QTreeWidgetItem {
public:
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* owner = treeWidget();
        // An item not yet in a tree compares by column 0.
        const int column = owner != nullptr ? owner->sortColumn() : 0;
        const QVariant a = data(column, CheckList::kSortRole);
        const QVariant b = other.data(column, CheckList::kSortRole);
        if (a.isValid() && b.isValid()) return a.toLongLong() < b.toLongLong();
        // A cell without a key sorts before one that has a key, whatever its text.
        if (a.isValid() != b.isValid()) return !a.isValid();  // cells without a key first
        return CheckList::compareNames(text(column), other.text(column)) < 0;
    }
};

}  // namespace

CheckHeader::CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CheckHeader::setImage(int image) {
    if (image_ == image) return;
    // Image 2 is drawn ticked; any other value is drawn unticked (see paintSection).
    image_ = image;
    viewport()->update();
}

QRect CheckHeader::boxRectIn(const QRect& section) const {
    const int size = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    // The box sits 4 px in from the section's left and is centred vertically: a 24 px section with
    // a 13 px indicator puts it 5 px down.
    return QRect(section.left() + 4, section.top() + (section.height() - size) / 2, size, size);
}

QRect CheckHeader::boxRect() const {
    // An empty rect contains no point, so with no columns, or column 0 hidden, every press goes to
    // sorting.
    if (count() == 0 || isSectionHidden(0)) return QRect();
    return boxRectIn(QRect(sectionViewportPosition(0), 0, sectionSize(0), viewport()->height()));
}

void CheckHeader::mousePressEvent(QMouseEvent* event) {
    // The box takes its own clicks, with a little room around it; the rest of the section sorts.
    const QRect box = boxRect().adjusted(-3, -height(), 3, height());
    boxPressed_ = event->button() == Qt::LeftButton && box.contains(event->position().toPoint());
    if (boxPressed_) {
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void CheckHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (boxPressed_) {
        boxPressed_ = false;
        event->accept();
        // boxClicked is emitted only if the release lands in the same area; a release elsewhere
        // swallows the click without sorting.
        if (boxRect().adjusted(-3, -height(), 3, height()).contains(event->position().toPoint())) emit boxClicked();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    // The painter state is restored before the box is drawn, so the base class's settings do not
    // affect it.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != 0) return;
    QStyleOptionButton box;
    box.rect = boxRectIn(rect);
    box.state = QStyle::State_Enabled | (image_ == 2 ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

CheckList::CheckList(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        // Only check changes in column 0 update the header box; edits to other columns are
        // ignored.
        if (column == 0) followRows();
    });
}

void CheckList::init() {
    if (initialised_) return;
    header_ = new CheckHeader(this);
    setHeader(header_);
    header_->setSectionsClickable(true);  // the view resets it when the header is installed
    header_->setStretchLastSection(true);
    // Room for the box before the first column's title.
    if (QTreeWidgetItem* h = headerItem()) h->setText(0, QStringLiteral("      ") + h->text(0).trimmed());
    header_->setImage(1);
    header_->setToolTip(QStringLiteral("Click a column's title to sort by it; the box ticks every file"));
    connect(header_, &CheckHeader::boxClicked, this, [this] { onHeaderClicked(0); });
    connect(header_, &QHeaderView::sectionClicked, this, &CheckList::onSectionClicked);
    initialised_ = true;
}

int CheckList::insertItem(int row, const QString& text) {
    // Out-of-range rows are clamped: -1 inserts first, a row past the end appends, and the
    // returned row is where the item went.
    row = std::clamp(row, 0, topLevelItemCount());
    auto* item = new CheckListItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setText(0, text);
    item->setCheckState(0, Qt::Unchecked);
    insertTopLevelItem(row, item);
    // A new row starts unchecked, so after init the header box shows unticked.
    followRows();
    return row;
}

void CheckList::setItemText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setText(column, text);
}

QString CheckList::itemText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

void CheckList::deleteAllItems() {
    clear();
    followRows();
}

bool CheckList::isChecked(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr && item->checkState(0) == Qt::Checked;
}

void CheckList::setCheck(int row, bool check) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setCheckState(0, check ? Qt::Checked : Qt::Unchecked);
}

int CheckList::compareNames(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Runs of digits by value: leading zeros aside, the longer run is the larger.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
            // E.g. "file9" against "file10": the runs "9" and "10" differ in length, so -1 is
            // returned and file9 comes first.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            // Runs of equal length compare correctly as text, digit by digit.
            if (const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj)); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a prefix of the other: the shorter sorts first.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return QString::compare(a, b);  // equal but for case or leading zeros: still one order
}

void CheckList::setSortKey(int row, int column, qlonglong key) {
    if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(column, kSortRole, key);
}

void CheckList::sortRows(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount()) return;
    sortColumn_ = column;
    sortOrder_ = order;
    header()->setSortIndicatorShown(true);
    // The column and order are kept so resort can repeat them after rows change.
    sortItems(column, order);  // sets the header's indicator too
}

void CheckList::resort() {
    // Does nothing while sortColumn_ is negative.
    if (sortColumn_ >= 0) sortRows(sortColumn_, sortOrder_);
}

void CheckList::onSectionClicked(int section) {
    // A second click on the column sorted ascending makes it descending; any other click sorts
    // ascending.
    const Qt::SortOrder order = section == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                          : Qt::AscendingOrder;
    sortRows(section, order);
}

void CheckList::onHeaderClicked(int section) {
    if (!initialised_ || section != 0) return;
    // Image 2 becomes 1 and clears the rows; any other image becomes 2 and ticks them.
    const int image = header_->image() == 2 ? 1 : 2;
    header_->setImage(image);
    // settingAll_ stops each itemChanged from running followRows during the loop; the header image
    // is already set.
    settingAll_ = true;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (!topLevelItem(i)->isHidden()) topLevelItem(i)->setCheckState(0, image == 2 ? Qt::Checked : Qt::Unchecked);
    settingAll_ = false;
}

void CheckList::followRows() {
    if (!initialised_ || settingAll_) return;
    bool anyUnchecked = false;
    // The loop stops at the first visible unchecked row and skips hidden rows, so an empty list
    // shows the box ticked.
    for (int i = 0; i < topLevelItemCount() && !anyUnchecked; ++i)
        anyUnchecked = !topLevelItem(i)->isHidden() && topLevelItem(i)->checkState(0) != Qt::Checked;
    header_->setImage(anyUnchecked ? 1 : 2);
}

}  // namespace corvello::ui
