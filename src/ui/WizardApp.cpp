/*
 * Runs the wizard process: it holds the selection the pages share, a single-instance lock file,
 * the first page, and the route to restarting with administrator rights through pkexec. startUp
 * takes the lock, builds the drive-tree page, opens the given images and selects a device; run
 * then enters the Qt event loop. restartAsAdministrator releases the lock, hides the visible page
 * and starts an elevated copy with the same selection and images. elevatedCopyFinished then either
 * ends this process or takes the lock again and shows the page once more.
 */
#include "ui/WizardApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <unistd.h>

#include "device/FileReadSeek.h"
#include "platform/ProgramPath.h"
#include "ui/MessageBoxes.h"
#include "ui/DriveTreePage.h"
#include "ui/RawRecoveryDialog.h"

namespace corvello::ui {

namespace {
// The first WizardApp constructed; only that object's destructor clears it.
WizardApp* g_instance = nullptr;
}

WizardApp::WizardApp(QString lockDirectory) : lockDirectory_(std::move(lockDirectory)) {
    // A second WizardApp does not replace the first as instance().
    if (g_instance == nullptr) g_instance = this;
    selection.rootLabel = u"ROOT";
    selection.isVolume = false;
    selection.totalSectors = 0;
    // The factory ignores its int argument and always builds a RawRecoveryDialog.
    rawRecoveryPage = [](WizardPage* parent, int) -> WizardPage* { return new RawRecoveryDialog(parent); };
    // Already running as root (effective uid 0) means there is nothing to elevate to.
    elevationPossible = ::geteuid() != 0;
}

WizardApp::~WizardApp() {
    // The pages go first: they wait for their workers, which read through the current reader.
    firstPage_.reset();
    selection.currentReader.reset();
    if (g_instance == this) g_instance = nullptr;
}

WizardApp* WizardApp::instance() { return g_instance; }

DriveTreePage* WizardApp::firstPage() const { return firstPage_.get(); }
WizardPage* WizardApp::visiblePage() const { return visiblePage_.data(); }
void WizardApp::setVisiblePage(WizardPage* page) { visiblePage_ = page; }

QString WizardApp::lockFilePath() const {
    QString dir = lockDirectory_;
    // Fallback order: the directory given to the constructor, then the runtime location, then the
    // temporary folder.
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    // The backslash of the Windows name cannot stand in a file name.
    QString name = QString::fromLatin1(kInstanceLockName);
    name.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return QDir(dir).filePath(name + QStringLiteral(".lock"));
}

bool WizardApp::startUp(const QStringList& images, const QString& select) {
    // tryLock(0) gives up at once instead of waiting for the holder.
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    // Only a lock whose process has gone counts as stale.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        // Only LockFailedError means another live process holds the lock; any other error lets the
        // program run without it.
        const bool held = lock_->error() == QLockFile::LockFailedError;
        lock_.reset();
        if (held) {
            showNotice(nullptr, QStringLiteral("Another instance of application is already running"));
            return false;
        }
        // The runtime folder cannot be written: run without the guard rather than not at all.
    }
    selection.driveFormatted = false;
    selection.searchPattern.clear();
    firstPage_ = std::make_unique<DriveTreePage>();
    firstPage_->initPage();
    // Images are opened in the order given on the command line.
    for (const QString& image : images) firstPage_->addImageFile(image);
    if (!select.isEmpty()) {
        QTreeWidget* tree = firstPage_->tree();
        // Each matching child becomes current in turn, so when several match, the last match found
        // under the drives root wins.
        for (QTreeWidgetItem* root : {firstPage_->volumesRoot(), firstPage_->drivesRoot()})
            for (int i = 0; i < root->childCount(); ++i)
                if (root->child(i)->data(0, DriveTreePage::DevicePathRole).toString() == select)
                    tree->setCurrentItem(root->child(i));
    }
    firstPage_->show();
    setVisiblePage(firstPage_.get());
    return true;
}

int WizardApp::run(const QStringList& images, const QString& select) {
    // Returns 0 without entering the event loop when another instance holds the lock.
    if (!startUp(images, select)) return 0;
    return QApplication::exec();
}

void WizardApp::endProcess(int code) {
    // When endHook is set it receives the code, and the event loop is not asked to exit.
    if (endHook) {
        endHook(code);
        return;
    }
    QCoreApplication::exit(code);
}

