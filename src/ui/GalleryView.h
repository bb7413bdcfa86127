#pragma once
// The gallery: the pictures of a file list as thumbnails, side by side, each under its name, in
// the order the page gives (the list's); a video shows its first frame, marked as a video. The
// thumbnails come from a ThumbnailLoader as they are made; until then a tile shows a plain icon. Only the tiles in sight are drawn, and the
// pictures in sight are decoded first. The arrows move between the pictures; the page shows the
// current one's preview.
// ResultsViewSwitch holds a file list and its gallery, one shown at a time, with the buttons
// that switch between them.

#include <QListView>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "ui/Thumbnails.h"

class QStackedWidget;
class QToolButton;

namespace corvello::ui {

class GalleryModel;

class GalleryView : public QListView {
    Q_OBJECT
public:
    struct Entry {
        quint64 key = 0;        // the file's key in the thumbnail cache
        QString name;
        std::uint64_t size = 0;  // bytes
        ThumbnailLoader::Reader read;  // a picture's bytes
        RangeReader readAt;            // a video's bytes (set for a video: its first frame is shown)
        QVariant link;                 // what the page knows the file by (its list row)
        bool video() const { return static_cast<bool>(readAt); }
    };
    // The largest side of a thumbnail, in the window's (logical) pixels.
    static constexpr int kThumbnailSide = 128;

    explicit GalleryView(QWidget* parent = nullptr);

    // Shows these pictures, in this order; the current one stays current when it is among
    // them. Their thumbnails are asked for at once (the ones not made yet), instead of those
    // asked for before.
    void setEntries(std::vector<Entry> entries);
    void clearEntries();
    ThumbnailLoader* loader() const { return loader_; }
    // Pictures whose thumbnail is ready to be shown.
    int thumbnailsShown() const;

    int count() const;
    QString nameAt(int row) const;
    QVariant linkAt(int row) const;
    // The row of the picture the page knows by link; -1 when the gallery does not hold it.
    int rowOfLink(const QVariant& link) const;
    int currentRow() const;
    void setCurrentRow(int row);
    QVariant currentLink() const;
    // Makes the picture of link current and brings it into sight, or leaves no picture current
    // when the gallery does not hold it; currentLinkChanged is not sent (the page knows).
    void showLink(const QVariant& link);

signals:
    // The current picture changed (by the keyboard or the mouse): its link.
    void currentLinkChanged(const QVariant& link);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    friend class GalleryTileDelegate;
    void onThumbnailReady(quint64 key, const QImage& image);

    ThumbnailLoader* loader_ = nullptr;
    GalleryModel* model_ = nullptr;
    // The waiting tiles drawn by the last paint: their pictures are decoded next.
    std::vector<quint64> inSight_;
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
