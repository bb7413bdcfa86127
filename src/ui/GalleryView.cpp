/*
 * Shows the pictures and videos among the files as a wrapping grid of thumbnails, and switches the
 * results area between that grid and a file list. GalleryView owns a GalleryModel of tiles and a
 * ThumbnailLoader. setEntries fills the model from the loader's cache and queues the rest, and the
 * loader answers through thumbnailReady, which moves a tile to Shown or Failed and repaints it if
 * visible. Each paint pass collects the waiting tiles in sight so paintEvent can have them decoded
 * first. filling_ is set around every change the code makes itself, so currentLinkChanged reports
 * only the user's moves.
 */
#include "ui/GalleryView.h"

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/DisplayFormat.h"

namespace corvello::ui {

// The pictures of the gallery and how far each one's thumbnail is.
class GalleryModel : public QAbstractListModel {
public:
    // Waiting until the loader answers. Failed when the answer was a null image.
    enum class State { Waiting, Shown, Failed };
    struct Tile {
        GalleryView::Entry entry;
        State state = State::Waiting;
    };

    // A flat list: a valid parent index has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(tiles.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const Tile& t = tiles[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) return t.entry.name;
        if (role == Qt::ToolTipRole) {
            QString tip = QStringLiteral("%1\n%2").arg(t.entry.name, QString::fromStdString(formatSizeText(t.entry.size)));
            if (t.entry.video()) tip += QStringLiteral("\nVideo (its first picture)");
            if (t.state == State::Failed)
                tip += t.entry.video() ? QStringLiteral("\nNo picture of this video can be shown.")
                                       : QStringLiteral("\nNot a picture that can be shown.");
            return tip;
        }
        return {};
    }
    // Replaces all tiles within a model reset, rebuilding the key-to-row table and recounting
    // Shown tiles. With duplicate keys, the last row wins in rowOfKey.
    void setTiles(std::vector<Tile> next) {
        beginResetModel();
        tiles = std::move(next);
        rowOfKey.clear();
        rowOfKey.reserve(static_cast<qsizetype>(tiles.size()));
        shown = 0;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            rowOfKey.insert(tiles[i].entry.key, static_cast<int>(i));
            shown += tiles[i].state == State::Shown ? 1 : 0;
        }
        endResetModel();
    }
    // Whether the tile's state changed.
    bool setState(int row, State state) {
        Tile& t = tiles[static_cast<std::size_t>(row)];
        if (t.state == state) return false;
        // Keeps shown equal to the number of Shown tiles. Waiting to Shown adds 1, Shown to Failed
        // or Waiting takes 1, and other moves leave it unchanged. row must be a valid row, since
        // it is not checked here.
        shown += (state == State::Shown ? 1 : 0) - (t.state == State::Shown ? 1 : 0);
        t.state = state;
        return true;
    }

    std::vector<Tile> tiles;
    // Thumbnail key to row, because the loader's answers come by key.
    QHash<quint64, int> rowOfKey;
    // The count of Shown tiles, read by thumbnailsShown.
    int shown = 0;
};

// Draws a tile: its thumbnail (or an icon while it is made, or when it cannot be) centred on a
// square of the thumbnails' side, and the name below in at most two lines.
class GalleryTileDelegate : public QStyledItemDelegate {
public:
    explicit GalleryTileDelegate(GalleryView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Width is the thumbnail side plus 16. Height adds the top margin, the square, the gap,
        // two text lines and 4 more pixels, so a two-line name fits.
        return {GalleryView::kThumbnailSide + 16, kTop + GalleryView::kThumbnailSide + kGap + 2 * option.fontMetrics.height() + 4};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        GalleryModel* model = view_->model_;
        if (!index.isValid() || index.row() >= model->rowCount()) return;
        const int row = index.row();
        const GalleryModel::Tile& tile = model->tiles[static_cast<std::size_t>(row)];
        const QWidget* w = option.widget;
        QStyle* style = w != nullptr ? w->style() : view_->style();
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        // Disabled takes precedence, then an inactive window, otherwise Normal.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : !(option.state & QStyle::State_Active)  ? QPalette::Inactive
                                                                                     : QPalette::Normal;
        // The chosen picture on the selection's colour, its name in the colour meant for it.
        if (selected) p->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        // The focus frame under the picture (a style may fill it).
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies only the base QStyleOption part (rect, state, palette and so on) into the
            // focus option.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
        }

