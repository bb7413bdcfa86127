/*
 * Runs a one-time copy of a source disk into an image file on a worker thread and reports how it
 * ended. The constructor builds the form and wires the buttons. onStart checks the image path,
 * clears the last run's results and hands the copy to the PageWorker. The worker's finished signal
 * brings control back to onFinished on the dialog's thread. The worker writes result_ and
 * openFailure_, and onFinished reads them only after the worker has ended. setRunning keeps the
 * controls in step with the worker, and reject refuses to close the dialog while the copy runs.
 */
#include "ui/ImageFirstDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "device/FileReadSeek.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"
#include "ui/PageWorker.h"
#include "ui/QtScanHost.h"

namespace corvello::ui {

ImageFirstDialog::ImageFirstDialog(QWidget* parent, const QString& sourcePath, const QString& sourceLabel)
    : QDialog(parent), sourcePath_(sourcePath) {
    setWindowTitle(QStringLiteral("Make an image first"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Each pass over a failing disk can make it worse. Corvello copies what it can read into an "
                       "image file once: the readable areas first, the unreadable ones skipped and tried again at "
                       "the end. A map beside the image records what could not be read, so those bytes are never "
                       "taken for zeros. Recovery then works on the image. Stopped, the copy goes on later where it "
                       "stopped."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    auto* source = new MiddleElidedLabel(this);
    // When the label is the path itself, the path is shown once; otherwise it is shown as the
    // label with the path in brackets, as in "Backup (path)".
    source->setText(sourceLabel == sourcePath ? sourcePath : QStringLiteral("%1 (%2)").arg(sourceLabel, sourcePath));
    form->addRow(QStringLiteral("Copy of:"), source);
    auto* imageRow = new QHBoxLayout;
    imageEdit_ = new QLineEdit(this);
    imageEdit_->setPlaceholderText(QStringLiteral("a new file on another disk"));
    browse_ = pageButton(QStringLiteral("&Browse..."), this, 90);
    imageRow->addWidget(imageEdit_, 1);
    imageRow->addWidget(browse_);
    auto* imageLabel = new QLabel(QStringLiteral("&Image file:"), this);
    // The buddy lets the label's mnemonic letter move focus to the edit.
    imageLabel->setBuddy(imageEdit_);
    form->addRow(imageLabel, imageRow);
    retries_ = new QSpinBox(this);
    // From 0 (no retry pass after the first copy) up to 1000, with one pass by default.
    retries_->setRange(0, 1000);
    retries_->setValue(1);
    retries_->setMaximumWidth(100);
    retries_->setToolTip(QStringLiteral("How many more times each unreadable sector is tried at the end."));
    auto* retriesLabel = new QLabel(QStringLiteral("&Retry passes:"), this);
    retriesLabel->setBuddy(retries_);
    form->addRow(retriesLabel, retries_);
    layout->addLayout(form);

    progress_ = pageProgressBar(this);
    layout->addWidget(progress_);
    status_ = pageStatusLine(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    start_ = pageButton(QStringLiteral("&Start"), this, 90);
    stop_ = pageButton(QStringLiteral("S&top"), this, 90);
    close_ = pageButton(QStringLiteral("&Close"), this, 90);
    start_->setToolTip(QStringLiteral("Copy the disk into the image, or go on with an image stopped before."));
    stop_->setToolTip(QStringLiteral("Stop the copy; the image and its map stay as they are, to go on later."));
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    resize(620, 320);

    // The host carries the copy's progress and status text from the worker to the dialog; the
    // worker runs the job and reports finished, which onFinished handles.
    host_ = new QtScanHost(this);
    worker_ = new PageWorker(host_, this);
    // forwardProgress scales the values so that byte counts beyond the int range still fit the
    // bar.
    forwardProgress(host_, progress_);
    connect(host_, &QtScanHost::statusText, status_, &QLabel::setText);
    connect(worker_, &PageWorker::finished, this, &ImageFirstDialog::onFinished);
    connect(start_, &QPushButton::clicked, this, &ImageFirstDialog::onStart);
    connect(stop_, &QPushButton::clicked, this, &ImageFirstDialog::onStop);
    connect(close_, &QPushButton::clicked, this, &ImageFirstDialog::reject);
    connect(browse_, &QPushButton::clicked, this, &ImageFirstDialog::onBrowse);
    // Enter in the image field starts the copy, as the Start button does.
    connect(imageEdit_, &QLineEdit::returnPressed, this, &ImageFirstDialog::onStart);
    // Idle state at first: Start, Close and the inputs are enabled, Stop is disabled and the
    // progress bar is hidden.
    setRunning(false);
    imageEdit_->setFocus();
}

ImageFirstDialog::~ImageFirstDialog() {
    // The worker writes into this dialog's members: it ends before they go.
    if (worker_ != nullptr) worker_->stopAndWait();
}

// The worker's state; onStart, onStop and reject consult it.
bool ImageFirstDialog::running() const { return worker_->running(); }

// Close and the inputs are disabled while the copy runs, so neither the settings nor the dialog
// can change under the worker; the progress bar shows only then.
void ImageFirstDialog::setRunning(bool running) {
    start_->setEnabled(!running);
    stop_->setEnabled(running);
    close_->setEnabled(!running);
    imageEdit_->setEnabled(!running);
    browse_->setEnabled(!running);
    retries_->setEnabled(!running);
    progress_->setVisible(running);
}

void ImageFirstDialog::onBrowse() {
    // Overwrite confirmation is off because starting again with an existing image goes on with
    // that copy, so picking one is not an overwrite to warn about.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Image file"), imageEdit_->text(),
                                                      QStringLiteral("Disk images (*.img);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // A cancelled file dialog returns an empty path, which leaves the field as it was.
    if (!path.isEmpty()) imageEdit_->setText(path);
}

void ImageFirstDialog::onStart() {
    // A second start while a copy runs is ignored.
    if (running()) return;
    const QString path = imageEdit_->text().trimmed();
    if (path.isEmpty()) {
        showNotice(this, QStringLiteral("Give the image file to copy the disk into: a new file on another disk."));
        return;
    }
    // The path is made absolute, so a relative name resolves against the current folder and the
    // same path is compared, checked and shown.
    const QString image = QFileInfo(path).absoluteFilePath();
    const std::string source = sourcePath_.toStdString();
    // Refuses an image that is the source itself, which would have the copy write over what it
    // reads.
    if (platform::sameFile(source, image.toStdString())) {
        showNotice(this, QStringLiteral("The image file %1 is the disk itself: choose a new file.").arg(image));
        return;
    }
    ImageRescueRequest request;
    request.imagePath = image.toStdString();
    request.settings.retryPasses = retries_->value();
    request.commandLine = "Corvello wizard, image of " + source;
    // The map file's path is derived from the request, so both files the copy writes can be
    // checked below.
    const std::string mapPath = rescueMapPath(request);
    for (const std::string& written : {request.imagePath, mapPath}) {
        // folderOnSourceDevice gives a device name when the folder lies on the source and an empty
        // string otherwise; either file landing there stops the start with a notice.
        const std::string device = platform::folderOnSourceDevice(source, QFileInfo(QString::fromStdString(written)).absolutePath().toStdString());
        if (!device.empty()) {
            showNotice(this, QStringLiteral("%1 lies on %2, the disk being copied: writing there can overwrite the very "
                                            "data being recovered. Choose a file on another disk.")
                                 .arg(QString::fromStdString(written), QString::fromStdString(device)));
            return;
        }
    }
    // The last run's results are cleared before the worker starts, so onFinished reads only what
    // this run writes; readyImage_ stays empty unless this run rescues bytes.
    imagePath_ = image;
    readyImage_.clear();
    openFailure_.clear();
    result_ = ImageRescueResult{};
    setRunning(true);
    status_->setText(QStringLiteral("Copying %1 into %2...").arg(sourcePath_, image));
    // The lambda copies source and request and uses this only for the members it writes; the
    // destructor waits for the worker, so the dialog outlives it.
    worker_->start([this, source, request] {
        FileReadSeek reader;
        // The source is opened on the worker thread. On failure the error goes into openFailure_
        // with result_ still default, and onFinished reports it first.
        if (!reader.open(source)) {
            openFailure_ = QString::fromStdString(platform::errorText(reader.lastError()));
            return;
        }
        // Every read goes to the medium as the rescue asks it, without read-ahead.
        result_ = rescueToImage(reader.rescueSource(), request, host_);
    });
}

void ImageFirstDialog::onStop() {
    if (!running()) return;
    // This only asks the worker to stop; the controls stay disabled until finished arrives and
    // onFinished runs.
    worker_->requestStop();
    status_->setText(QStringLiteral("Stopping: the image and its map are being saved..."));
}

void ImageFirstDialog::onFinished() {
    // The checks run in order: the source not opening, a refusal, a failed target, and only then
    // the outcome. Each earlier case also shows its text as a notice and ends here.
    setRunning(false);
    if (!openFailure_.isEmpty()) {
        status_->setText(QStringLiteral("%1 cannot be opened: %2.").arg(sourcePath_, openFailure_));
        showNotice(this, status_->text());
        return;
    }
    if (!result_.refusal.empty()) {
        status_->setText(QString::fromStdString(result_.refusal));
        showNotice(this, status_->text());
        return;
    }
    const RescueOutcome& o = result_.outcome;
    const QString map = QString::fromStdString(result_.mapPath);
    const QString account = QString::fromStdString(rescueStatusText(o.status));
    if (o.end == RescueEnd::TargetFailed) {
        status_->setText(QStringLiteral("The copy stopped: %1. %2 tells what was copied.")
                             .arg(QString::fromStdString(o.failure), map));
        showNotice(this, status_->text());
        return;
    }
    // The image is offered for recovery once it holds any rescued byte, whether the copy finished
    // or was stopped; a target failure, handled above, never offers it.
    if (o.status.rescued > 0) readyImage_ = imagePath_;
    // Clamped so that a rescued count beyond size cannot wrap around: size 1000 with 900 rescued
    // gives 100 unread, while 1200 rescued gives 0.
    const std::uint64_t unread = o.status.size - std::min(o.status.size, o.status.rescued);
    QString text;
    // A stop is reported as such even when bytes are still unread; the unread count only shapes
    // the text of a finished copy.
    if (o.end == RescueEnd::Stopped)
        text = QStringLiteral("Stopped: %1. Start again with the same image file to go on where the copy stopped.")
                   .arg(account);
    else if (unread > 0)
        text = QStringLiteral("The copy is done, but %1 byte(s) could not be read (%2); %3 marks them, so they count "
                              "as unread, never as zeros. Start again to try them once more, or close to recover "
                              "from the image.")
                   .arg(unread)
                   .arg(account, map);
    else
        text = QStringLiteral("The copy is done: every byte was read (%1). Close to recover from the image.").arg(account);
    status_->setText(text);
}

// QDialog routes Escape here as well as the Close button, so while the copy runs neither one
// closes the dialog.
void ImageFirstDialog::reject() {
    if (running()) return;  // Stop first: the copy must leave the image and its map consistent
    QDialog::reject();
}

}  // namespace corvello::ui
