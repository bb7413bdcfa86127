#pragma once
// The gallery: the pictures of a file list as thumbnails, side by side, each under its name.
// The thumbnails come from a ThumbnailLoader as they are made; until then a picture shows a
// plain icon. The arrows move between the pictures; the page shows the current one's preview.
// ResultsViewSwitch holds a file list and its gallery, one shown at a time, with the buttons
// that switch between them.

#include <QListWidget>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "ui/Thumbnails.h"

class QStackedWidget;
class QToolButton;

namespace corvello::ui {

class GalleryView : public QListWidget {
    Q_OBJECT
public:
    struct Entry {
        quint64 key = 0;        // the file's key in the thumbnail cache
        QString name;
        std::uint64_t size = 0;  // bytes
        ThumbnailLoader::Reader read;
        QVariant link;          // what the page knows the file by (its list row)
    };
    static constexpr int kKeyRole = Qt::UserRole;
    static constexpr int kLinkRole = Qt::UserRole + 1;
    // The largest side of a thumbnail, in the window's (logical) pixels.
    static constexpr int kThumbnailSide = 128;

    explicit GalleryView(QWidget* parent = nullptr);

    // Shows these pictures, in this order; the current one stays current when it is among
    // them. Their thumbnails are asked for at once (the ones not made yet).
    void setEntries(std::vector<Entry> entries);
    void clearEntries();
    ThumbnailLoader* loader() const { return loader_; }
    // Pictures whose thumbnail is shown.
    int thumbnailsShown() const { return shown_; }
    QListWidgetItem* itemOfLink(const QVariant& link) const;
    QVariant currentLink() const;

signals:
    // The current picture changed (by the keyboard or the mouse): its link.
    void currentLinkChanged(const QVariant& link);

private:
    void onThumbnailReady(quint64 key, const QImage& image);
    void applyThumbnail(QListWidgetItem* item, const QImage& image);

    ThumbnailLoader* loader_ = nullptr;
    QHash<quint64, QListWidgetItem*> items_;
    int shown_ = 0;
    bool filling_ = false;
};

class ResultsViewSwitch : public QWidget {
    Q_OBJECT
public:
    ResultsViewSwitch(QWidget* list, GalleryView* gallery, QWidget* parent = nullptr);

    bool galleryShown() const;
    void showGallery(bool gallery);
    QToolButton* listButton() const { return listButton_; }
    QToolButton* galleryButton() const { return galleryButton_; }

signals:
    void galleryToggled(bool shown);

private:
    QStackedWidget* stack_ = nullptr;
    QWidget* list_ = nullptr;
    GalleryView* gallery_ = nullptr;
    QToolButton* listButton_ = nullptr;
    QToolButton* galleryButton_ = nullptr;
};

}  // namespace corvello::ui
