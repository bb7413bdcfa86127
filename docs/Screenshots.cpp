// corvello-screenshots: walks the wizard through the bundled sample disk offscreen and renders
// each page to a PNG, as the wizard's tests render theirs (scripts/screenshots runs it).
//   corvello-screenshots SAMPLE_DISK_IMAGE OUTPUT_FOLDER
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>

#include "ui/WizardApp.h"
#include "ui/CheckList.h"
#include "ui/CheckTree.h"
#include "ui/PartitionScanModePage.h"
#include "ui/MessageBoxes.h"
#include "ui/PreviewPane.h"
#include "ui/RecoveryModePage.h"
#include "ui/DriveTreePage.h"
#include "ui/GalleryView.h"
#include "ui/ImageFirstDialog.h"
#include "ui/VolumeListPage.h"
#include "ui/RawRecoveryDialog.h"
#include "ui/ScanPage.h"
#include "ui/WizardSteps.h"

using namespace corvello::ui;

namespace {

// Set by main before any page is rendered; render writes NAME.png into it.
QString outDir;
// Counts pages that were missing or could not be written; main exits with 1 when it is not zero.
int failures = 0;

// A null page still counts as a failure under the given name, so a wizard step that did not show
// lets the run go on but makes it end with status 1.
void render(QWidget* page, const char* name) {
    if (page == nullptr) {
        std::fprintf(stderr, "corvello-screenshots: no page for %s\n", name);
        ++failures;
        return;
    }
    // Pending events, such as the layout and painting queued by the click that showed the page,
    // are handled before the widget is grabbed.
    QCoreApplication::processEvents();
    const QString path = QDir(outDir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    // grab paints the widget into a pixmap, and save picks the format from the ".png" suffix.
    if (!page->grab().save(path)) {
        std::fprintf(stderr, "corvello-screenshots: cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    // Each written picture's path goes to standard output, one per line.
    std::printf("%s\n", qPrintable(path));
}

// Runs the event loop until done() holds (at most two minutes).
bool waitUntil(const std::function<bool()>& done) {
    // Handles events for up to 20 ms and then sleeps 10 ms in turn, so that the signals of worker
    // threads are delivered while done() is polled. The last processEvents and the recheck give
    // one more chance after the two minutes run out.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    return done();
}

template <class Page>
Page* visible(WizardApp& app) {
    // Yields nullptr when the visible page is of another type, and callers hand that to render so
    // that it counts as a failure.
    return qobject_cast<Page*>(app.visiblePage());
}

// A machine with no drives of its own: the pictures show the sample only.
struct EmptyMachine {
    // Its paths lie inside an empty temporary folder; main keeps one instance alive across both
    // runs.
    QTemporaryDir dir;
    corvello::SystemRoots roots() const {
        corvello::SystemRoots r;
        r.sysBlock = (dir.path() + "/sys/block").toStdString();
        r.devices = (dir.path() + "/dev").toStdString();
        r.mountInfo = (dir.path() + "/mountinfo").toStdString();
        return r;
    }
};

// The sample disk under the physical drives, its partition table, the volume list.
VolumeListPage* toVolumeList(WizardApp& app) {
    // Next on the drive page leads to the partition scan mode page, which is rendered as picture
    // 2.
    app.firstPage()->nextButton()->click();
    auto* modes = visible<PartitionScanModePage>(app);
    render(modes, "2-partition-scan-mode");
    if (modes == nullptr) return nullptr;
    modes->nextButton()->click();
    auto* list = visible<VolumeListPage>(app);
    // The first row is selected so that the following Next acts on the sample's first volume.
    if (list != nullptr) list->list()->selectRow(0);
    return list;
}

void standardScan(const QString& sample, const EmptyMachine& machine, const QString& lockDir) {
    WizardApp app(lockDir);
    app.systemRoots = machine.roots();
    app.endHook = [](int) {};
    installWizardSteps(app);
    // If start-up fails, nothing is rendered and no failure is counted.
    if (!app.startUp({sample})) return;
    render(app.firstPage(), "1-drives");
    {
        // "Make an image first..." for the disk chosen on the first page, before it starts.
        DriveTreePage* first = app.firstPage();
        QTreeWidgetItem* item = first->selectedItem();
        // The dialog is built here on its own rather than through the wizard; the backup path is
        // only typed into its field. An unselected item gives an empty name. The dialog is
        // destroyed at the end of the block.
        ImageFirstDialog dialog(first, first->selectedDevicePath(), item != nullptr ? item->text(0) : QString());
        dialog.imageEdit()->setText(QStringLiteral("/media/backup/sample-disk.img"));
        dialog.show();
        render(&dialog, "10-make-an-image-first");
    }
    VolumeListPage* list = toVolumeList(app);
    render(list, "3-volume-list");
    if (list == nullptr) return;
    list->nextButton()->click();
    auto* mode = visible<RecoveryModePage>(app);
    render(mode, "4-recovery-mode");
    if (mode == nullptr) return;
    mode->nextButton()->click();
    auto* scan = visible<ScanPage>(app);
    // If the scan worker does not finish within two minutes, picture 5 counts as a failure and the
    // rest of this run is skipped.
    if (scan == nullptr || !waitUntil([scan] { return !scan->workerRunning(); })) {
        render(nullptr, "5-scan-results");
        return;
    }
    // The folders open, the first one's files listed, its deleted file selected and previewed.
    CheckTree* tree = scan->tree();
    if (tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* root = tree->topLevelItem(0);
        tree->expandItem(root);
        if (root->childCount() > 0) {
            tree->expandItem(root->child(0));
            // Listing the first subfolder's files; the loop then makes each row whose state is not
            // "live" current in turn, so the last such row ends up selected and previewed.
            scan->onLabelClicked(root->child(0));
            CheckList* files = scan->fileList();
            for (int r = 0; r < files->itemCount(); ++r)
                if (files->itemText(r, ScanPage::kStateColumn) != QLatin1String("live")) files->setCurrentItem(files->topLevelItem(r));
            waitUntil([scan] { return scan->preview()->kind() != PreviewPane::Kind::Loading; });
        }
    }
    render(scan, "5-scan-results");
    // The pictures of a folder as a gallery, one of them previewed.
    if (tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* root = tree->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            // Opens "Photos" and then its "Holiday" subfolder, if they exist; the last folder
            // clicked is the one the gallery shows.
            if (root->child(i)->text(0) != QLatin1String("Photos")) continue;
            QTreeWidgetItem* photos = root->child(i);
            scan->onLabelClicked(photos);
            for (int j = 0; j < photos->childCount(); ++j)
                if (photos->child(j)->text(0) == QLatin1String("Holiday")) scan->onLabelClicked(photos->child(j));
        }
        scan->viewSwitch()->showGallery(true);
        GalleryView* gallery = scan->gallery();
        // With no pictures in the chosen folder, count() stays 0 and this waits the full two
        // minutes.
        waitUntil([gallery] { return gallery->count() > 0 && gallery->thumbnailsShown() == gallery->count(); });
        gallery->setCurrentRow(0);
        waitUntil([scan] { return scan->preview()->kind() != PreviewPane::Kind::Loading; });
        render(scan, "9-gallery");
        // The list view comes back, so that the search results are rendered as a list.
        scan->viewSwitch()->showGallery(false);
    }
    scan->searchEdit()->setText(QStringLiteral("jpg"));
    scan->searchButton()->click();
    waitUntil([scan] { return !scan->workerRunning(); });
    render(scan, "6-search-results");

    // Everything saved: the closing message with its account.
    QTemporaryDir out;
    // The static folder chooser returns a folder inside this temporary directory, which is created
    // beforehand so that the chosen folder exists.
    ScanPage::folderChooser = [&out](QWidget*) { return out.path() + "/recovered"; };
    QDir().mkpath(out.path() + "/recovered");
    // The report's message box is grabbed as picture 8 and deleted by the unique_ptr right after.
    setReportHandler([scan](const Report& report) {
        QPushButton* action = nullptr;
        const std::unique_ptr<QMessageBox> box(makeReportBox(scan, report, &action));
        box->show();
        render(box.get(), "8-save-summary");
        return false;
    });
    // Checking the first root item selects everything below it for saving.
    if (tree->topLevelItemCount() > 0) tree->setCheck(tree->topLevelItem(0), true);
    scan->saveButton()->click();
    waitUntil([scan] { return !scan->workerRunning(); });
    QCoreApplication::processEvents();
    // Both static hooks are cleared because their lambdas refer to out and scan, which are
    // destroyed when this function returns.
    setReportHandler({});
    ScanPage::folderChooser = {};
}

void rawRecovery(const QString& sample, const EmptyMachine& machine, const QString& lockDir) {
    WizardApp app(lockDir);
    app.systemRoots = machine.roots();
    app.endHook = [](int) {};
    installWizardSteps(app);
    if (!app.startUp({sample})) return;
    VolumeListPage* list = toVolumeList(app);
    if (list == nullptr) return;
    // Custom treatment as RAW is chosen, so Next is expected to show the RawRecoveryDialog rather
    // than the recovery mode page.
    list->customCheck()->click();
    list->treatAs()->setCurrentText(QStringLiteral("RAW"));
    list->nextButton()->click();
    auto* raw = visible<RawRecoveryDialog>(app);
    if (raw == nullptr) {
        render(nullptr, "7-raw-recovery");
        return;
    }
    bool ended = false;
    // Connected before the parse starts, so the end signal cannot be missed; ended is a local that
    // the lambda captures by reference.
    QObject::connect(raw, &RawRecoveryDialog::runEnded, raw, [&ended] { ended = true; });
    raw->parseButton()->click();
    // The result is not checked: after two minutes the run goes on and renders whatever the dialog
    // shows.
    waitUntil([&ended] { return ended; });
    // The pictures found, as a gallery, the first one previewed.
    if (QTreeWidgetItem* root = raw->rootItem()) {
        root->setExpanded(true);
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0).startsWith(QLatin1String("Pictures"))) raw->tree()->setCurrentItem(root->child(i));
        raw->viewSwitch()->showGallery(true);
        GalleryView* gallery = raw->gallery();
        waitUntil([gallery] { return gallery->count() > 0 && gallery->thumbnailsShown() == gallery->count(); });
        gallery->setCurrentRow(0);
        waitUntil([raw] { return raw->preview()->kind() != PreviewPane::Kind::Loading; });
    }
    render(raw, "7-raw-recovery");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: corvello-screenshots SAMPLE_DISK_IMAGE OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    // This must come before QApplication is constructed, because the platform is chosen then; a
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvello"));
    // The pages open at their default sizes, whatever sizes this machine's user left them at.
    QTemporaryDir settings;
    // Both settings formats are redirected to an empty temporary folder before any page reads its
    // saved sizes; the folder is removed when main ends.
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(f, QSettings::UserScope, settings.path());
    // Made absolute so that the wizard gets a full path whatever the working folder is.
    const QString sample = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    outDir = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(outDir);
    // Questions are answered Yes, notices are printed.
    setMessageHandler([](MessageKind kind, const QString& text) {
        if (kind == MessageKind::Notice) std::fprintf(stderr, "notice: %s\n", qPrintable(text));
        return true;
    });
    EmptyMachine machine;
    QTemporaryDir lockDir;
    // Each run builds and destroys its own WizardApp inside its function, so they never exist
    // together; they share one lock folder and one empty machine.
    standardScan(sample, machine, lockDir.path());
    rawRecovery(sample, machine, lockDir.path());
    return failures == 0 ? 0 : 1;
}
