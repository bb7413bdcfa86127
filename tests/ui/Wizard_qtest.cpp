// The wizard's first pages, driven as a user would, on a prepared machine whose one disk is the
// mbr-disk fixture.
#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <atomic>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "UiTestSupport.h"
#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "ui/WizardApp.h"
#include "ui/PartitionScanModePage.h"
#include "ui/DriveTreePage.h"
#include "ui/VolumeListPage.h"
#include "ui/QtScanHost.h"
#include "ui/QtText.h"
#include "ui/SectorSpinBox.h"
#include "ui/VolumeInformationPage.h"

using namespace corvello;
using namespace corvello::ui;
using corvello::uitest::renderToPng;

namespace {

// Stands in for the later steps of the wizard.
class StubPage : public WizardPage {
    Q_OBJECT
public:
    // The id given here becomes the page's pageId(); the factories in plugInLaterSteps pass their
    // own fixed ids, so the id a factory receives is recorded separately to show which page asked
    // for the next step.
    StubPage(WizardPage* parent, int id) : WizardPage(parent, id, QStringLiteral("Next step"), true) {}
};

// A click on a check box or radio button where users click: on its box.
void clickBox(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

// Members are built in declaration order and destroyed in reverse, so machine, log and lockDir
// exist before app is made and outlive it; every notice or question the app raises while alive
// lands in log.
struct Wizard {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    std::unique_ptr<WizardApp> app;
    // Exit codes the app passes to endHook, in call order; closeIsConfirmed expects {0} after a
    // confirmed close and {0, 0} after a later accept.
    QList<int> ended;
    // The id each factory received per call, which is the id of the page that asked for the next
    // step (kVolumeListPage or kVolumeInformationPage in the tests).
    QList<int> recoveryCreatedBy, rawCreatedBy;

    // Starts the app at once, so every test begins on the drive tree page; whether start-up
    // succeeded is kept in started rather than asserted here.
    Wizard() {
        // A lock directory of its own per fixture: apps sharing one directory refuse each other
        // (see secondInstanceIsRefused), so this keeps fixtures built one after another from
        // colliding.
        app = std::make_unique<WizardApp>(lockDir.path());
        // Must come before startUp, which lists drives and volumes from these roots; set later,
        // the first page would list nothing of the fake machine.
        app->systemRoots = machine.roots;
        // Records the exit code in place of ending the process, so a test can close or accept a
        // page and keep running.
        app->endHook = [this](int code) { ended << code; };
        started = app->startUp();
    }
    // Until these factories are set, Next on the volume list or the volume information page only
    // raises kRecoveryModeUnavailable and stays put; tests call this midway to see both behaviours
    // on the same page.
    void plugInLaterSteps() {
        app->recoveryModePage = [this](WizardPage* parent, int id) -> WizardPage* {
            recoveryCreatedBy << id;
            // The stub is parented to the page that asked for it, so that page's Back and
            // visibility rules apply to it as to a real next step.
            return new StubPage(parent, kRecoveryModePage);
        };
        app->rawRecoveryPage = [this](WizardPage* parent, int id) -> WizardPage* {
            rawCreatedBy << id;
            return new StubPage(parent, kRawRecoveryPage);
        };
    }
    // The drive tree page start-up made; null when startUp failed, as with a refused second
    // instance.
    DriveTreePage* first() const { return app->firstPage(); }
    template <class Page>
    Page* visible() const {
        return qobject_cast<Page*>(app->visiblePage());
    }
    // Example: with a devices root of /x/dev, device("sdb") gives /x/dev/sdb, the path the scan
    // mode page shows for the fixture's one disk.
    QString device(const QString& name) const { return QString::fromStdString(machine.roots.devices) + "/" + name; }

    // Picks child 0 of the drives header, which is the mbr-disk fixture on a fresh Wizard, and
    // clicks Next; returns null if another page came up.
    PartitionScanModePage* toPartitionScanMode() {
        first()->tree()->setCurrentItem(first()->drivesRoot()->child(0));
        QTest::mouseClick(first()->nextButton(), Qt::LeftButton);
        return visible<PartitionScanModePage>();
    }
    // An empty start leaves the range fields as they are; end is only written together with start.
    VolumeListPage* toVolumeList(bool advanced, const QString& start = {}, const QString& end = {}) {
        PartitionScanModePage* modes = toPartitionScanMode();
        if (modes == nullptr) return nullptr;
        // Advanced scan is checked first because the custom setting stays disabled under the
        // standard scan, and a click on a disabled box does nothing.
        if (advanced) clickBox(modes->advanceScan());
        if (!start.isEmpty()) {
            clickBox(modes->customSetting());
            modes->startingSector()->setText(start);
            modes->endingSector()->setText(end);
        }
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        auto* page = visible<VolumeListPage>();
        // Only the advanced scan needs the wait; the standard scan fills its rows before the Next
        // click returns, as pageChainForwardAndBack checks right after clicking.
        if (page != nullptr && advanced) waitForScan(page);
        return page;
    }
    // Both conditions are needed: the scan must have ended and the page must have re-enabled Next;
    // gives up after 60 seconds.
    static void waitForScan(VolumeListPage* page) {
        QTRY_VERIFY_WITH_TIMEOUT(!page->scanRunning() && page->nextButton()->isEnabled(), 60000);
    }
    // Set by the constructor from startUp; false only if the app refused to start.
    bool started = false;
};

// Pages closed with deferred deletion vanish only once their DeferredDelete events are sent; a
// null receiver sends them for every object, which lets QPointer checks see the page gone.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Reads every column of one row; each cell of that row needs an item.
QStringList rowTexts(QTableWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < list->columnCount(); ++c) texts << list->item(row, c)->text();
    return texts;
}

// FILE_SYSTEM and START_SECTOR of every partition, as sfdisk laid them out.
QList<QStringList> layout(const QString& name) {
    // Each non-blank line of the fixture becomes one row split on tabs; tests read column 0 as the
    // file system and column 1 as the start sector, e.g. a line "FAT16<tab>2048" gives {"FAT16",
    // "2048"}, the first row of mbr-disk.
    QFile f(uitest::fixture(name));
    f.open(QIODevice::ReadOnly);
    QList<QStringList> rows;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty()) rows << QString::fromUtf8(line).split(QLatin1Char('\t'));
    return rows;
}

}  // namespace

