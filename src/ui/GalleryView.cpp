#include "ui/GalleryView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/DisplayFormat.h"

namespace corvello::ui {

namespace {

// A thumbnail centred on a square of the full side, so that every cell of the grid lines up.
QPixmap framed(const QImage& image, int side, qreal ratio) {
    const int device = static_cast<int>(std::lround(side * ratio));
    QPixmap canvas(device, device);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.drawImage(QPoint((device - image.width()) / 2, (device - image.height()) / 2), image);
    p.end();
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

}  // namespace

GalleryView::GalleryView(QWidget* parent) : QListWidget(parent), loader_(new ThumbnailLoader(this)) {
    setObjectName(QStringLiteral("gallery"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setUniformItemSizes(true);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    setGridSize(QSize(kThumbnailSide + 24, kThumbnailSide + 2 * fontMetrics().height() + 12));
    setSpacing(4);
    connect(loader_, &ThumbnailLoader::thumbnailReady, this, &GalleryView::onThumbnailReady);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (!filling_ && current != nullptr) emit currentLinkChanged(current->data(kLinkRole));
    });
}

void GalleryView::clearEntries() { setEntries({}); }

void GalleryView::setEntries(std::vector<Entry> entries) {
    const quint64 current = currentItem() != nullptr ? currentItem()->data(kKeyRole).toULongLong() : 0;
    const bool hadCurrent = currentItem() != nullptr;
    // What was asked for the pictures shown before is not needed any more; a picture being
    // decoded ends on its own (the window does not wait for it).
    loader_->cancel(false);
    filling_ = true;
    clear();
    items_.clear();
    shown_ = 0;
    const qreal ratio = devicePixelRatioF();
    loader_->setThumbnailSize(QSize(kThumbnailSide, kThumbnailSide) * ratio);
    const QIcon waiting = style()->standardIcon(QStyle::SP_FileIcon);
    QListWidgetItem* keep = nullptr;
    for (Entry& e : entries) {
        auto* item = new QListWidgetItem(waiting, e.name, this);
        item->setData(kKeyRole, e.key);
        item->setData(kLinkRole, e.link);
        item->setToolTip(QStringLiteral("%1\n%2").arg(e.name, QString::fromStdString(formatSizeText(e.size))));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        items_.insert(e.key, item);
        if (hadCurrent && e.key == current) keep = item;
        const QImage cached = loader_->cached(e.key);
        if (!cached.isNull())
            applyThumbnail(item, cached);
        else if (loader_->failed(e.key))
            applyThumbnail(item, QImage());
        else
            loader_->request(e.key, e.size, std::move(e.read));
    }
    if (keep != nullptr) setCurrentItem(keep);
    filling_ = false;
}

void GalleryView::onThumbnailReady(quint64 key, const QImage& image) {
    if (QListWidgetItem* item = items_.value(key)) applyThumbnail(item, image);
}

void GalleryView::applyThumbnail(QListWidgetItem* item, const QImage& image) {
    if (image.isNull()) {
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        item->setToolTip(item->toolTip() + QStringLiteral("\nNot a picture that can be shown."));
        return;
    }
    item->setIcon(QIcon(framed(image, kThumbnailSide, devicePixelRatioF())));
    ++shown_;
}

QListWidgetItem* GalleryView::itemOfLink(const QVariant& link) const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(kLinkRole) == link) return item(i);
    return nullptr;
}

QVariant GalleryView::currentLink() const { return currentItem() != nullptr ? currentItem()->data(kLinkRole) : QVariant(); }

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
    listButton_->setChecked(true);
    connect(galleryButton_, &QToolButton::toggled, this, [this](bool on) { showGallery(on); });
}

bool ResultsViewSwitch::galleryShown() const { return stack_->currentWidget() == gallery_; }

void ResultsViewSwitch::showGallery(bool gallery) {
    if (gallery == galleryShown()) return;
    (gallery ? galleryButton_ : listButton_)->setChecked(true);
    stack_->setCurrentWidget(gallery ? static_cast<QWidget*>(gallery_) : list_);
    emit galleryToggled(gallery);
    if (gallery)
        gallery_->setFocus();
    else
        list_->setFocus();
}

}  // namespace corvello::ui
