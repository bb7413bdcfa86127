/*
 * Mirrors a tree model into a CheckTree widget. Each change is made first in model_, on whichever
 * thread calls, and is then replayed on the widget through replay: at once on the object's own
 * thread, queued from any other. items_ and ids_ map the model's item ids to the widget's rows and
 * back. They gain a pair only when a replayed insert finds its parent row, and forget removes a
 * row's pairs together with its children's. The signals itemShown, itemRemoving and allRemoved let
 * a page keep its own tables in step with the rows.
 */
#include "ui/QtResultTree.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QStyle>
#include <QThread>

#include "ui/QtText.h"

namespace corvello::ui {

QtResultTree::QtResultTree(CheckTree* view, QObject* parent) : QObject(parent), view_(view) {
    QFileIconProvider provider;
    // The image list holds a folder icon, an empty icon for placeholders and a generic file icon;
    // file rows get an icon by extension once they are inserted.
    view_->setImageList({folderIcon(), QIcon(), provider.icon(QFileIconProvider::File)});
}

QIcon QtResultTree::folderIcon() {
    static const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
    return icon;
}

QIcon QtResultTree::fileIcon(const QString& name) {
    // One look-up per extension: a folder of thousands of files has few kinds.
    static QHash<QString, QIcon> byExtension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or only a leading one (".profile"), uses the empty key, and "Photo.JPG"
    // and "x.jpg" share the key "jpg", so each extension is looked up once.
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    auto it = byExtension.find(extension);
    if (it != byExtension.end()) return *it;
    // The theme icon for the MIME type comes first, then the generic one for its family, then the
    // platform's plain file icon.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    byExtension.insert(extension, icon);
    return icon;
}

template <class F>
void QtResultTree::replay(F&& change) {
    if (QThread::currentThread() == thread())
        change();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(change), Qt::QueuedConnection);
}

TreeItem QtResultTree::insertItem(TreeItem parent, const std::u16string& text, IconKind icon, ItemData data,
                                  TextColor color) {
    const TreeItem id = model_.insertItem(parent, text, icon, data, color);
    // An id of 0 means the model took no item: nothing is replayed, and the caller gets 0 too.
    if (id == 0) return 0;
    replay([this, parent, id, name = qs(text), icon, data, color] {
        QTreeWidgetItem* parentItem = nullptr;
        if (parent != kTreeTop) {
            parentItem = items_.value(parent, nullptr);
            // A parent with no row (deleted before this ran, or never shown) leaves the new item
            // out of the widget, while the model keeps it.
            if (parentItem == nullptr) return;
        }
        TreeInsert insert;
        insert.parent = parentItem;
        insert.text = name;
        insert.image = icon == IconKind::Folder ? kFolderImage : icon == IconKind::Placeholder ? kPlaceholderImage : kFileImage;
        insert.selectedImage = insert.image;
        insert.data = data;
        QTreeWidgetItem* item = view_->insertItem(insert);
        if (item == nullptr) return;
        if (icon == IconKind::File) item->setIcon(0, fileIcon(name));
        if (color == kDeletedColor) view_->setItemTextColor(item, kDeletedTextColor);
        if (icon == IconKind::Placeholder) {
            // The placeholder only makes its folder expandable: the folder shows an expander,
            // and the placeholder is never drawn as a row (no height, no check box, never
            // current). Hidden, the view would neither draw the expander nor open the folder.
            item->setSizeHint(0, QSize(0, 0));
            item->setFlags(Qt::NoItemFlags);
            item->setData(0, Qt::CheckStateRole, QVariant());
        }
        // Only a row the view created is entered in the maps, after its looks are set, so
        // itemShown listeners see it finished.
        items_.insert(id, item);
        ids_.insert(item, id);
        emit itemShown(item, icon);
    });
    return id;
}

void QtResultTree::expand(TreeItem item) {
    model_.expand(item);
    replay([this, item] {
        if (QTreeWidgetItem* w = items_.value(item, nullptr)) view_->setExpansion(w, kExpand);
    });
}

void QtResultTree::forget(QTreeWidgetItem* item) {
    // Children go first, then the item itself: every id below a deleted row leaves both maps, so a
    // later change to such an id finds no row.
    for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
    items_.remove(ids_.value(item, 0));
    ids_.remove(item);
}

void QtResultTree::deleteItem(TreeItem item) {
    model_.deleteItem(item);
    replay([this, item] {
        QTreeWidgetItem* w = items_.value(item, nullptr);
        if (w == nullptr) return;
        // Emitted while the row and its parents still exist, so listeners can walk up from their
        // own rows to tell whether they lie below it.
        emit itemRemoving(w);
        forget(w);
        view_->deleteItem(w);
    });
}

void QtResultTree::deleteAllItems() {
    model_.deleteAllItems();
    replay([this] {
        // The maps are emptied before the widget drops its rows, so no id is left pointing at a
        // deleted row.
        items_.clear();
        ids_.clear();
        view_->deleteAllItems();
        emit allRemoved();
    });
}

void QtResultTree::setItemText(TreeItem item, const std::u16string& text) {
    model_.setItemText(item, text);
    replay([this, item, name = qs(text)] {
        if (QTreeWidgetItem* w = items_.value(item, nullptr)) {
            w->setText(0, name);
            // The tooltip carries the whole name where the column cuts it short.
            w->setToolTip(0, name);
        }
    });
}

}  // namespace corvello::ui
