// The raw-recovery page and the signature editor, driven as a user would: reached from the
// volume list with "RAW", carving the committed carving fixture, saving checked files, and
// writing a definition of one's own. What the page finds and writes is checked against
// corvello-cli carve on the same bytes.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "UiTestSupport.h"
#include "cli/Cli.h"
#include "common/DisplayFormat.h"
#include "common/VolumeRecord.h"
#include "device/FileReadSeek.h"
#include "raw/CarvingEngine.h"
#include "raw/SignatureDefinition.h"
#include "ui/WizardApp.h"
#include "ui/CheckTree.h"
#include "ui/PartitionScanModePage.h"
#include "ui/DriveTreePage.h"
#include "ui/VolumeListPage.h"
#include "ui/PreviewPane.h"
#include "ui/QtScanHost.h"
#include "ui/QtText.h"
#include "ui/RawRecoveryDialog.h"
#include "ui/RawSettingDlg.h"
#include "ui/ScanPage.h"
#include "ui/SectorSpinBox.h"

using namespace corvello;
using namespace corvello::ui;
using corvello::uitest::fixture;
using corvello::uitest::renderToPng;

namespace {

using FileSets = std::map<QString, std::set<QString>>;  // category -> names

// Tests that drive the raw-recovery page and the signature editor, and check what the page carves
// against cli::runCli "carve" on the same image and settings file. Helpers read the carving
// fixture's manifest to learn where each placed file lies and how big it is, build a small MBR
// disk around two of those files, and flatten the page's tree or an output folder into sets of
// names that can be compared directly. RawPage shows the page on a hand-built one-volume
// VolumeListPage; Wizard reaches the volume list through the real drive-tree and scan-mode pages.
// Their parse and save click the page's buttons and block until runEnded. Each test then compares
// the tree, the saved bytes, the status text or the logged notices with what the command line
// produced.
void clickBox(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

// Returns the whole file. If it cannot be opened the result is empty, so a missing fixture shows
// up as an empty array, not as an error.
QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A placed file of the carving fixture's manifest: where it lies and its size.
struct Placed {
    // Byte offset of the file inside carve.img, used directly as the start of carve.mid().
    qint64 offset = 0;
    // Byte length, taken from the manifest's "f" line with the same name; 0 if no such line
    // exists.
    qint64 size = 0;
    QString name;  // the original's name
};

// Reads the manifest in two passes. The first pass keys sizes by name from five-field "f" lines,
// using field 2 as the size and field 4 as the name. The second pass reads "# place\t" lines,
// where mid(8) drops exactly that eight-character prefix, and takes field 0 as the offset and
// field 4 as the name. A place line whose name has no "f" line gets size 0, because operator[]
// inserts a zero.
QList<Placed> placedFiles() {
    QList<Placed> out;
    std::map<QString, qint64> sizes;
    const QList<QByteArray> lines = readAll(fixture(QStringLiteral("carve.manifest"))).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 5 && f[0] == "f") sizes[QString::fromUtf8(f[4])] = f[2].toLongLong();
    }
    for (const QByteArray& line : lines) {
        if (!line.startsWith("# place\t")) continue;
        const QList<QByteArray> f = line.mid(8).split('\t');
        if (f.size() != 5) continue;
        Placed p;
        p.offset = f[0].toLongLong();
        p.name = QString::fromUtf8(f[4]);
        p.size = sizes[p.name];
        out << p;
    }
    return out;
}

// Re-reads the whole manifest on each call and returns the first match. An unknown name gives a
// default Placed: offset 0, size 0 and an empty name.
Placed placed(const QString& name) {
    for (const Placed& p : placedFiles())
        if (p.name == name) return p;
    return {};
}

// corvello-cli carve over the whole image with the given settings file alone; the files it
// wrote, by category folder.
FileSets cliCarve(const QString& image, const QString& settings, const QString& out) {
    // "--no-defaults" with "--settings" makes the CLI load only the given file, which mirrors the
    // page with its default set either unchecked or named in the box.
    std::ostringstream o, e;
    const int status = cli::runCli({"carve", image.toStdString(), "--no-defaults", "--settings", settings.toStdString(),
                                    "--out", out.toStdString()},
                                   o, e);
    // A failing run is only logged. Its effect shows later as missing or empty category folders in
    // the returned sets.
    if (status != 0) qWarning("corvello-cli carve: %s", e.str().c_str());
    FileSets sets;
    // Only one level of folders is read, category/file, which is the layout the comparisons
    // assume.
    for (const QFileInfo& category : QDir(out).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& name : QDir(category.filePath()).entryList(QDir::Files))
            sets[category.fileName()].insert(name);
    return sets;
}

// Every file below dir, as "CATEGORY/NAME".
std::set<QString> filesBelow(const QString& dir) {
    std::set<QString> out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(QDir(dir).relativeFilePath(it.next()));
    return out;
}

// The category label without its " (N)" count.
QString categoryName(const QString& label) {
    // Example: "Pictures (3)" gives "Pictures". "Pictures" has no " (", so it is returned
    // unchanged. " (3)" also comes back whole, because open is 0 and the test needs open > 0.
    const qsizetype open = label.lastIndexOf(QStringLiteral(" ("));
    return open > 0 && label.endsWith(QLatin1Char(')')) ? label.left(open) : label;
}