        const int side = GalleryView::kThumbnailSide;
        const QRect r = option.rect;
        const QRect box(r.left() + (r.width() - side) / 2, r.top() + kTop, side, side);
        QImage image;
        // A Shown tile reads its picture from the loader's cache at each paint. The model keeps no
        // image of its own.
        if (tile.state == GalleryModel::State::Shown) {
            image = view_->loader_->cached(tile.entry.key);
            // Gone from the cache (others were used since): made again.
            if (image.isNull()) {
                // The tile is set back to Waiting with no model signal and asked for again. This
                // paint goes on with the placeholder icon below.
                model->setState(row, GalleryModel::State::Waiting);
                view_->loader_->request({tile.entry.key, tile.entry.size, tile.entry.read, tile.entry.readAt});
            }
        }
        if (!image.isNull()) {
            // setEntries asks for thumbnails at the side times the device pixel ratio, so dividing
            // by the ratio gives the logical size. That size is then centred in the square,
            // leaving margins for pictures that are not square.
            const qreal ratio = p->device() != nullptr ? p->device()->devicePixelRatioF() : 1.0;
            const QSizeF logical = QSizeF(image.size()) / ratio;
            const QRectF target(box.left() + (side - logical.width()) / 2, box.top() + (side - logical.height()) / 2,
                                logical.width(), logical.height());
            p->drawImage(target, image);
            if (tile.entry.video()) drawVideoMark(p, target.toAlignedRect());
        } else {
            const bool failed = model->tiles[static_cast<std::size_t>(row)].state == GalleryModel::State::Failed;
            // Waiting tiles painted in this pass are collected so paintEvent can hurry them.
            if (!failed) view_->inSight_.push_back(tile.entry.key);
            const QIcon icon = style->standardIcon(failed ? QStyle::SP_MessageBoxWarning : QStyle::SP_FileIcon, nullptr, w);
            icon.paint(p, QRect(box.center() - QPoint(kIconSide / 2, kIconSide / 2), QSize(kIconSide, kIconSide)));
        }

        p->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        p->setFont(option.font);
        // The text area runs from just below the square to the tile's bottom, with 2 pixels kept
        // free on each side.
        const QRect text(r.left() + 2, box.bottom() + 1 + kGap, r.width() - 4, r.bottom() - box.bottom() - kGap);
        p->drawText(text, Qt::AlignHCenter | Qt::AlignTop, twoLines(tile.entry.name, option.fontMetrics, text.width()));

    }

private:
    static constexpr int kTop = 4;
    static constexpr int kGap = 4;
    static constexpr int kIconSide = 48;

    // A video's mark: a play sign in a dark disc at the lower left of its first picture.
    static void drawVideoMark(QPainter* p, const QRect& picture) {
        // The mark is at most 24 pixels across and never larger than the picture. Below 8 pixels
        // it is left out.
        const int side = std::min({24, picture.width(), picture.height()});
        if (side < 8) return;
        const QRect disc(picture.left() + 3, picture.bottom() - side - 2, side, side);
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 150));
        p->drawEllipse(disc);
        const QPointF c = QRectF(disc).center();
        const qreal r = side * 0.28;
        // A right-pointing triangle around the disc's centre. For example, side 24 gives r = 6.72,
        // so the points reach about 4.7 pixels left and 7.1 pixels right of the centre.
        const QPointF play[3] = {c + QPointF(-r * 0.7, -r), c + QPointF(-r * 0.7, r), c + QPointF(r * 1.05, 0)};
        p->setBrush(Qt::white);
        p->drawPolygon(play, 3);
        p->restore();
    }

    // The name in at most two lines of width: broken where the first is full, the second
    // shortened in its middle when the rest does not fit.
    static QString twoLines(const QString& name, const QFontMetrics& fm, int width) {
        if (fm.horizontalAdvance(name) <= width) return name;
        // Binary search over the prefix length. lo starts at 1, so the first line holds at least
        // one character even when that character alone is too wide.
        qsizetype lo = 1, hi = name.size();
        while (lo < hi) {  // the longest start that fits
            // Rounding up makes lo = mid always move forward, so the loop ends.
            const qsizetype mid = (lo + hi + 1) / 2;
            if (fm.horizontalAdvance(name.left(mid)) <= width)
                lo = mid;
            else
                hi = mid - 1;
        }
        // Example: if the first 12 characters fit, they form line one, and the rest is shortened
        // in its middle to the same width.
        return name.left(lo) + QLatin1Char('\n') + fm.elidedText(name.mid(lo), Qt::ElideMiddle, width);
    }

    GalleryView* view_;
};