// Each slot builds its own Wizard or WizardApp, so no page, lock or message carries over from one
// test to the next.
class WizardTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the tree a fresh start shows, the help controls, and how image files and failures are
    // added to it.
    void firstPageListsTheMachine() {
        Wizard w;
        QVERIFY(w.started);
        DriveTreePage* first = w.first();
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("Corvello"));
        // The leading spaces belong to the header texts and are compared as they are.
        QCOMPARE(first->tree()->topLevelItem(0)->text(0), QStringLiteral("     VOLUMES:"));
        QCOMPARE(first->tree()->topLevelItem(1)->text(0), QStringLiteral("     PHYSICAL DRIVES:"));
        QVERIFY(first->volumesRoot()->isExpanded() && first->drivesRoot()->isExpanded());
        QCOMPARE(first->drivesRoot()->childCount(), 1);
        QCOMPARE(first->drivesRoot()->child(0)->text(0), QStringLiteral("ACME Corvello Test Disk"));
        QCOMPARE(first->volumesRoot()->childCount(), 1);
        // The one mounted volume is listed by its mount point rather than by its device name.
        QCOMPARE(first->volumesRoot()->child(0)->text(0), w.machine.mountPoint);

        // Help menu, tooltips.
        QStringList help;
        for (QAction* a : first->helpButton()->menu()->actions()) help << a->text();
        QCOMPARE(help, (QStringList{"Help", "Software Webpage", "About"}));
        QCOMPARE(first->helpButton()->toolTip(), QStringLiteral("Help"));
        QCOMPARE(first->nextButton()->toolTip(), QStringLiteral("Next"));
        QVERIFY(first->backButton() == nullptr);
        QVERIFY(first->statusLabel()->text().isEmpty());

        // An image file goes under the drives and is selected.
        QVERIFY(first->addImageFile(uitest::fixture("sample-disk.img")));
        // The disk image joins the fake disk under the drives header and becomes the selection.
        QCOMPARE(first->drivesRoot()->childCount(), 2);
        QCOMPARE(first->selectedDevicePath(), uitest::fixture("sample-disk.img"));
        // The image of one volume goes with the volumes.
        QVERIFY(first->addImageFile(w.device("sdc1")));
        QCOMPARE(first->volumesRoot()->childCount(), 2);
        QCOMPARE(first->selectedItem()->parent(), first->volumesRoot());
        // The file system and size come from reading the volume's content; the size text uses two
        // spaces before the unit.
        QCOMPARE(toUtf8(first->selectedLogicalVolume()->fileSystem), std::string("FAT32"));
        QCOMPARE(toUtf8(first->selectedLogicalVolume()->locator), w.device("sdc1").toStdString());
        QCOMPARE(toUtf8(first->selectedLogicalVolume()->sizeText), std::string("0  MB"));
        // A missing file returns false and adds nothing; the single notice names the file.
        QVERIFY(!first->addImageFile(uitest::fixture("no-such.img")));
        QCOMPARE(w.log.notices.size(), 1);
        QVERIFY(w.log.notices[0].contains("no-such.img"));
        renderToPng(first, QStringLiteral("page-130-drives"));
        // Rendered with the first page as parent so it shows as it would from the Help menu.
        CQuillmarkAboutDlg about(first);
        renderToPng(&about, QStringLiteral("about"));
    }

    // Every root points into an empty temporary directory, so there is no block list, no device
    // node and no mount table to read; start-up must still succeed.
    void machineWithoutReadableDrives() {
        // Nothing to list: the page says how to go on instead of showing an empty tree silently.
        uitest::MessageLog log;
        QTemporaryDir empty, lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots.sysBlock = (empty.path() + "/sys/block").toStdString();
        app.systemRoots.devices = (empty.path() + "/dev").toStdString();
        app.systemRoots.mountInfo = (empty.path() + "/mountinfo").toStdString();
        QVERIFY(app.startUp());
        QCOMPARE(app.firstPage()->drivesRoot()->childCount(), 0);
        QCOMPARE(app.firstPage()->volumesRoot()->childCount(), 0);
        // The status label points the user to opening a disk image, the only way on with no
        // drives.
        QVERIFY(app.firstPage()->statusLabel()->text().contains(QStringLiteral("Open disk image...")));
        renderToPng(app.firstPage(), QStringLiteral("page-130-no-drives"));
    }

    // Three cases with one outcome: nothing current, the drives header, and the volumes header;
    // none is a drive or volume, so each Next is refused with the same notice.
    void nextNeedsADriveOrVolume() {
        Wizard w;
        DriveTreePage* first = w.first();
        for (QTreeWidgetItem* item : {static_cast<QTreeWidgetItem*>(nullptr), first->drivesRoot(), first->volumesRoot()}) {
            // Cleared per case so each comparison sees only that click's notice.
            w.log.notices.clear();
            first->tree()->setCurrentItem(item);
            // Setting a null current item alone may leave an earlier selection; clearing it makes
            // this case a true empty choice.
            if (item == nullptr) first->tree()->clearSelection();
            QTest::mouseClick(first->nextButton(), Qt::LeftButton);
            QCOMPARE(w.log.notices, QStringList{"Please select a volume or a drive.."});
            QCOMPARE(w.app->visiblePage(), first);
            // A fresh, unopened reader is in place all the same.
            QVERIFY(w.app->reader() != nullptr);
            QVERIFY(!w.app->reader()->isOpen());
        }
    }

    // Walks drive tree, scan mode and volume list forward and back, checking what each page
    // inherits and that Back destroys the page it leaves.
    void pageChainForwardAndBack() {
        Wizard w;
        DriveTreePage* first = w.first();
        PartitionScanModePage* modes = w.toPartitionScanMode();
        QVERIFY(modes != nullptr);
        QVERIFY(!first->isVisible());
        QVERIFY(modes->isVisible());
        // Each page is a child widget of the one before it, and parentPageId names the page that
        // Back returns to.
        QCOMPARE(modes->parentWidget(), first);
        QCOMPARE(modes->parentPageId, int(kDriveTreePage));
        QCOMPARE(modes->windowTitle(), QStringLiteral("Corvello"));
        QCOMPARE(modes->devicePath, w.device("sdb"));
        QCOMPARE(modes->selectedDrive()->text(), w.device("sdb"));
        QVERIFY(!w.app->selection.isVolume);
        // Accepting a drive opens the reader on it before the scan mode page appears.
        QVERIFY(w.app->reader()->isOpen());
        QVERIFY(modes->standardScan()->isChecked());
        // Under the standard scan the advanced-only options are disabled; the range fields start
        // at 0.
        QVERIFY(!modes->doNotSkipVolumeSize()->isEnabled());
        QVERIFY(!modes->customSetting()->isEnabled());
        QVERIFY(!modes->startingSector()->isEnabled());
        QCOMPARE(modes->startingSector()->text(), QStringLiteral("0"));
        renderToPng(modes, QStringLiteral("page-152-partition-scan-mode"));

        // Standard scan: the partition table of the disk, in table order.
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        QPointer<VolumeListPage> list = w.visible<VolumeListPage>();
        QVERIFY(list != nullptr);
        QCOMPARE(list->parentPageId, int(kPartitionScanModePage));
        // 1 marks the standard scan; advancedScanOnAWorker checks 2 for the advanced one.
        QCOMPARE(list->scanMode, 1);
        QVERIFY(!modes->isVisible());
        const QList<QStringList> expected = layout("mbr-disk.layout");
        QCOMPARE(list->list()->rowCount(), expected.size());
        for (int row = 0; row < expected.size(); ++row) {
            const QStringList texts = rowTexts(list->list(), row);
            // Column 0 numbers the rows from 0, column 1 holds the file system, column 2 the size
            // and column 3 the start sector.
            QCOMPARE(texts[0], QString::number(row));
            QCOMPARE(texts[1], expected[row][0]);
            QCOMPARE(texts[3], expected[row][1]);
        }
        // The standard scan writes the size with three spaces before MB, the advanced scan with
        // two (see advancedScanOnAWorker).
        QCOMPARE(rowTexts(list->list(), 0), (QStringList{"0", "FAT16", "16   MB", "2048"}));
        QCOMPARE(list->statusText()->text(), QStringLiteral("Select volume and click next button..."));
        // The standard list hides the advanced scan's buttons but still offers filtering and the
        // custom settings.
        QVERIFY(list->addCustomButton()->isHidden());
        QVERIFY(list->stopButton()->isHidden());
        QVERIFY(list->filterButton()->isEnabled());
        QVERIFY(list->customCheck()->isEnabled());
        QVERIFY(!list->startSector()->isEnabled());
        QCOMPARE(list->backButton()->toolTip(), QStringLiteral("Back"));
        list->list()->selectRow(1);
        renderToPng(list, QStringLiteral("page-134-volume-list-standard"));

        // Back destroys the page; Next builds a new list from scratch.
        list->list()->setRowCount(0);
        QTest::mouseClick(list->backButton(), Qt::LeftButton);
        QVERIFY(modes->isVisible());
        QCOMPARE(w.app->visiblePage(), modes);
        flushDeletes();
        // The QPointer is null only once the page object is deleted.
        QVERIFY(list.isNull());
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        QPointer<VolumeListPage> again = w.visible<VolumeListPage>();
        QVERIFY(again != nullptr);
        QCOMPARE(again->list()->rowCount(), expected.size());
        // A rebuilt page starts with no custom override applied.
        QVERIFY(!again->customApplied);

        // Back twice reaches the first page.
        QTest::mouseClick(again->backButton(), Qt::LeftButton);
        QTest::mouseClick(modes->backButton(), Qt::LeftButton);
        QVERIFY(first->isVisible());
        flushDeletes();
        // After both Backs and the flush, no later page is left under the first one, so pages are
        // not kept alive for reuse.
        QCOMPARE(first->findChildren<WizardPage*>().size(), 0);
    }

    // The first pages fit a 1400x900 screen at scale factor 2, the volume list in both its views.
    void pagesFitASmallScreen() {
        // fitsSmallScreen explains a failure through why, which QVERIFY2 prints.
        Wizard w;
        QString why;
        QVERIFY2(uitest::fitsSmallScreen(w.first(), &why), qPrintable(why));
        PartitionScanModePage* modes = w.toPartitionScanMode();
        QVERIFY(modes != nullptr);
        QVERIFY2(uitest::fitsSmallScreen(modes, &why), qPrintable(why));
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        auto* list = w.visible<VolumeListPage>();
        QVERIFY(list != nullptr);
        QVERIFY2(uitest::fitsSmallScreen(list, &why), qPrintable(why));
        // Checking the custom box switches the list to its other view, which must fit as well.
        clickBox(list->customCheck());
        QVERIFY2(uitest::fitsSmallScreen(list, &why), qPrintable(why));
        // A larger window gives the room to the list.
        list->resize(700, 450);
        QCoreApplication::processEvents();
        const QSize small = list->list()->size();
        list->resize(1200, 800);
        QCoreApplication::processEvents();
        QVERIFY(list->list()->width() > small.width() + 400 && list->list()->height() > small.height() + 300);
    }

    // Shows Next first refused without factories and then working on the same page once they are
    // installed.
    void laterStepsPlugIn() {
        Wizard w;
        VolumeListPage* list = w.toVolumeList(false);
        QVERIFY(list != nullptr);

        // Without the later steps the user is told, and stays.
        list->list()->selectRow(2);
        // Row 2 is chosen, and the click comes before any factory is installed.
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices, QStringList{QString::fromLatin1(kRecoveryModeUnavailable)});
        QCOMPARE(w.app->visiblePage(), list);
        // The row's record is kept as selectedVolume even though the page stays.
        QCOMPARE(toUtf8(list->selectedVolume->fileSystem), std::string("FAT32"));

        w.plugInLaterSteps();
        // Same page, same row; only the factories changed.
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        auto* next = w.visible<StubPage>();
        QVERIFY(next != nullptr);
        QCOMPARE(next->pageId(), int(kRecoveryModePage));
        QCOMPARE(next->parentPageId, int(kVolumeListPage));
        // The factory was called once, by the volume list.
        QCOMPARE(w.recoveryCreatedBy, QList<int>{kVolumeListPage});
        QVERIFY(!list->isVisible());
        // Back shows the same list page again rather than building a new one.
        QTest::mouseClick(next->backButton(), Qt::LeftButton);
        QCOMPARE(w.app->visiblePage(), list);
    }

    // The volume list by keyboard alone: the list has the focus and its first row is chosen
    // when it fills; the arrows choose a row (the current row is always the one selected); Tab
    // leaves the list; Enter goes on with the row chosen. Both scans, and after Filter Entries.
    void volumeListByKeyboard() {
        // One fresh Wizard per scan kind, so the advanced pass does not inherit pages or factories
        // from the standard one.
        for (const bool advanced : {false, true}) {
            Wizard w;
            w.plugInLaterSteps();
            PartitionScanModePage* modes = w.toPartitionScanMode();
            QVERIFY(modes != nullptr);
            if (advanced) clickBox(modes->advanceScan());
            // Keys reach widgets only in the active window; Return on the focused control of the
            // scan mode page acts as Next.
            modes->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(modes));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            auto* page = w.visible<VolumeListPage>();
            QVERIFY(page != nullptr);
            if (advanced) Wizard::waitForScan(page);
            // Activation is repeated for the new page so the focus checks below are about the
            // list, not about a window left inactive.
            page->activateWindow();  // as the window manager does
            QTRY_VERIFY(page->isActiveWindow());
            QTableWidget* list = page->list();
            // At least four rows keep End's target (rowCount - 1) apart from row 2 and the other
            // moves in range.
            QVERIFY(list->rowCount() >= 4);
            QCOMPARE(QApplication::focusWidget(), list);
            QCOMPARE(list->currentRow(), 0);
            QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
            QCOMPARE(list->selectionModel()->selectedRows().front().row(), 0);
            QCOMPARE(page->selectedVolumeText()->text(), list->item(0, 0)->text());

            // Down and Up, Page Down and End: the row reached is the one selected.
            const struct {
                Qt::Key key;
                Qt::KeyboardModifiers modifiers;
                int row;
            } moves[] = {{Qt::Key_Down, {}, 1},
                         {Qt::Key_Down, {}, 2},
                         {Qt::Key_Up, {}, 1},
                         {Qt::Key_End, {}, list->rowCount() - 1},
                         {Qt::Key_Home, {}, 0},
                         {Qt::Key_Down, Qt::ControlModifier, 1},     // moves the current row only, by default
                         {Qt::Key_Space, Qt::ControlModifier, 1},    // would deselect it, by default
                         {Qt::Key_Down, {}, 2}};
            // After each key the current row, the single selected row and the selected volume text
            // must agree; a failure is labelled with the key sequence.
            for (const auto& m : moves) {
                QTest::keyClick(list, m.key, m.modifiers);
                QCOMPARE(list->currentRow(), m.row);
                const QModelIndexList rows = list->selectionModel()->selectedRows();
                QVERIFY2(rows.size() == 1 && rows.front().row() == m.row, qPrintable(QKeySequence(m.key | m.modifiers).toString()));
                QCOMPARE(page->selectedVolumeText()->text(), list->item(m.row, 0)->text());
            }
            // A click with Ctrl held keeps the row too.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualItemRect(list->item(2, 1)).center());
            // A Ctrl click on row 2 leaves exactly one row selected.
            QCOMPARE(list->selectionModel()->selectedRows().size(), 1);

            // Tab leaves the list for the controls below it.
            QTest::keyClick(list, Qt::Key_Tab);
            // Focus leaves the list, but the chosen row stays at 2, the row of the last move and
            // the Ctrl click.
            QVERIFY(QApplication::focusWidget() != list);
            QCOMPARE(list->currentRow(), 2);
            // Focus returns to the list so the later Return reaches it.
            list->setFocus();

            // Filter Entries fills the list anew: its first row is chosen again.
            if (advanced) {
                // A copy of the first record is put second, one sector after the original, giving
                // the filter a near duplicate; the list then holds one row.
                page->volumes.insert(page->volumes.begin() + 1, page->volumes.front());
                page->volumes[1].startSector = page->volumes[0].startSector + 1;
                QTest::mouseClick(page->filterButton(), Qt::LeftButton);
                QCOMPARE(list->rowCount(), 1);
                // Refilling the list chooses its first row again.
                QCOMPARE(list->currentRow(), 0);
                QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
                list->setFocus();
            }

            // Enter goes on with the row chosen.
            const int chosen = list->currentRow();
            const QString start = list->item(chosen, 3)->text();
            QTest::keyClick(list, Qt::Key_Return);
            QVERIFY2(w.visible<StubPage>() != nullptr, qPrintable(w.log.notices.join('|')));
            QCOMPARE(QString::number(page->selectedVolume->startSector), start);
        }
    }

    // A GPT disk image opened from a file, read with the GPT option; its rows must match the
    // gpt-disk layout with no notice raised.
    void gptDiskImageOpenedByTheUser() {
        Wizard w;
        DriveTreePage* first = w.first();
        QVERIFY(first->addImageFile(uitest::fixture("gpt-disk.img")));
        QTest::mouseClick(first->nextButton(), Qt::LeftButton);
        auto* modes = w.visible<PartitionScanModePage>();
        QVERIFY(modes != nullptr);
        QCOMPARE(modes->devicePath, uitest::fixture("gpt-disk.img"));
        // The GPT format must be chosen by the user; the list page then carries gptFormat.
        clickBox(modes->gptFormat());
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        auto* list = w.visible<VolumeListPage>();
        QVERIFY(list != nullptr);
        QVERIFY(list->gptFormat);
        const QList<QStringList> expected = layout("gpt-disk.layout");
        QCOMPARE(list->list()->rowCount(), expected.size());
        for (int row = 0; row < expected.size(); ++row) {
            QCOMPARE(list->list()->item(row, 1)->text(), expected[row][0]);
            QCOMPARE(list->list()->item(row, 3)->text(), expected[row][1]);
        }
        QVERIFY(w.log.notices.isEmpty());
    }

    // Status text, a notice and a question raised on a worker thread; status must be delivered on
    // the UI thread and the question answered from the log.
    void workerReportsReachTheUiThread() {
        uitest::MessageLog log;
        // Every question the log sees is answered yes, so the worker's question returns true.
        log.answer = true;
        QWidget page;
        QtScanHost host(&page);
        QStringList statuses;
        QList<bool> onUiThread;
        // The page is the connection's context, so the handler runs on the page's thread; each
        // call records whether it did.
        connect(&host, &QtScanHost::statusText, &page, [&](const QString& text) {
            statuses << text;
            onUiThread << (QThread::currentThread() == page.thread());
        });
        std::atomic<bool> answer{false};
        // The calls come from a thread other than the UI thread, as from a scan worker.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            host.setStatus("found FAT 32...");
            host.notice("a notice");
            answer = host.question("a question?");
        }));
        worker->start();
        // QTRY keeps processing events while it waits, which the worker's notice and question need
        // before it can finish.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        QVERIFY(answer.load());
        QCOMPARE(log.notices, QStringList{"a notice"});
        QCOMPARE(log.questions, QStringList{"a question?"});
        // Status text arrives through the event loop and may come after the worker ends, hence
        // QTRY.
        QTRY_COMPARE(statuses, QStringList{"found FAT 32..."});
        // Exactly one status call, and it ran on the UI thread.
        QCOMPARE(onUiThread, QList<bool>{true});
    }

    void pageThatGoesDoesNotWaitForAnAnswerItCannotGive() {
        uitest::MessageLog log;
        QWidget page;
        QtScanHost host(&page);
        // -1 stays only while the worker has not answered; 1 means yes, 0 means no.
        std::atomic<int> answer{-1};
        std::unique_ptr<QThread> worker(QThread::create([&] { answer = host.question("Go on?") ? 1 : 0; }));
        worker->start();
        QThread::msleep(100);  // no events processed: the worker now waits for the user interface
        // The page goes away without letting the question be asked: the worker gets No.
        host.abandonWaiting();
        QVERIFY(worker->wait(5000));
        QCOMPARE(answer.load(), 0);
        // Events processed afterwards must not bring the abandoned question to the user.
        QCoreApplication::processEvents();
        QVERIFY(log.questions.isEmpty());
    }

    // Choosing a volume rather than a drive leads to the volume information page instead of the
    // scan mode page.
    void volumeInformationPage() {
        Wizard w;
        DriveTreePage* first = w.first();
        first->tree()->setCurrentItem(first->volumesRoot()->child(0));
        QTest::mouseClick(first->nextButton(), Qt::LeftButton);
        auto* info = w.visible<VolumeInformationPage>();
        QVERIFY(info != nullptr);
        QVERIFY(w.app->selection.isVolume);
        QCOMPARE(info->parentPageId, int(kDriveTreePage));
        QCOMPARE(info->volumeName()->text(), w.machine.mountPoint);
        QCOMPARE(info->volumeFileSystem()->text(), QStringLiteral("FAT32"));
        QVERIFY(info->volumeSize()->text().endsWith(QStringLiteral("  MB")));
        QCOMPARE(info->selectedItemText()->text(), w.machine.mountPoint);
        // selectedVolume points into the first page's own list rather than at a copy.
        QVERIFY(info->selectedVolume == &first->logicalVolumes[0]);
        QCOMPARE(toUtf8(info->selectedVolume->locator), w.device("sdc1").toStdString());
        QVERIFY(info->nextButton()->isEnabled());
        renderToPng(info, QStringLiteral("page-135-volume-information"));

        // Without factories the page raises the unavailable notice; with them, the factory sees
        // this page's id.
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices, QStringList{QString::fromLatin1(kRecoveryModeUnavailable)});
        w.plugInLaterSteps();
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        QCOMPARE(w.recoveryCreatedBy, QList<int>{kVolumeInformationPage});
        QCOMPARE(w.visible<StubPage>()->parentPageId, int(kVolumeInformationPage));
    }

    // Runs the advanced scan to its end and checks its rows, its controls afterwards, and a custom
    // row applied on Next.
    void advancedScanOnAWorker() {
        Wizard w;
        VolumeListPage* list = w.toVolumeList(true);
        QVERIFY(list != nullptr);
        QCOMPARE(list->scanMode, 2);
        // Every boot record of the disk: the partitions but the ext one, which has none.
        QList<QStringList> expected;
        // Keeps every layout row but those whose file system is extX.
        for (const QStringList& row : layout("mbr-disk.layout"))
            if (row[0] != "extX") expected << row;
        QCOMPARE(list->list()->rowCount(), expected.size());
        for (int row = 0; row < expected.size(); ++row) {
            QCOMPARE(list->list()->item(row, 0)->text(), QString::number(row));
            QCOMPARE(list->list()->item(row, 1)->text(), expected[row][0]);
            QCOMPARE(list->list()->item(row, 3)->text(), expected[row][1]);
        }
        // The advanced scan writes the size with two spaces before MB.
        QCOMPARE(list->list()->item(0, 2)->text(), QStringLiteral("16  MB"));
        QCOMPARE(int(list->volumes.size()), expected.size());
        // The finished scan raises exactly one notice.
        QCOMPARE(w.log.notices, QStringList{"populated partitions...."});
        QCOMPARE(list->statusText()->text(), QStringLiteral("Select volume and click next button..."));
        QVERIFY(list->backButton()->isEnabled());
        QVERIFY(list->addCustomButton()->isEnabled());
        QVERIFY(list->customCheck()->isEnabled());
        QVERIFY(list->stopButton()->isHidden());
        QVERIFY(list->progress()->isHidden());

        // Add Custom Volume: a first row that the custom settings fill in.
        QTest::mouseClick(list->addCustomButton(), Qt::LeftButton);
        // The custom row is put first and numbered after the scanned rows: with N found volumes it
        // reads N, with size and start 0.
        QCOMPARE(rowTexts(list->list(), 0), (QStringList{QString::number(expected.size()), "CUSTOM ", "0", "0"}));
        QVERIFY(list->customCheck()->isChecked());
        QVERIFY(list->startSector()->isEnabled());
        QCOMPARE(list->list()->currentRow(), 0);
        QCOMPARE(list->startSector()->text(), QStringLiteral("0"));
        QCOMPARE(list->endSector()->text(), QStringLiteral("0"));
        renderToPng(list, QStringLiteral("page-134-volume-list-advanced"));

        w.plugInLaterSteps();
        // 2048 to 34815 spans 32768 sectors; at 2048 sectors per MB that is 16, the size checked
        // below.
        list->startSector()->setText(QStringLiteral("2048"));
        list->endSector()->setText(QStringLiteral("34815"));
        list->treatAs()->setCurrentText(QStringLiteral("FAT16"));
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QVERIFY(w.visible<StubPage>() != nullptr);
        // An applied override gives the file system in lower case; without one the row's own text
        // is kept (see FAT16 below).
        QCOMPARE(toUtf8(list->selectedVolume->fileSystem), std::string("fat16"));
        QCOMPARE(toUtf8(list->selectedVolume->sizeText), std::string("16"));
        QCOMPARE(list->selectedVolume->startSector, 2048);
    }

    void customRangeOfTheAdvancedScan() {
        // The range typed on the scan mode page and the start sectors the advanced scan must list
        // for it.
        struct Case {
            QString start, end;
            QStringList starts;
        } cases[] = {
            {"30000", "70000", {"34816", "61440"}},
            // A negative end leaves the range unset: the whole disk.
            {"30000", "-5", {"2048", "34816", "61440", "155648"}},
            {"0", "2047", {}},
        };
        for (const Case& c : cases) {
            Wizard w;
            // The range is set through the custom setting before the advanced scan starts.
            VolumeListPage* list = w.toVolumeList(true, c.start, c.end);
            QVERIFY(list != nullptr);
            QStringList starts;
            for (int row = 0; row < list->list()->rowCount(); ++row) starts << list->list()->item(row, 3)->text();
            QCOMPARE(starts, c.starts);
            // With no volume found the custom settings stay off.
            QCOMPARE(list->customCheck()->isEnabled(), !c.starts.isEmpty());
        }
    }

    // Stops a running advanced scan, goes Back, and checks that the page is gone and its worker
    // reports nothing later.
    void stopThenBackWaitsForTheWorker() {
        Wizard w;
        PartitionScanModePage* modes = w.toPartitionScanMode();
        clickBox(modes->advanceScan());
        // Clicked after advanced scan, which enables this option.
        clickBox(modes->doNotSkipVolumeSize());  // the slowest scan
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        QPointer<VolumeListPage> list = w.visible<VolumeListPage>();
        QVERIFY(list != nullptr);
        QVERIFY(list->doNotSkipVolumeSize);
        // The scan may already be over by now, so its disabled buttons are checked only while it
        // still runs.
        if (list->scanRunning()) {
            QVERIFY(!list->backButton()->isEnabled());
            QVERIFY(!list->nextButton()->isEnabled());
            QVERIFY(!list->addCustomButton()->isEnabled());
        }
        renderToPng(list, QStringLiteral("page-134-volume-list-scanning"));
        // Stop re-enables Back at once.
        QTest::mouseClick(list->stopButton(), Qt::LeftButton);
        QVERIFY(list->backButton()->isEnabled());
        QTest::mouseClick(list->backButton(), Qt::LeftButton);
        QVERIFY(modes->isVisible());
        flushDeletes();
        QVERIFY(list.isNull());
        // Nothing of the stopped scan reaches the user afterwards.
        QTest::qWait(50);
        QVERIFY(!w.log.notices.contains("populated partitions...."));
    }

    // Row selection filling the custom fields, spin limits, custom ranges, raw recovery, refused
    // selections and 64-bit extremes, all on one standard volume list.
    void volumeListSelectionAndCustomSettings() {
        Wizard w;
        w.plugInLaterSteps();
        VolumeListPage* list = w.toVolumeList(false);
        QVERIFY(list != nullptr);

        // Selecting a row shows its start and end; a click picks its file system for the override.
        list->list()->selectRow(0);
        QCOMPARE(list->selectedVolumeText()->text(), QStringLiteral("0"));
        QCOMPARE(list->startSector()->text(), QStringLiteral("2048"));
        // Row 0 starts at 2048 and holds 16 MB of 2048 sectors each: 2048 + 32768 - 1 = 34815.
        QCOMPARE(list->endSector()->text(), QString::number(2048 + 16 * 2048 - 1));
        // Selecting a row alone leaves the override empty; the click below fills it.
        QCOMPARE(list->treatAs()->currentIndex(), -1);
        // A click on a cell picks that row's file system in the override, shown in the combo box's
        // upper-case form.
        emit list->list()->cellClicked(3, 0);
        QCOMPARE(list->treatAs()->currentText(), QStringLiteral("EXTX"));
        QStringList entries;
        for (int i = 0; i < list->treatAs()->count(); ++i) entries << list->treatAs()->itemText(i);
        QCOMPARE(entries, (QStringList{"EXTX", "FAT16", "FAT32", "FAT64", "HFS+", "NTFS", "RAW"}));

        // Spin buttons: up adds one, down stops at 0.
        list->startSector()->stepBy(1);
        QCOMPARE(list->startSector()->text(), QStringLiteral("2049"));
        list->endSector()->setText(QStringLiteral("1"));
        list->endSector()->stepBy(-1);
        list->endSector()->stepBy(-1);
        QCOMPARE(list->endSector()->text(), QStringLiteral("0"));

        // Custom start 100 and end 99: no size.
        list->list()->selectRow(0);
        clickBox(list->customCheck());
        QVERIFY(list->treatAs()->isEnabled());
        list->startSector()->setText(QStringLiteral("100"));
        list->endSector()->setText(QStringLiteral("99"));
        list->treatAs()->setCurrentText(QStringLiteral("NTFS"));
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        auto* next = w.visible<StubPage>();
        QVERIFY(next != nullptr);
        QCOMPARE(toUtf8(list->selectedVolume->sizeText), std::string("0"));
        QCOMPARE(toUtf8(list->selectedVolume->fileSystem), std::string("ntfs"));
        QCOMPARE(list->selectedVolume->startSector, 100);
        QVERIFY(list->customApplied);

        // Back, custom settings off, Next: the record shows its row again.
        QTest::mouseClick(next->backButton(), Qt::LeftButton);
        clickBox(list->customCheck());
        list->treatAs()->setCurrentIndex(-1);
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QVERIFY(w.visible<StubPage>() != nullptr);
        QCOMPARE(toUtf8(list->selectedVolume->fileSystem), std::string("FAT16"));
        QCOMPARE(toUtf8(list->selectedVolume->sizeText), std::string("16"));
        // The locator reads "0" for the record of row 0.
        QCOMPARE(toUtf8(list->selectedVolume->locator), std::string("0"));
        QCOMPARE(list->selectedVolume->startSector, 2048);
        QTest::mouseClick(w.visible<StubPage>()->backButton(), Qt::LeftButton);

        // "RAW" leads to raw recovery, never to the recovery mode.
        w.recoveryCreatedBy.clear();
        clickBox(list->customCheck());
        list->treatAs()->setCurrentText(QStringLiteral("RAW"));
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(w.rawCreatedBy, QList<int>{kVolumeListPage});
        QVERIFY(w.recoveryCreatedBy.isEmpty());
        QCOMPARE(w.visible<StubPage>()->pageId(), int(kRawRecoveryPage));
        QCOMPARE(toUtf8(list->selectedVolume->fileSystem), std::string("RAW"));
        QTest::mouseClick(w.visible<StubPage>()->backButton(), Qt::LeftButton);
        // Without the raw factory, choosing RAW raises kRawRecoveryUnavailable and stays.
        w.app->rawRecoveryPage = nullptr;
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QString::fromLatin1(kRawRecoveryUnavailable));
        QCOMPARE(w.app->visiblePage(), list);

        // No row: asked to pick one. An unknown volume cannot be parsed.
        list->list()->clearSelection();
        // The custom setting is still on from the RAW step; with no row the user is asked to pick
        // one.
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("please select a valid volume."));
        // Turns the custom setting off so the next record is taken as the scan reported it.
        clickBox(list->customCheck());
        list->treatAs()->setCurrentIndex(-1);
        // A record whose file system is not one the page can open.
        VolumeRecord unknown;
        unknown.fileSystem = u"Unknown";
        unknown.locator = u"5";
        unknown.sizeText = u"1";
        unknown.startSector = 9;
        // Added through the scan host, as a scan would add it.
        list->scanHost()->appendVolume(unknown);
        list->list()->selectRow(list->list()->rowCount() - 1);
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(w.log.notices.last(), QStringLiteral("can not parse unknown volume"));
        QCOMPARE(w.app->visiblePage(), list);

        // Sizes and sectors at the limits of 64 bits neither overflow nor wrap.
        VolumeRecord huge;
        // A size at INT64_MAX and a start of 4096.
        huge.fileSystem = u"linux data";
        huge.locator = u"6";
        huge.sizeText = u"9223372036854775807";
        huge.startSector = 4096;
        list->scanHost()->appendVolume(huge);
        list->list()->selectRow(list->list()->rowCount() - 1);
        // The computed end saturates at INT64_MAX instead of wrapping.
        QCOMPARE(list->endSector()->text(), QStringLiteral("9223372036854775807"));
        clickBox(list->customCheck());
        // A start at INT64_MIN must not overflow the size either: INT64_MAX / 2048 =
        // 4503599627370495 is the size expected.
        list->startSector()->setText(QStringLiteral("-9223372036854775808"));
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QCOMPARE(toUtf8(list->selectedVolume->sizeText), std::to_string(INT64_MAX / 2048));
    }

    // Filter Entries on hand-made records.
    void filterEntries() {
        Wizard w;
        VolumeListPage* list = w.toVolumeList(false);
        QVERIFY(list != nullptr);
        // Records alike but for their start sector.
        auto record = [](std::int64_t start) {
            VolumeRecord r;
            r.fileSystem = u"FAT32";
            r.sizeText = u"8  MB";
            r.startSector = start;
            return r;
        };
        // Starts 63, 64 and 2048; the filter leaves one row, and its first column reads 1, the
        // record's place in volumes rather than its row.
        list->volumes = {record(63), record(64), record(2048)};
        QTest::mouseClick(list->filterButton(), Qt::LeftButton);
        QCOMPARE(list->list()->rowCount(), 1);
        QCOMPARE(rowTexts(list->list(), 0), (QStringList{"1", "FAT32", "8  MB", "64"}));
        // A single record at 63 leaves no row after filtering.
        list->volumes = {record(63)};
        QTest::mouseClick(list->filterButton(), Qt::LeftButton);
        QCOMPARE(list->list()->rowCount(), 0);
    }

    // Close and Escape must ask first; only a yes ends the app, and accept ends it without asking.
    void closeIsConfirmed() {
        Wizard w;
        PartitionScanModePage* modes = w.toPartitionScanMode();
        w.log.answer = false;
        // Each of close() and Escape asks once; the no answer keeps the page open.
        modes->close();
        QTest::keyClick(modes, Qt::Key_Escape);
        QCOMPARE(w.log.questions,
                 (QStringList{"Do you want to Close Application ?", "Do you want to Close Application ?"}));
        QVERIFY(w.ended.isEmpty());
        QVERIFY(modes->isVisible());
        QCOMPARE(w.app->visiblePage(), modes);
        w.log.answer = true;
        // A yes ends the app with code 0.
        modes->close();
        QCOMPARE(w.ended, QList<int>{0});
        // The OK command ends without asking.
        w.log.questions.clear();
        // Accept ends with code 0 again and asks nothing.
        modes->accept();
        QCOMPARE(w.ended, (QList<int>{0, 0}));
        QVERIFY(w.log.questions.isEmpty());
    }

    // A second app on the same lock directory is refused while the first runs.
    void secondInstanceIsRefused() {
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp first(lockDir.path());
        first.systemRoots = machine.roots;
        QVERIFY(first.startUp());
        // The lock file exists while the first app runs.
        QVERIFY(QFile::exists(first.lockFilePath()));
        {
            // The scope destroys the refused app before the checks below, so they show its
            // destruction left the first app's lock and instance alone.
            WizardApp second(lockDir.path());
            second.systemRoots = machine.roots;
            QVERIFY(!second.startUp());
            QVERIFY(second.firstPage() == nullptr);
        }
        QCOMPARE(log.notices, QStringList{"Another instance of application is already running"});
        // The refused app does not replace the running one as the instance.
        QCOMPARE(WizardApp::instance(), &first);
        QVERIFY(first.firstPage()->isVisible());
        QVERIFY(QFile::exists(first.lockFilePath()));
    }

    // A lock file whose process no longer exists must not block start-up, nor raise a notice.
    void lockOfAFinishedCopyIsTakenOver() {
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        {
            // A lock file left behind by a copy that crashed: its process no longer exists.
            QFile stale(app.lockFilePath());
            QVERIFY(stale.open(QIODevice::WriteOnly));
            // Three lines, as the test writes them: a number, the application name and this
            // machine's own host name.
            stale.write("2147483600\ncorvello\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        }
        QVERIFY(app.startUp());
        QVERIFY(log.notices.isEmpty());
    }
};

CORVELLO_UI_TEST(WizardTest);

#include "Wizard_qtest.moc"