// Maps each category label (count stripped) to the text of its child items. A category with no
// files still gets an empty set, because operator[] creates it.
FileSets treeFiles(RawRecoveryDialog* page) {
    FileSets sets;
    QTreeWidgetItem* root = page->rootItem();
    // With no tree built yet, the result is an empty map, so fileCount returns 0.
    if (root == nullptr) return sets;
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* category = root->child(c);
        std::set<QString>& names = sets[categoryName(category->text(0))];
        for (int f = 0; f < category->childCount(); ++f) names.insert(category->child(f)->text(0));
    }
    return sets;
}

std::size_t fileCount(const FileSets& sets) {
    std::size_t n = 0;
    for (const auto& [category, names] : sets) n += names.size();
    return n;
}

// The wizard with the raw-recovery page open on one volume of an image, as the volume list
// leaves it: the reader open on the image, the record selected.
struct RawPage {
    // These members sit before app in the declaration and are constructed first. That way the fake
    // roots and message log exist for the whole life of the wizard.
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    std::unique_ptr<WizardApp> app;
    // Owned by the Qt parent chain under the first page, not by this struct.
    VolumeListPage* list = nullptr;
    // Stays null when showNextPage refuses, so each test checks it before use.
    RawRecoveryDialog* page = nullptr;

    RawPage(const QString& image, qint64 startSector, qint64 sectorCount) {
        // lockDir is declared before app, so its path is already valid here.
        app = std::make_unique<WizardApp>(lockDir.path());
        app->systemRoots = machine.roots;
        // The app's end hook is replaced with one that does nothing.
        app->endHook = [](int) {};
        app->startUp();
        list = new VolumeListPage(app->firstPage());
        list->devicePath = image;
        VolumeRecord record;
        record.fileSystem = u"RAW";
        record.locator = u"0";
        // sizeText is in MiB, because 2048 sectors of 512 bytes make 1 MiB. For example, 4096
        // sectors give "2" and 16 sectors give "0".
        record.sizeText = u16(QString::number(sectorCount / 2048));
        record.startSector = startSector;
        // byteLength is the volume length the page carves. Setting it to 0 is what triggers the
        // "zero size volume.." refusal.
        record.byteLength = sectorCount * 512;
        list->volumes = {record};
        // The pointer targets the vector's only element. Reassigning list->volumes afterwards
        // would leave it dangling.
        list->selectedVolume = &list->volumes.front();
        // The reader is opened on the image before the page is shown.
        app->newReader()->open(image.toStdString());
        auto* raw = new RawRecoveryDialog(list);
        // page is set only when showNextPage returns true.
        if (list->showNextPage(raw, kVolumeListPage)) page = raw;
    }

    // Parse, and wait for the run to end.
    bool parse() {
        // The spy is attached before the click, so a runEnded emitted during the click itself is
        // recorded. !ended.isEmpty() catches that case before any wait.
        QSignalSpy ended(page, &RawRecoveryDialog::runEnded);
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        // Otherwise waits up to 120 s. A false result means the run did not end in that time.
        return !ended.isEmpty() || ended.wait(120000);
    }
    bool save(const QString& folder) {
        // Replaces the folder dialog with the given path, so the save runs with no user input.
        page->chooseFolder = [folder] { return folder; };
        QSignalSpy ended(page, &RawRecoveryDialog::runEnded);
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        return !ended.isEmpty() || ended.wait(120000);
    }
};

// Rounds up to whole 512-byte sectors. A 1000-byte file gives 2 sectors and a 1024-byte file gives
// 2.
qint64 sectorsOf(const QString& path) { return (QFileInfo(path).size() + 511) / 512; }

// A disk with one MBR partition of 1 MiB and 8 sectors at sector 2048, a file in the
// partition's last, partial MiB, and another after the partition's end.
QString makePartialMibDisk(const QString& dir) {
    // The partition spans sectors 2048 to 4103, which is 1 MiB plus 8 sectors. The disk adds 2048
    // sectors after it: (2048 + 2056 + 2048) * 512 = 3,149,824 bytes.
    constexpr qint64 start = 2048, count = 2048 + 8;
    QByteArray disk((start + count + 2048) * 512, '\0');
    // Writes v little-endian, low byte first, as MBR entries store LBA fields.
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) disk[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // First partition entry at 446: type byte 0x83 at +4, start LBA at +8, sector count at +12.
    disk[446 + 4] = static_cast<char>(0x83);
    put32(446 + 8, start);
    put32(446 + 12, count);
    // The 0x55 0xAA boot signature at 510, without which the disk would not read as MBR.
    disk[510] = 0x55;
    disk[511] = static_cast<char>(0xAA);
    const QByteArray carve = readAll(fixture(QStringLiteral("carve.img")));
    const Placed pdf = placed(QStringLiteral("document.pdf"));
    const Placed jpg = placed(QStringLiteral("photo-exact.jpg"));
    // The PDF goes at sector 4096, which is 2048 sectors (1 MiB) into the partition and inside its
    // last 8-sector partial MiB. replace() with equal lengths keeps the disk size.
    disk.replace((start + 2048) * 512, pdf.size, carve.mid(pdf.offset, pdf.size));
    // The JPEG goes at sector 4112, 8 sectors past the partition's end at 4104, so carving the
    // volume must not reach it.
    disk.replace((start + count + 8) * 512, jpg.size, carve.mid(jpg.offset, jpg.size));
    const QString path = dir + "/partial-mib.img";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(disk);
    return path;
}

// The wizard on a prepared machine with image under the physical drives.
struct Wizard {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    // lockDir is declared before app, so it is constructed first and its path is valid in this
    // initializer. Swapping the two lines would pass the path of an unbuilt object.
    WizardApp app{lockDir.path()};
    VolumeListPage* list = nullptr;