GalleryView::GalleryView(QWidget* parent)
    : QListView(parent), loader_(new ThumbnailLoader(this)), model_(new GalleryModel) {
    model_->setParent(this);
    setObjectName(QStringLiteral("gallery"));
    // Rows of tiles that wrap (not the icon mode, which places each item in a tree of areas:
    // slow to lay out for thousands of items).
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* delegate = new GalleryTileDelegate(this);
    setItemDelegate(delegate);
    setModel(model_);
    QStyleOptionViewItem option;
    option.initFrom(this);
    // The grid cell is the tile's size hint plus 8 pixels each way, as spacing. It is computed
    // once, from the view's font at construction.
    setGridSize(delegate->sizeHint(option, {}) + QSize(8, 8));
    connect(loader_, &ThumbnailLoader::thumbnailReady, this, &GalleryView::onThumbnailReady);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Changes made while filling_ is set are not reported.
        if (!filling_ && current.isValid()) emit currentLinkChanged(linkAt(current.row()));
    });
}

void GalleryView::clearEntries() { setEntries({}); }

void GalleryView::setEntries(std::vector<Entry> entries) {
    const int was = currentRow();
    // The current tile's key, so the same item stays current after the list is replaced. The 0
    // used when nothing was current never matches, because keep is set only when was >= 0.
    const quint64 current = was >= 0 ? model_->tiles[static_cast<std::size_t>(was)].entry.key : 0;
    // Thumbnails are asked for in device pixels, so they stay sharp on high-density screens.
    loader_->setThumbnailSize(QSize(kThumbnailSide, kThumbnailSide) * devicePixelRatioF());
    std::vector<GalleryModel::Tile> tiles;
    tiles.reserve(entries.size());
    std::vector<ThumbnailLoader::Request> requests;
    int keep = -1;
    for (Entry& e : entries) {
        GalleryModel::Tile t;
        // Cached pictures show at once, and keys the loader already failed stay Failed with no new
        // try. Only the rest are requested.
        if (!loader_->cached(e.key).isNull())
            t.state = GalleryModel::State::Shown;
        else if (loader_->failed(e.key))
            t.state = GalleryModel::State::Failed;
        else
            requests.push_back(ThumbnailLoader::Request{e.key, e.size, e.read, e.readAt});
        if (was >= 0 && e.key == current) keep = static_cast<int>(tiles.size());
        t.entry = std::move(e);
        tiles.push_back(std::move(t));
    }
    // The reset and the re-selection move the current index, and that must not reach the page as
    // the user's choice.
    filling_ = true;
    model_->setTiles(std::move(tiles));
    if (keep >= 0) setCurrentIndex(model_->index(keep));
    filling_ = false;
    // What was asked for the pictures shown before is not needed any more; a picture being
    // decoded ends on its own (the window does not wait for it).
    loader_->requestOnly(std::move(requests));
}

void GalleryView::onThumbnailReady(quint64 key, const QImage& image) {
    const int row = model_->rowOfKey.value(key, -1);
    if (row < 0) return;
    // Drops an answer for a key no longer in the gallery, and one that leaves the tile's state
    // unchanged.
    if (!model_->setState(row, image.isNull() ? GalleryModel::State::Failed : GalleryModel::State::Shown)) return;
    // Only a tile in sight is drawn again.
    const QRect r = visualRect(model_->index(row));
    if (r.intersects(viewport()->rect())) viewport()->update(r);
}

void GalleryView::paintEvent(QPaintEvent* event) {
    // The delegate's paint calls refill inSight_ during the base paint below, so it holds only
    // this pass's waiting tiles.
    inSight_.clear();
    QListView::paintEvent(event);
    // The pictures in sight that are still waiting are decoded before the others.
    if (!inSight_.empty()) loader_->hurry(inSight_);
}

