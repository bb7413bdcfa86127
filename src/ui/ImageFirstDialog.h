#pragma once
// "Make an image first": a failing disk (or a volume of it) copied once into an image file, good
// areas first, bad areas skipped and tried again at the end, with a map of what could not be
// read beside the image (GNU ddrescue's mapfile). Recovery then reads the image, never the
// dying disk again. Stopped and started again with the same image, the copy goes on where the
// map says it stopped.

#include <QDialog>
#include <QString>
#include <memory>

#include "device/ImageRescue.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace corvello::ui {

class PageWorker;
class QtScanHost;

class ImageFirstDialog : public QDialog {
    Q_OBJECT
public:
    // sourcePath: the drive, volume or image file to copy; sourceLabel: how the user knows it.
    ImageFirstDialog(QWidget* parent, const QString& sourcePath, const QString& sourceLabel);
    ~ImageFirstDialog() override;

    QLineEdit* imageEdit() const { return imageEdit_; }
    QSpinBox* retries() const { return retries_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* closeButton() const { return close_; }
    QLabel* statusLine() const { return status_; }
    bool running() const;

    // The image to recover from once the copy ended or was stopped with bytes in it (its map
    // beside it), else empty.
    QString readyImage() const { return readyImage_; }

public slots:
    void onStart();
    void onStop();
    void onBrowse();

protected:
    void reject() override;

private:
    void onFinished();
    void setRunning(bool running);

    QString sourcePath_;
    QLineEdit* imageEdit_ = nullptr;
    QSpinBox* retries_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QtScanHost* host_ = nullptr;
    PageWorker* worker_ = nullptr;
    // Written by the worker, read on this thread once it has ended.
    ImageRescueResult result_;
    QString openFailure_;
    QString imagePath_;
    QString readyImage_;
};

}  // namespace corvello::ui