    explicit Wizard(const QString& image) {
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        // If startUp fails, or any later step lands on an unexpected page, the constructor returns
        // early and list stays null.
        if (!app.startUp({image})) return;
        DriveTreePage* first = app.firstPage();
        QTreeWidgetItem* drives = first->drivesRoot();
        // Selects the last child of the drives node, which is where the image appears.
        first->tree()->setCurrentItem(drives->child(drives->childCount() - 1));
        // Next leads to the scan-mode page, whose own Next leads to the volume list.
        QTest::mouseClick(first->nextButton(), Qt::LeftButton);
        auto* modes = qobject_cast<PartitionScanModePage*>(app.visiblePage());
        if (modes == nullptr) return;
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        list = qobject_cast<VolumeListPage*>(app.visiblePage());
    }
    // The row overridden with "RAW", then Next.
    RawRecoveryDialog* toRawPage(int row) {
        // The row must be selected first, since the custom check and "treat as" apply to the
        // selected volume.
        list->list()->selectRow(row);
        // A click toggles the box. A caller that repeats this on another row has to click it back
        // in between.
        clickBox(list->customCheck());
        list->treatAs()->setCurrentText(QStringLiteral("RAW"));
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        return qobject_cast<RawRecoveryDialog*>(app.visiblePage());
    }
};

}  // namespace

class RawRecoveryTest : public QObject {
    Q_OBJECT
private slots:
    // Checks that the page carves the whole partition, including its last partial MiB, and stops
    // at the partition's end.
    void rawOverrideLeadsToThePageAndCarvesTheWholeVolume() {
        // Through the wizard: the image under the physical drives, its partition table, the
        // row overridden with "RAW".
        QTemporaryDir dir;
        Wizard w(makePartialMibDisk(dir.path()));
        VolumeListPage* list = w.list;
        QVERIFY(list != nullptr);
        QCOMPARE(list->list()->rowCount(), 1);
        list->list()->selectRow(0);
        // The custom range shows the partition's own last sector, not its last whole MiB.
        QCOMPARE(list->endSector()->text(), QString::number(2048 + 2056 - 1));
        RawRecoveryDialog* page = w.toRawPage(0);
        QVERIFY(page != nullptr);
        WizardApp& app = w.app;
        uitest::MessageLog& log = w.log;
        QVERIFY(!list->isVisible());
        QCOMPARE(page->parentPageId, int(kVolumeListPage));
        QCOMPARE(page->windowTitle(), QStringLiteral("Corvello"));
        // 2056 sectors * 512 = 1,052,672 bytes.
        QCOMPARE(page->volumeLength(), qint64(2056) * 512);

        QSignalSpy ended(page, &RawRecoveryDialog::runEnded);
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        QVERIFY(ended.wait(60000));
        // The file in the last partial MiB is found, the one after the partition is not.
        const CarvingEngine* engine = page->engine();
        QVERIFY(engine != nullptr);
        QCOMPARE(engine->carvedFiles.size(), std::size_t{1});
        // The offset is relative to the volume: sector 4096 minus the start 2048 gives 2048
        // sectors, which is 1,048,576 bytes.
        QCOMPARE(engine->carvedFiles[0].offset, qint64(1048576));
        const FileSets found = treeFiles(page);
        QCOMPARE(found.at(QStringLiteral("Documents")).size(), std::size_t{1});
        QCOMPARE(fileCount(found), std::size_t{1});
        QVERIFY(log.notices.contains(QStringLiteral("Scanning processing done.Select save button to save the data..")));

        // Back: the volume list again.
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QCOMPARE(app.visiblePage(), list);
    }

    // Each row of the sample disk is overridden to RAW and carved, and the number of carved files
    // must equal the number of files the CLI writes for that volume with the same settings file.
    void sampleDiskReachesThePage() {
        // What scripts/demo --gui opens: the sample disk.
        const QString disk = fixture(QStringLiteral("sample-disk.img"));
        Wizard w(disk);
        QVERIFY(w.list != nullptr);
        for (int row = 0; row < w.list->list()->rowCount(); ++row) {
            RawRecoveryDialog* page = w.toRawPage(row);
            QVERIFY(page != nullptr);
            const VolumeRecord* volume = w.list->selectedVolume;
            QCOMPARE(page->volumeLength(), volume->sizeBytes());
            QSignalSpy ended(page, &RawRecoveryDialog::runEnded);
            QTest::mouseClick(page->parseButton(), Qt::LeftButton);
            QVERIFY(ended.wait(60000));
            QTemporaryDir out;
            std::ostringstream o, e;
            QCOMPARE(cli::runCli({"carve", disk.toStdString(), "--volume", std::to_string(row), "--no-defaults",
                                  "--settings", page->defaultSettingsPath.toStdString(), "--out", out.path().toStdString()},
                                 o, e),
                     0);
            QCOMPARE(std::size_t(page->engine()->carvedFiles.size()), filesBelow(out.path()).size());
            QTest::mouseClick(page->backButton(), Qt::LeftButton);
            // Runs pending deleteLater calls, so the left page is destroyed before the next row
            // builds a new one.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(w.app.visiblePage(), static_cast<WizardPage*>(w.list));
            // Clicks the custom box once more, undoing the toggle from toRawPage, so the next row
            // starts as this one did.
            clickBox(w.list->customCheck());
        }
    }