void GalleryView::focusInEvent(QFocusEvent* event) {
    // The view makes its first picture current when it gets the focus without one: that is
    // not the user's choice, and the page's current file stays as it is.
    filling_ = true;
    QListView::focusInEvent(event);
    filling_ = false;
}

int GalleryView::thumbnailsShown() const { return model_->shown; }

int GalleryView::count() const { return model_->rowCount(); }

QString GalleryView::nameAt(int row) const {
    // A row out of range gives an empty name.
    return row >= 0 && row < count() ? model_->tiles[static_cast<std::size_t>(row)].entry.name : QString();
}

QVariant GalleryView::linkAt(int row) const {
    // A row out of range, including -1 for no current row, gives an invalid QVariant.
    return row >= 0 && row < count() ? model_->tiles[static_cast<std::size_t>(row)].entry.link : QVariant();
}

int GalleryView::rowOfLink(const QVariant& link) const {
    if (!link.isValid()) return -1;
    // A linear scan comparing QVariants, where the first matching row wins.
    for (std::size_t i = 0; i < model_->tiles.size(); ++i)
        if (model_->tiles[i].entry.link == link) return static_cast<int>(i);
    return -1;
}

int GalleryView::currentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

void GalleryView::setCurrentRow(int row) {
    if (row >= 0 && row < count()) setCurrentIndex(model_->index(row));
}

QVariant GalleryView::currentLink() const { return linkAt(currentRow()); }

void GalleryView::showLink(const QVariant& link) {
    const int row = rowOfLink(link);
    // Nothing to do when the link is already current and selected, or when it is absent and
    // nothing is current.
    if (row == currentRow() && (row < 0 || selectionModel()->isSelected(model_->index(row)))) return;
    filling_ = true;
    if (row >= 0) {
        setCurrentIndex(model_->index(row));
        scrollTo(model_->index(row));
    } else {
        // A link that is not in the gallery clears the selection, so no tile is chosen.
        selectionModel()->clear();
    }
    filling_ = false;
}

// ---- ResultsViewSwitch ----

ResultsViewSwitch::ResultsViewSwitch(QWidget* list, GalleryView* gallery, QWidget* parent)
    : QWidget(parent), list_(list), gallery_(gallery) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("View:"), this));
    listButton_ = new QToolButton(this);
    listButton_->setText(QStringLiteral("List"));
    listButton_->setToolTip(QStringLiteral("Show the files as a list"));
    galleryButton_ = new QToolButton(this);
    galleryButton_->setText(QStringLiteral("Gallery"));
    galleryButton_->setToolTip(QStringLiteral("Show the pictures among the files as thumbnails"));
    auto* group = new QButtonGroup(this);
    // Exclusive, so checking one button unchecks the other.
    group->setExclusive(true);
    for (QToolButton* b : {listButton_, galleryButton_}) {
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::StrongFocus);
        group->addButton(b);
        bar->addWidget(b);
    }
    bar->addStretch(1);
    layout->addLayout(bar);
    stack_ = new QStackedWidget(this);
    stack_->addWidget(list);
    stack_->addWidget(gallery);
    layout->addWidget(stack_, 1);
    // The list is shown first, matching the stack's first page.
    listButton_->setChecked(true);
    // Only the gallery button is connected. Checking List unchecks Gallery through the exclusive
    // group, and that toggle shows the list.
    connect(galleryButton_, &QToolButton::toggled, this, [this](bool on) { showGallery(on); });
}

bool ResultsViewSwitch::galleryShown() const { return stack_->currentWidget() == gallery_; }

void ResultsViewSwitch::showGallery(bool gallery) {
    // Nothing to do when the requested view is already shown. The setChecked below keeps the
    // buttons in step when the call comes from code rather than a click.
    if (gallery == galleryShown()) return;
    (gallery ? galleryButton_ : listButton_)->setChecked(true);
    stack_->setCurrentWidget(gallery ? static_cast<QWidget*>(gallery_) : list_);
    emit galleryToggled(gallery);
    // Focus moves to the view now shown, so the keyboard acts on it.
    if (gallery)
        gallery_->setFocus();
    else
        list_->setFocus();
}

}  // namespace corvello::ui