QStringList WizardApp::restartArguments() const {
    QStringList arguments;
    // Example: selected device /dev/sdb and opened image a.img give "--select /dev/sdb -- a.img".
    if (!firstPage_) return arguments;
    // "--" ends the options: an image named like an option stays an image.
    const QString selected = firstPage_->selectedDevicePath();
    if (!selected.isEmpty()) arguments << QStringLiteral("--select") << selected;
    arguments << QStringLiteral("--");
    arguments << firstPage_->openedImages;
    return arguments;
}

void WizardApp::restartAsAdministrator() {
    const QString program = QStringLiteral("pkexec");
    // pkexec runs the program the polkit action names, by its absolute path.
    const QStringList arguments = QStringList{QCoreApplication::applicationFilePath()} + restartArguments();
    WizardPage* page = visiblePage();
    // The hook takes the place of starting pkexec: the lock is kept, and the page hides only when
    // the hook reports success.
    if (launchHook) {
        if (launchHook(program, arguments) && page != nullptr) page->hide();
        return;
    }
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        showNotice(page, QStringLiteral("Corvello cannot ask for administrator rights here: pkexec is not installed. "
                                        "Install the pkexec package, or start Corvello with sudo."));
        return;
    }
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // A crashed copy reports -1, which elevatedCopyFinished treats as an error exit.
    QObject::connect(process, &QProcess::finished, process, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        elevatedCopyFinished(status == QProcess::NormalExit ? code : -1);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [this, process](QProcess::ProcessError error) {
        // Other errors are left to the finished handler, so the process is deleted and reported
        // only once.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        elevatedCopyFinished(kElevationRefused);
    });
    // The new copy takes the single-instance lock; this one only waits for it.
    lock_.reset();
    if (page != nullptr) page->hide();
    process->start(program, arguments);
}

void WizardApp::elevatedCopyFinished(int exitCode) {
    // The elevated copy ran and was closed: this one ends with it.
    if (exitCode == 0) {
        endProcess(0);
        return;
    }
    // Not restarted, or the elevated copy failed (no display for root, a crash): this copy goes
    // on where the user was.
    lock_ = std::make_unique<QLockFile>(lockFilePath());
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) lock_.reset();
    WizardPage* page = visiblePage();
    if (page != nullptr) page->show();
    // Cancelled or refused authentication gets its own message; any other nonzero code is shown
    // with its number.
    if (exitCode == kElevationDismissed || exitCode == kElevationRefused)
        showNotice(page, QStringLiteral("Corvello was not restarted with administrator rights: the authentication "
                                        "was cancelled or refused. Disk images can still be opened."));
    else
        showNotice(page, QStringLiteral("Corvello with administrator rights ended with an error (exit status %1). "
                                        "Disk images can still be opened; drives can be read with sudo corvello-cli.")
                             .arg(exitCode));
}

QString WizardApp::helpFilePath() {
    const std::string path =
        platform::dataFilePathFrom(QCoreApplication::applicationDirPath().toStdString(), "user-guide.md");
    // An empty path makes showHelp open kHelpUrl in the browser instead.
    return path.empty() ? QString() : QDir::cleanPath(QString::fromStdString(path));
}

void WizardApp::showHelp(QWidget* parent) {
    const QString path = helpFilePath();
    if (path.isEmpty()) {
        QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHelpUrl)));
        return;
    }
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("helpWindow"));
    // The dialog deletes itself when closed, so each call opens a separate window.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Corvello Help"));
    dialog->resize(760, 600);
    auto* layout = new QVBoxLayout(dialog);
    auto* browser = new QTextBrowser(dialog);
    browser->setOpenExternalLinks(true);
    // The guide's pictures lie beside it (docs/screenshots/).
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    QFile file(path);
    // If the guide cannot be opened, the window shows an empty browser.
    if (file.open(QIODevice::ReadOnly)) browser->setMarkdown(QString::fromUtf8(file.readAll()));
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

FileReadSeek* WizardApp::newReader() {
    // Replaces any earlier reader, so pointers returned by earlier calls no longer point to a live
    // reader.
    selection.currentReader = std::make_unique<FileReadSeek>(&selection, nullptr);
    return selection.currentReader.get();
}

}  // namespace corvello::ui