    // The page fits a 1400x900 screen at scale factor 2 and gives a larger window's room to its
    // tree, list and preview, whose borders the user moves.
    void pageGrowsWithItsWindow() {
        // The volume covers all of carve.img, so sectorsOf gives its length rounded up to whole
        // sectors.
        RawPage w(fixture(QStringLiteral("carve.img")), 0, sectorsOf(fixture(QStringLiteral("carve.img"))));
        RawRecoveryDialog* page = w.page;
        QVERIFY(page != nullptr);
        QString why;
        QVERIFY2(uitest::fitsSmallScreen(page, &why), qPrintable(why));
        page->resize(700, 450);
        QCoreApplication::processEvents();
        const QSize list = page->fileList()->size();
        page->resize(1300, 850);
        QCoreApplication::processEvents();
        // The window grows by 600 by 400 pixels. The list must take over 150 of the width and over
        // 300 of the height.
        QVERIFY(page->fileList()->width() > list.width() + 150);
        QVERIFY(page->fileList()->height() > list.height() + 300);
        QVERIFY(page->findChild<QSplitter*>(QStringLiteral("results")) != nullptr);
    }

    // Checks the page's initial texts, tooltips and hidden controls, then drives its refusal
    // paths: save with nothing found, a zero-size volume, and an unreadable settings file.
    void openingShowsEveryControl() {
        RawPage w(fixture(QStringLiteral("carve.img")), 0, sectorsOf(fixture(QStringLiteral("carve.img"))));
        RawRecoveryDialog* page = w.page;
        QVERIFY(page != nullptr && page->isVisible());
        QCOMPARE(page->groupBox()->title(),
                 QStringLiteral("Click Parse button to add default file settings or create your own file to process "
                                "raw recovery."));
        QVERIFY(page->loadDefaultItems()->isChecked());
        QCOMPARE(page->settingsPathBox()->text(), page->defaultSettingsPath);
        QVERIFY(QFileInfo(page->defaultSettingsPath).fileName() == QStringLiteral("FileSetting.txt"));
        QVERIFY(QFileInfo::exists(page->defaultSettingsPath));
        QCOMPARE(page->settingHint()->text(), QStringLiteral("[Add new signatures in \n new/existing file]"));
        QCOMPARE(page->fileList()->horizontalHeaderItem(0)->text(), QStringLiteral("FILES LIST "));
        // The tooltip expected for each toolbar button, compared one by one below.
        const QList<QPair<QAbstractButton*, QString>> tips = {
            {page->settingButton(), "Setting"}, {page->saveButton(), "Save"},     {page->parseButton(), "Parse"},
            {page->backButton(), "Back"},       {page->stopButton(), "Stop"},     {page->resumeButton(), "Resume"},
            {page->pauseButton(), "Pause"},     {page->helpButton(), "Help"}};
        for (const auto& [button, tip] : tips) QCOMPARE(button->toolTip(), tip);
        // Run-only controls and the save-folder controls stay hidden until a run or a save needs
        // them.
        for (QWidget* hidden : {static_cast<QWidget*>(page->progress()), static_cast<QWidget*>(page->pauseButton()),
                                static_cast<QWidget*>(page->resumeButton()), static_cast<QWidget*>(page->stopButton()),
                                static_cast<QWidget*>(page->browseFolderButton()),
                                static_cast<QWidget*>(page->folderPathBox())})
            QVERIFY(!hidden->isVisible());

        // "..." puts the chosen file into the box.
        page->chooseSettingsFile = [] { return QStringLiteral("/somewhere/own.txt"); };
        QTest::mouseClick(page->browseSettingsButton(), Qt::LeftButton);
        QCOMPARE(page->settingsPathBox()->text(), QStringLiteral("/somewhere/own.txt"));

        // The editor opens modally.
        QString opened;
        // The settings button opens the editor modally, so the click does not return until the
        // editor closes. The zero-delay timer fires inside that modal loop, records the title and
        // rejects the editor. Without the reject the click would never return.
        QTimer::singleShot(0, [&opened] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* editor = qobject_cast<RawSettingDlg*>(modal)) {
                opened = editor->windowTitle();
                editor->reject();
            }
        });
        QTest::mouseClick(page->settingButton(), Qt::LeftButton);
        QCOMPARE(opened, QStringLiteral("Corvello"));

        // Save with nothing found.
        QTest::mouseClick(page->saveButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("Please Select item from tree to save"));

        // A volume of no size is not carved.
        w.list->volumes.front().byteLength = 0;
        w.list->volumes.front().sizeText = u"0";
        // With the box empty, the zero-size refusal is checked without a settings file in play.
        page->settingsPathBox()->clear();
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("zero size volume.."));
        QVERIFY(!page->running());
        QVERIFY(page->backButton()->isEnabled() && page->parseButton()->isEnabled());
        QCOMPARE(page->statusText()->text(), QStringLiteral("Processing done"));

        // A settings file that cannot be read ends the Parse.
        page->settingsPathBox()->setText(QStringLiteral("/nonexistent/settings.txt"));
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("can not open file"));
        QVERIFY(!page->running());
        QVERIFY(!page->progress()->isVisible());
    }

    // A carving that finds nothing says so, and what it looked for.
    void carvingThatFindsNothingSaysSo() {
        // A volume of zeros contains no signature, so the run completes and finds nothing.
        QTemporaryDir dir;
        const QString path = dir.path() + "/zeros.img";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2 * 1024 * 1024, '\0'));
        f.close();
        // 4096 sectors is exactly the 2 MiB written, 2 * 1024 * 1024 / 512.
        RawPage w(path, 0, 4096);
        QVERIFY(w.page != nullptr);
        QVERIFY(w.parse());
        QVERIFY(w.page->engine() != nullptr && w.page->engine()->carvedFiles.empty());
        // The notice quotes this count, so at least one definition must have loaded for the
        // message to be meaningful.
        QVERIFY(w.page->loadedCount > 0);
        QCOMPARE(w.page->statusText()->text(), QStringLiteral("Processing done"));
        QCOMPARE(w.log.notices.last(), QStringLiteral("No file was found: none of the %1 file signature(s) loaded occurs "
                                                      "in this volume.")
                                           .arg(w.page->loadedCount));
    }

    // Checks that the progress bar keeps the right proportion when the cluster count exceeds what
    // an int can hold.
    void progressFollowsCarvingPastTwoBillionClusters() {
        // A 4 TiB disk of 512-byte clusters: the count does not fit the bar's int.
        RawPage w(fixture(QStringLiteral("carve.img")), 0, sectorsOf(fixture(QStringLiteral("carve.img"))));
        // 2^33 = 8,589,934,592 clusters, times 512 bytes makes 4 TiB. That is far above the int
        // maximum of 2,147,483,647, so the bar must scale the range down.
        const qint64 clusters = qint64{1} << 33;
        w.page->scanHost()->setProgressRange(0, clusters);
        for (const qint64 done : {clusters / 4, clusters / 2, clusters - 1}) {
            w.page->scanHost()->setProgressPos(done);
            // Compares the fraction shown with the true fraction. At a quarter, value/maximum must
            // be within 0.001 of 0.25.
            const double shown = double(w.page->progress()->value()) / w.page->progress()->maximum();
            QVERIFY2(std::abs(shown - double(done) / double(clusters)) < 0.001, qPrintable(QString::number(shown)));
        }
    }

    void parseFindsWhatTheCommandLineFinds() {
        const QString image = fixture(QStringLiteral("carve.img"));
        RawPage w(image, 0, sectorsOf(image));
        RawRecoveryDialog* page = w.page;
        // The box still names the default set: it is loaded twice, each kind is still found once.
        QCOMPARE(page->settingsPathBox()->text(), page->defaultSettingsPath);
        QVERIFY(w.parse());
        // Each record is 171 bytes, the size of the record the editor writes. A 6840-byte default
        // file therefore holds 40 definitions.
        const auto defaults = static_cast<int>(QFileInfo(page->defaultSettingsPath).size() / 171);
        // The default set is loaded once for the checkbox and again for the box naming the same
        // file, with a cap of 128. For example, 40 definitions give 80 and 70 give 128.
        QCOMPARE(page->loadedCount, std::min(2 * defaults, 128));
        QCOMPARE(std::size_t(page->loadedCount), page->engine()->definitionCount());

        QTemporaryDir out;
        const FileSets cli = cliCarve(image, page->defaultSettingsPath, out.path());
        QVERIFY(fileCount(cli) > 0);
        const FileSets tree = treeFiles(page);
        // tree.at() throws if the page lacks a category the CLI wrote, so a missing category fails
        // the test.
        for (const auto& [category, names] : cli) QCOMPARE(tree.at(category), names);
        QCOMPARE(fileCount(tree), fileCount(cli));
        // Each category's label counts its files.
        QTreeWidgetItem* root = page->rootItem();
        QCOMPARE(root->text(0), QStringLiteral("RAW RECOVERY "));
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* category = root->child(c);
            // Only non-empty categories carry the " (N)" count. For example, three JPEGs give
            // "Pictures (3)".
            if (category->childCount() > 0)
                QCOMPARE(category->text(0),
                         QStringLiteral("%1 (%2)").arg(categoryName(category->text(0))).arg(category->childCount()));
        }
        QCOMPARE(page->statusText()->text(), QStringLiteral("Processing done"));
        QVERIFY(!page->progress()->isVisible() && !page->stopButton()->isVisible());
        QVERIFY(page->backButton()->isEnabled() && page->settingButton()->isEnabled());

        // Selecting a category lists its files.
        QTreeWidgetItem* pictures = nullptr;
        for (int c = 0; c < root->childCount(); ++c)
            if (categoryName(root->child(c)->text(0)) == QStringLiteral("Pictures")) pictures = root->child(c);
        QVERIFY(pictures != nullptr);
        page->tree()->setCurrentItem(pictures);
        QCOMPARE(page->fileList()->rowCount(), pictures->childCount());
        // The first row of the list matches the first child of the category, in the same order.
        QCOMPARE(page->fileList()->item(0, 0)->text(), pictures->child(0)->text(0));
        renderToPng(page, QStringLiteral("raw-recovery-page"));
    }

    // Checks that the list marks each file joined from pieces exactly as the command line reports
    // it.
    void listNotesTheFilesJoinedFromPieces() {
        // carve-media-pieces holds videos and a voice memo in two and three pieces: after the run
        // the list names each file the command line names as joined, with its note, and no other.
        const QString image = fixture(QStringLiteral("carve-media-pieces.img"));
        RawPage w(image, 0, sectorsOf(image));
        RawRecoveryDialog* page = w.page;
        // Clearing the box loads the default set only once.
        page->settingsPathBox()->clear();
        QVERIFY(w.parse());
        std::ostringstream o, e;
        QTemporaryDir out;
        cli::runCli({"carve", image.toStdString(), "--settings", page->defaultSettingsPath.toStdString(), "--no-defaults",
                     "--out", out.path().toStdString()},
                    o, e);
        std::set<QString> cliJoined;
        // The CLI's error stream names joined files on lines ending " pieces)", for example
        // "Video/name (2 pieces)". Trimming them makes them comparable with the strings built
        // below.
        for (const QString& line : QString::fromStdString(e.str()).split(QLatin1Char('\n')))
            if (line.endsWith(QStringLiteral(" pieces)"))) cliJoined.insert(line.trimmed());
        QVERIFY(!cliJoined.empty());

        std::set<QString> listed;
        QTreeWidgetItem* root = page->rootItem();
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* category = root->child(c);
            if (category->childCount() == 0) continue;  // an empty category leaves the list as it is
            page->tree()->setCurrentItem(category);
            QCOMPARE(page->fileList()->rowCount(), category->childCount());
            for (int row = 0; row < page->fileList()->rowCount(); ++row) {
                const QString text = page->fileList()->item(row, 0)->text();
                const QString name = category->child(row)->text(0);
                // itemData gives the index of the tree item into carvedFiles. at() throws on an
                // index out of range.
                const int pieces = page->engine()->carvedFiles.at(page->tree()->itemData(category->child(row))).pieceCount();
                const QString note = pieces > 1 ? QStringLiteral(" (%1 pieces)").arg(pieces) : QString();
                QCOMPARE(text, pieces > 1 ? name + QLatin1Char(' ') + note : name);
                // Built in the CLI's form, category/name plus the note, so the two sets compare
                // directly.
                if (pieces > 1) listed.insert(categoryName(category->text(0)) + QLatin1Char('/') + name + note);
            }
        }
        QCOMPARE(listed, cliJoined);
    }

    // Checks that saving writes exactly the checked files with the same bytes as the command line,
    // reports the save, and names second copies " (2)" on a repeated save.
    void saveWritesTheCheckedFilesAsTheCommandLineDoes() {
        const QString image = fixture(QStringLiteral("carve.img"));
        RawPage w(image, 0, sectorsOf(image));
        RawRecoveryDialog* page = w.page;
        QVERIFY(w.parse());
        QTemporaryDir cliOut;
        cliCarve(image, page->defaultSettingsPath, cliOut.path());

        // Check one whole category and every other file of the rest.
        std::set<QString> expected;
        QTreeWidgetItem* root = page->rootItem();
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* category = root->child(c);
            const QString name = categoryName(category->text(0));
            // Checking the category node checks the whole category, so each of its files is
            // expected.
            if (name == QStringLiteral("Archives")) {
                page->tree()->setCheck(category, true);
                for (int f = 0; f < category->childCount(); ++f) expected.insert(name + "/" + category->child(f)->text(0));
                continue;
            }
            // Checks files 0, 2, 4 and so on of every other category.
            for (int f = 0; f < category->childCount(); f += 2) {
                page->tree()->setCheck(category->child(f), true);
                expected.insert(name + "/" + category->child(f)->text(0));
            }
        }
        // The fixture's one cut file (the command line lists it as damaged or cut) is among them,
        // and its preview says so.
        QTreeWidgetItem* cut = nullptr;
        for (int c = 0; c < root->childCount(); ++c)
            for (int f = 0; f < root->child(c)->childCount(); ++f)
                if (categoryName(root->child(c)->text(0)) + "/" + root->child(c)->child(f)->text(0) ==
                    QStringLiteral("Video/2220032 .mp4"))
                    cut = root->child(c)->child(f);
        QVERIFY(cut != nullptr);
        page->tree()->setCheck(cut, true);
        // expected is a set, so adding the cut file again does nothing if the even-index loop
        // already picked it.
        expected.insert(QStringLiteral("Video/2220032 .mp4"));
        page->tree()->setCurrentItem(cut);
        // The preview header is filled by a worker, so the test waits for it before reading.
        page->preview()->waitForWorker();
        QVERIFY2(page->preview()->headerText().endsWith(QStringLiteral("\nDamaged or cut: only its sound part is kept.")),
                 qPrintable(page->preview()->headerText()));
        // checkedFiles must count the Archives files through their checked parent as well as the
        // individually checked ones.
        QCOMPARE(page->checkedFiles().size(), expected.size());
        root->child(0)->setExpanded(true);
        page->tree()->setCurrentItem(root->child(0));
        renderToPng(page, QStringLiteral("raw-recovery-checked"));

        QTemporaryDir out;
        QVERIFY(w.save(out.path()));
        QCOMPARE(filesBelow(out.path()), expected);
        for (const QString& file : expected)
            QVERIFY2(readAll(out.path() + "/" + file) == readAll(cliOut.path() + "/" + file), qPrintable(file));
        // The status line starts with the count twice. For example, 7 files give "7 of 7 file(s)
        // saved".
        QVERIFY(page->statusText()->text().startsWith(QStringLiteral("%1 of %1 file(s) saved").arg(expected.size())));
        // The page's own notices, then the account the results page gives after a save.
        QCOMPARE(w.log.notices.mid(w.log.notices.size() - 2),
                 (QStringList{QStringLiteral("1 file(s) are damaged or cut; each was saved up to its last sound part."),
                              QStringLiteral("The found files are saved.")}));
        QCOMPARE(w.log.reports.size(), 1);
        qulonglong bytes = 0;
        for (const QString& file : expected) bytes += static_cast<qulonglong>(QFileInfo(out.path() + "/" + file).size());
        const QString folder = QDir::cleanPath(out.path());
        QCOMPARE(w.log.reports.last().details,
                 QStringLiteral("Saved %1 file(s), %2 (%3 bytes), into %4.")
                     .arg(expected.size())
                     .arg(QString::fromStdString(formatSizeText(bytes)), QLocale(QLocale::English).toString(bytes), folder));
        QCOMPARE(w.log.reports.last().actionText, QStringLiteral("&Open folder"));

        // Again into the same folder: the first copies stay, the second ones get " (2)"; the
        // account's button opens the folder.
        QStringList opened;
        // Captures the path that the report's action opens, instead of opening a folder.
        ScanPage::folderOpener = [&opened](const QString& path) { opened << path; };
        w.log.pressReportAction = true;
        QVERIFY(w.save(out.path()));
        // The opener is reset to empty so that later tests do not call a lambda holding a dead
        // reference.
        ScanPage::folderOpener = {};
        QCOMPARE(opened, QStringList{folder});
        std::set<QString> both = expected;
        for (const QString& file : expected) {
            const QFileInfo info(file);
            // Example: "Pictures/a.jpg" becomes "Pictures/a (2).jpg". completeBaseName keeps
            // everything before the last dot, so "2220032 .mp4" becomes "2220032  (2).mp4".
            const QString second = info.path() + "/" + info.completeBaseName() + " (2)." + info.suffix();
            both.insert(second);
            QVERIFY2(readAll(out.path() + "/" + second) == readAll(cliOut.path() + "/" + file), qPrintable(second));
            QVERIFY(readAll(out.path() + "/" + file) == readAll(cliOut.path() + "/" + file));
        }
        QCOMPARE(filesBelow(out.path()), both);
    }

    // Checks that the editor refuses incomplete input and writes one record with the fields as
    // typed, and that carving with that record alone finds what the CLI finds.
    void editorWritesADefinitionThatCarves() {
        const QString image = fixture(QStringLiteral("carve.img"));
        RawPage w(image, 0, sectorsOf(image));
        QTemporaryDir dir;
        const QString settings = dir.path() + "/own-png.txt";

        RawSettingDlg editor(w.page);
        editor.show();
        QCOMPARE(editor.helpButtons().size(), 10);
        // The first help button's tooltip changes after it is clicked, from the text shown on
        // opening to the full extension help.
        QCOMPARE(editor.helpButtons()[0]->toolTip(), QString::fromLatin1(RawSettingDlg::kExtensionHelpOnOpen));
        QTest::mouseClick(editor.helpButtons()[0], Qt::LeftButton);
        QCOMPARE(editor.helpButtons()[0]->toolTip(), QString::fromLatin1(RawSettingDlg::kExtensionHelp));
        QCOMPARE(editor.helpButtons()[9]->toolTip(),
                 QStringLiteral("here enter the name of category you want to put these files under"));

        // Replaces the file dialog. Browsing creates the file, which exists empty afterwards.
        editor.chooseFile = [settings] { return settings; };
        QTest::mouseClick(editor.browseButton(), Qt::LeftButton);
        QCOMPARE(editor.pathBox()->text(), settings);
        QVERIFY(QFileInfo::exists(settings));

        // Refusals write nothing.
        QTest::mouseClick(editor.saveButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("extention length is zero.."));
        editor.extensionBox()->setText(QStringLiteral("png"));
        QTest::mouseClick(editor.saveButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("signature length is zero.."));
        // Neither refusal wrote anything, so the file is still 0 bytes.
        QCOMPARE(QFileInfo(settings).size(), qint64(0));

        // The start signature is typed with "0x" prefixes and the end signature without them. Both
        // are read as hex bytes.
        editor.startSignatureBox()->setText(QStringLiteral("0x89,0x50,0x4E,0x47"));
        editor.endSignatureBox()->setText(QStringLiteral("49,45,4E,44,AE,42,60,82"));
        editor.approxSizeBox()->setText(QStringLiteral("300000"));
        editor.skipSizeBox()->setText(QStringLiteral("0"));
        editor.categoryBox()->setText(QStringLiteral("Own PNG"));
        QTest::mouseClick(editor.saveButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("everything initialized well....."));
        QTest::mouseClick(editor.okButton(), Qt::LeftButton);
        // OK closes the file the editor holds open.
        QVERIFY(!editor.fileOpen());

        // The record holds the fields as typed.
        const QByteArray bytes = readAll(settings);
        // One record is exactly 171 bytes.
        QCOMPARE(bytes.size(), qsizetype(171));
        const SignatureRecord record =
            decodeRecord(ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
        QCOMPARE(qs(record.extension), QStringLiteral("png"));
        QCOMPARE(int(record.extensionLength), 3);
        QCOMPARE(int(record.startLength), 4);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.startSignature.data()), 4), QByteArray("\x89PNG"));
        QCOMPARE(int(record.endLength), 8);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(record.endSignature.data()), 8),
                 QByteArray::fromHex("49454E44AE426082"));
        QCOMPARE(int(record.recordNumber), 0);
        // No size field was given, so sizeOffset is -1 and sizeWidth is 0.
        QCOMPARE(record.sizeOffset, -1);
        QCOMPARE(record.sizeWidth, 0);
        QCOMPARE(record.approximateSize, std::int64_t{300000});
        QCOMPARE(record.skipSize, std::int64_t{0});
        QVERIFY(!record.sizeIncludesHeader);
        QCOMPARE(qs(record.category), QStringLiteral("Own PNG"));

        // Parse with that file alone finds the pictures it describes, as the command line does.
        RawRecoveryDialog* page = w.page;
        // With the default set off and the box naming only the new file, exactly one definition
        // loads.
        page->loadDefaultItems()->setChecked(false);
        page->settingsPathBox()->setText(settings);
        QVERIFY(w.parse());
        QCOMPARE(page->loadedCount, 1);
        std::set<qint64> pngs;
        for (const Placed& p : placedFiles())
            if (p.name.endsWith(QStringLiteral(".png"))) pngs.insert(p.offset);
        std::set<qint64> found;
        for (const CarvedFile& f : page->engine()->carvedFiles) found.insert(f.offset);
        // The carved offsets must equal the manifest's offsets of every .png placed in the
        // fixture.
        QCOMPARE(found, pngs);
        QTemporaryDir out;
        const FileSets cli = cliCarve(image, settings, out.path());
        QCOMPARE(treeFiles(page), cli);
        QCOMPARE(cli.size(), std::size_t{1});
        QCOMPARE(cli.begin()->first, QStringLiteral("Own PNG"));
    }

    void editorRendered() {
        // A 16-sector volume, since only the editor is exercised here.
        RawPage w(fixture(QStringLiteral("carve.img")), 0, 16);
        RawSettingDlg editor(w.page);
        editor.extensionBox()->setText(QStringLiteral("png"));
        editor.startSignatureBox()->setText(QStringLiteral("0x89,0x50,0x4E,0x47"));
        editor.show();
        renderToPng(&editor, QStringLiteral("raw-signature-editor"));
        // A file that cannot be created.
        editor.chooseFile = [] { return QStringLiteral("/nonexistent/folder/own.txt"); };
        QTest::mouseClick(editor.browseButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("file can not be created"));
        // On that failure the path box stays empty.
        QVERIFY(editor.pathBox()->text().isEmpty());
    }

    void pauseHoldsAndStopKeepsWhatWasFound() {
        // The carving fixture at the start of a large, sparse volume, so that the run lasts.
        QTemporaryDir dir;
        // carve.img at the start of a 2 GiB file, with the rest left as the gap resize() creates.
        // This makes the run last long enough to pause it.
        const QString image = dir.path() + "/large.img";
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(readAll(fixture(QStringLiteral("carve.img"))));
            QVERIFY(f.resize(qint64(2) << 30));
        }
        RawPage w(image, 0, sectorsOf(image));
        RawRecoveryDialog* page = w.page;
        QSignalSpy ended(page, &RawRecoveryDialog::runEnded);
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        // The run is still going right after the click, so the page's run state can be checked
        // mid-run.
        QVERIFY(page->running());
        QVERIFY(page->pauseButton()->isVisible() && page->resumeButton()->isVisible() && page->stopButton()->isVisible());
        QVERIFY(!page->backButton()->isEnabled() && !page->parseButton()->isEnabled() && !page->settingButton()->isEnabled());
        // Waits until the bar has moved, so the pause lands during real work.
        QTRY_VERIFY_WITH_TIMEOUT(page->progress()->value() >= 4, 60000);

        QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
        QCOMPARE(page->statusText()->text(), QStringLiteral("Pause button pressed"));
        // After this wait the value is sampled, and it must not change over the next 700 ms while
        // paused.
        QTest::qWait(1000);  // the worker reaches the gate at its next block
        const int held = page->progress()->value();
        QTest::qWait(700);
        QCOMPARE(page->progress()->value(), held);
        QVERIFY(page->running());
        renderToPng(page, QStringLiteral("raw-recovery-paused"));

        QTest::mouseClick(page->resumeButton(), Qt::LeftButton);
        QCOMPARE(page->statusText()->text(), QStringLiteral("Resume button pressed"));
        // After resuming, progress must pass the held value.
        QTRY_VERIFY_WITH_TIMEOUT(page->progress()->value() > held, 60000);

        QTest::mouseClick(page->stopButton(), Qt::LeftButton);
        QCOMPARE(page->statusText()->text(), QStringLiteral("Stop button pressed.Please wait for the process to stop"));
        QVERIFY(ended.wait(60000));
        QVERIFY(page->engine()->stopped());
        // What was found before the stop stays: the files of the first MiBs among them.
        const FileSets tree = treeFiles(page);
        QCOMPARE(fileCount(tree), page->engine()->carvedFiles.size());
        QTemporaryDir out;
        // The CLI carves carve.img alone. Those files lie in the first MiBs, which the run passed
        // before the stop.
        const FileSets cli = cliCarve(fixture(QStringLiteral("carve.img")), page->defaultSettingsPath, out.path());
        for (const auto& [category, names] : cli)
            for (const QString& name : names) QVERIFY2(tree.at(category).count(name) == 1, qPrintable(name));
        QVERIFY(page->backButton()->isEnabled() && page->parseButton()->isEnabled());
    }

    // Checks that going back while paused ends the run, and that the page is deleted rather than
    // left waiting on the paused worker.
    void backWhilePausedEndsTheRun() {
        QTemporaryDir dir;
        const QString image = dir.path() + "/large.img";
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // An empty 2 GiB file, so the run is still going when paused.
            QVERIFY(f.resize(qint64(2) << 30));
        }
        RawPage w(image, 0, sectorsOf(image));
        RawRecoveryDialog* page = w.page;
        QTest::mouseClick(page->parseButton(), Qt::LeftButton);
        QVERIFY(page->running());
        QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
        // Closing the page waits for the worker, which the pause must not hold.
        QPointer<RawRecoveryDialog> alive(page);
        page->goBack();
        // The page is removed with deferred deletion, and this flush carries it out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The QPointer clears when the page is destroyed, so null here shows the page was deleted.
        QVERIFY(alive.isNull());
        QCOMPARE(w.app->visiblePage(), static_cast<WizardPage*>(w.list));
    }
};

CORVELLO_UI_TEST(RawRecoveryTest);
#include "RawRecovery_qtest.moc"
