// The results page's lists as people use them: one colour per state in the tree and the list
// with its legend, the filter row, check boxes that agree between the tree, the list and the
// search results, the account after a save with "Open folder", and the keyboard (Enter, the
// arrows with the preview following, mnemonics, the Tab order).
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "UiTestSupport.h"
#include "common/DisplayFormat.h"
#include "scan/SaveWalk.h"
#include "ui/CheckList.h"
#include "ui/CheckTree.h"
#include "ui/FileKinds.h"
#include "ui/FileStates.h"
#include "ui/ListFilter.h"
#include "ui/PageParts.h"
#include "ui/PreviewPane.h"
#include "ui/QtText.h"
#include "ui/RecoveryModePage.h"
#include "ui/DriveTreePage.h"
#include "ui/ScanPage.h"
#include "ui/VolumeInformationPage.h"
#include "ui/WizardApp.h"
#include "ui/WizardSteps.h"

using namespace corvello;
using namespace corvello::ui;

namespace {

constexpr int kLongWait = 120000;

// The wizard up to the recovery mode of a volume image, then (scan()) its finished standard scan.
struct Results {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    std::unique_ptr<WizardApp> app;
    RecoveryModePage* mode = nullptr;
    ScanPage* page = nullptr;

    explicit Results(const QString& image) {
        app = std::make_unique<WizardApp>(lockDir.path());
        app->systemRoots = machine.roots;
        app->endHook = [](int) {};
        installWizardSteps(*app);
        app->startUp();
        if (!app->firstPage()->addImageFile(uitest::fixture(image))) return;
        QTest::mouseClick(app->firstPage()->nextButton(), Qt::LeftButton);
        auto* info = qobject_cast<VolumeInformationPage*>(app->visiblePage());
        if (info == nullptr) return;
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        mode = qobject_cast<RecoveryModePage*>(app->visiblePage());
    }
    bool scan() {
        if (mode == nullptr) return false;
        QTest::mouseClick(mode->nextButton(), Qt::LeftButton);
        page = qobject_cast<ScanPage*>(app->visiblePage());
        return page != nullptr && waitForWork() && page->state() == ScanPage::State::Done;
    }
    bool waitForWork() const {
        QElapsedTimer t;
        t.start();
        while ((page->scanInProgress || page->workerRunning()) && t.elapsed() < kLongWait) QTest::qWait(20);
        QCoreApplication::processEvents();
        return !page->workerRunning();
    }
    QTreeWidgetItem* root() const { return page->tree()->topLevelItem(0); }
    static QTreeWidgetItem* child(QTreeWidgetItem* item, const QString& text) {
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0) == text) return item->child(i);
        return nullptr;
    }
    QTreeWidgetItem* topItem(const QString& text) const { return child(root(), text); }
    void clickLabel(QTreeWidgetItem* item) const {
        page->tree()->scrollToItem(item);
        const QRect r = page->tree()->visualItemRect(item);
        QTest::mouseClick(page->tree()->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
    }
    bool search(const QString& pattern) const {
        page->searchEdit()->setText(pattern);
        QTest::mouseClick(page->searchButton(), Qt::LeftButton);
        return waitForWork();
    }
    CheckList* list() const { return page->fileList(); }
    QTreeWidgetItem* row(const QString& name) const {
        for (int r = 0; r < list()->itemCount(); ++r)
            if (list()->itemText(r, 0) == name) return list()->topLevelItem(r);
        return nullptr;
    }
    // The names of the rows the list shows (the filter's hidden ones left out).
    QStringList shownRows() const {
        QStringList out;
        for (int r = 0; r < list()->itemCount(); ++r)
            if (!list()->topLevelItem(r)->isHidden()) out << list()->itemText(r, 0);
        out.sort();
        return out;
    }
    bool waitForPreview() const {
        QElapsedTimer t;
        t.start();
        while (page->preview()->kind() == PreviewPane::Kind::Loading && t.elapsed() < kLongWait) QTest::qWait(10);
        return page->preview()->kind() != PreviewPane::Kind::Loading;
    }
};

struct FolderChoice {
    QString folder;
    int asked = 0;
    QStringList opened;
    explicit FolderChoice(const QString& f) : folder(f) {
        ScanPage::folderChooser = [this](QWidget*) {
            ++asked;
            return folder;
        };
        ScanPage::folderOpener = [this](const QString& path) { opened << path; };
    }
    ~FolderChoice() {
        ScanPage::folderChooser = {};
        ScanPage::folderOpener = {};
    }
};

}  // namespace

class ListsTest : public QObject {
    Q_OBJECT
private slots:
    // Extensions by family, any letter case; a name that is all extension, or without one,
    // is of no family.
    void fileKindsByExtension() {
        const struct {
            const char* name;
            FileKind kind;
        } cases[] = {
            {"IMG_0001.JPG", FileKind::Pictures}, {"scan.tiff", FileKind::Pictures}, {"raw.CR2", FileKind::Pictures},
            {"report.docx", FileKind::Documents}, {"notes.txt", FileKind::Documents}, {"a.b.pdf", FileKind::Documents},
            {"holiday.MOV", FileKind::Video},     {"clip.mkv", FileKind::Video},      {"song.flac", FileKind::Audio},
            {"voice.m4a", FileKind::Audio},       {"backup.tar.gz", FileKind::Archives}, {"x.7z", FileKind::Archives},
            {"random.bin", FileKind::Other},      {"README", FileKind::Other},        {".profile", FileKind::Other},
            {"trailing.jpg ", FileKind::Pictures}, {"dir.jpg\\noext", FileKind::Other},
        };
        for (const auto& c : cases) QVERIFY2(fileKindOf(QString::fromUtf8(c.name)) == c.kind, c.name);
    }

    // Sizes as people type them, in the list's powers of 1024; anything else is no size.
    void sizeTexts() {
        const struct {
            const char* text;
            std::optional<std::uint64_t> bytes;
        } cases[] = {
            {"0", 0},          {"4096", 4096},       {"1 KB", 1024},       {"1k", 1024},
            {"1.5 MB", 1572864}, {"1,5 mb", 1572864}, {"2G", 2147483648ull}, {"2 GiB", 2147483648ull},
            {"1 TB", 1099511627776ull}, {"  12 B ", 12}, {"", std::nullopt}, {"KB", std::nullopt},
            {"-5", std::nullopt}, {"1 PB", std::nullopt}, {"1e3", std::nullopt},
            {"99999999999999999999 TB", std::nullopt},
        };
        for (const auto& c : cases) {
            const auto got = parseSizeText(QString::fromUtf8(c.text));
            QVERIFY2(got == c.bytes, c.text);
        }
    }

    // Each file's state is told in words in the list, in the same colour there and in the
    // tree, and the legend shows each colour with the state's name; a folder opened with its
    // expander colours its deleted children as a click on its label does.
    void oneColourPerStateInTreeListAndLegend() {
        Results s("reuse-exfat.img");
        QVERIFY(s.scan());
        QVERIFY(s.search(QStringLiteral(".")));
        const struct {
            const char* name;
            FileState state;
            const char* text;
        } cases[] = {
            {"keep.txt", FileState::Live, "live"},
            {"untouched.bin", FileState::Intact, "deleted, intact"},
            {"partly reused.bin", FileState::PartlyOverwritten, "deleted, partly overwritten (50%)"},
            {"wholly reused.bin", FileState::Overwritten, "deleted, overwritten"},
        };
        for (const auto& c : cases) {
            QTreeWidgetItem* row = s.row("ROOT\\" + QString::fromUtf8(c.name));
            QVERIFY2(row != nullptr, c.name);
            QCOMPARE(row->text(ScanPage::kStateColumn), QString::fromUtf8(c.text));
            if (c.state == FileState::Live) {
                QVERIFY(!row->data(0, Qt::ForegroundRole).isValid());
            } else {
                QCOMPARE(row->foreground(0).color(), fileStateColor(c.state));
                QCOMPARE(row->foreground(ScanPage::kStateColumn).color(), fileStateColor(c.state));
            }
        }
        for (const auto& c : cases) {
            const QString name = QString::fromUtf8(c.name);
            QTreeWidgetItem* item = s.topItem(name);
            QVERIFY2(item != nullptr, c.name);
            QCOMPARE(fileStateOfTreeColor(s.page->tree()->itemTextColor(item)), c.state);
            QCOMPARE(s.page->tree()->itemTextColor(item), fileStateTreeColor(c.state));
            // A click on the tree item lists it in the same words and colour.
            s.clickLabel(item);
            QCOMPARE(s.list()->itemCount(), 1);
            QCOMPARE(s.list()->itemText(0, ScanPage::kStateColumn), QString::fromUtf8(c.text));
        }
        // Every state's colour is its own.
        QSet<QRgb> colours;
        for (int st = 1; st < kFileStateCount; ++st) colours.insert(fileStateColor(FileState(st)).rgb());
        QCOMPARE(colours.size(), kFileStateCount - 1);
        QVERIFY(!fileStateColor(FileState::Live).isValid());
        // The legend: a label per state, its name in its colour, its meaning as tooltip.
        StateLegend* legend = s.page->stateLegend();
        QVERIFY(legend->isVisibleTo(s.page));
        for (int st = 0; st < kFileStateCount; ++st) {
            auto* label = legend->findChild<QLabel*>(QStringLiteral("legend-%1").arg(st));
            QVERIFY(label != nullptr);
            QVERIFY(label->text().contains(fileStateName(FileState(st))));
            if (st > 0) QVERIFY(label->text().contains(fileStateColor(FileState(st)).name()));
            QCOMPARE(label->toolTip(), fileStateMeaning(FileState(st)));
        }
        uitest::renderToPng(s.page, "page-139-states-and-legend");
    }

    // NTFS: a deleted folder, and its deleted children opened by the expander, coloured as a
    // click on its label colours them.
    void expandedFoldersShowTheirChildrensStates() {
        Results n("ntfs-basic.img");
        QVERIFY(n.scan());
        QTreeWidgetItem* gone = n.topItem("gone");
        QVERIFY(gone != nullptr);
        QCOMPARE(n.page->tree()->itemTextColor(gone), fileStateTreeColor(FileState::Deleted));
        n.page->tree()->expandItem(gone);
        QVERIFY(gone->childCount() > 0);
        for (int i = 0; i < gone->childCount(); ++i) {
            QTreeWidgetItem* c = gone->child(i);
            const ItemData data = n.page->tree()->itemData(c);
            const EntryState want = entryState(*n.page->session(), data, n.page->tree()->itemData(gone));
            QVERIFY2(want.state != FileState::Live, qPrintable(c->text(0)));
            QCOMPARE(n.page->tree()->itemTextColor(c), fileStateTreeColor(want.state));
        }
    }

    // The filter row shows the rows of the kind, state and size asked for, of a folder's
    // listing and of search results alike; the box in the title ticks the rows shown only.
    void filterRowShowsWhatIsAsked() {
        Results s("reuse-exfat.img");
        QVERIFY(s.scan());
        QVERIFY(s.search(QStringLiteral(".")));
        QCOMPARE(s.list()->itemCount(), 9);
        ListFilter* f = s.page->listFilter();
        const auto kindIndex = [f](FileKind k) { return f->kindBox()->findData(static_cast<int>(k)); };
        const auto stateIndex = [f](const char* text) { return f->stateBox()->findText(QString::fromLatin1(text)); };
        const struct {
            int kind;  // index in the box (0: all)
            const char* state;
            const char* from;
            const char* to;
            QStringList shown;
        } cases[] = {
            {kindIndex(FileKind::Pictures), "All states", "", "", {"picture.png"}},
            {kindIndex(FileKind::Documents), "All states", "", "", {"keep.txt", "notes.txt"}},
            {0, "Deleted, all", "", "", {"partly reused.bin", "untouched.bin", "wholly reused.bin"}},
            {0, "Deleted, intact", "", "", {"untouched.bin"}},
            {kindIndex(FileKind::Other), "Deleted, overwritten", "", "", {"wholly reused.bin"}},
            {0, "Live", "1 KB", "4 KB", {"keep.txt", "picture.png"}},
            {0, "All states", "5.5 MB", "", {"filler.bin"}},
            {0, "All states", "", "45", {"notes.txt"}},
            {kindIndex(FileKind::Video), "All states", "", "", {}},
            // A size that cannot be read takes every file.
            {kindIndex(FileKind::Documents), "All states", "lots", "", {"keep.txt", "notes.txt"}},
        };
        for (const auto& c : cases) {
            f->clear();
            f->kindBox()->setCurrentIndex(c.kind);
            f->stateBox()->setCurrentIndex(stateIndex(c.state));
            f->minSizeEdit()->setText(QString::fromLatin1(c.from));
            f->maxSizeEdit()->setText(QString::fromLatin1(c.to));
            QStringList want;
            for (const QString& n : c.shown) want << "ROOT\\" + n;
            const QString tag = QStringLiteral("%1 / %2 / %3-%4").arg(f->kindBox()->currentText(), c.state, c.from, c.to);
            QVERIFY2(s.shownRows() == want, qPrintable(tag + ": " + s.shownRows().join(", ")));
            QCOMPARE(f->shownText()->text(), QStringLiteral("%1 of 9 files shown").arg(want.size()));
        }
        // The box in the title ticks the pictures and documents shown, and nothing else.
        f->clear();
        QVERIFY(f->shownText()->text().isEmpty());
        f->kindBox()->setCurrentIndex(kindIndex(FileKind::Documents));
        s.list()->onHeaderClicked(0);
        QCOMPARE(s.list()->headerImage(), 2);
        f->clear();
        QStringList ticked;
        for (int r = 0; r < s.list()->itemCount(); ++r)
            if (s.list()->isChecked(r)) ticked << s.list()->itemText(r, 0);
        ticked.sort();
        QCOMPARE(ticked, (QStringList{"ROOT\\keep.txt", "ROOT\\notes.txt"}));
        QCOMPARE(s.list()->headerImage(), 1);
        // A folder's listing is filtered as it is filled.
        f->stateBox()->setCurrentIndex(stateIndex("Deleted, all"));
        s.clickLabel(s.topItem("keep.txt"));
        QCOMPARE(s.list()->itemCount(), 1);
        QVERIFY(s.shownRows().isEmpty());
        QCOMPARE(f->shownText()->text(), QStringLiteral("0 of 1 files shown"));
        uitest::renderToPng(s.page, "page-139-filtered");
    }

    // A file's box is one box, in the tree, in its folder's listing and among search results,
    // whichever was ticked; folders never read are read when a result below them is ticked.
    void checkBoxesAgreeBetweenTreeListAndSearch() {
        Results s("ntfs-basic.img");
        QVERIFY(s.scan());
        CheckTree* tree = s.page->tree();
        QTreeWidgetItem* many = s.topItem("many");
        QVERIFY(many != nullptr);

        // Search results below a folder never read follow the folder's box.
        QVERIFY(s.search(QStringLiteral("file00")));
        QCOMPARE(s.list()->itemCount(), 10);
        for (int r = 0; r < 10; ++r) QVERIFY(!s.list()->isChecked(r));
        tree->setCheck(many, true);
        for (int r = 0; r < 10; ++r) QVERIFY2(s.list()->isChecked(r), qPrintable(s.list()->itemText(r, 0)));
        QCOMPARE(s.list()->headerImage(), 2);
        // Unticking a result unticks its file in the tree (the folder is read for it).
        s.row("ROOT\\many\\file003.txt")->setCheckState(0, Qt::Unchecked);
        QTreeWidgetItem* file003 = Results::child(many, "file003.txt");
        QVERIFY(file003 != nullptr);
        QVERIFY(!tree->isChecked(file003));
        QCOMPARE(tree->stateImage(many) & 3, int(kStateTriState));
        QVERIFY(s.list()->isChecked(s.list()->indexOfTopLevelItem(s.row("ROOT\\many\\file004.txt"))));
        QCOMPARE(s.list()->headerImage(), 1);

        // A result two folders down, neither read: ticking it ticks it alone.
        QVERIFY(s.search(QStringLiteral("^small")));
        QTreeWidgetItem* smallRow = s.row(QStringLiteral("ROOT\\compressed\\inner\\small.txt"));
        QVERIFY(smallRow != nullptr);
        smallRow->setCheckState(0, Qt::Checked);
        QTreeWidgetItem* compressed = s.topItem("compressed");
        QTreeWidgetItem* inner = Results::child(compressed, "inner");
        QVERIFY(inner != nullptr);
        QTreeWidgetItem* small = Results::child(inner, "small.txt");
        QVERIFY(small != nullptr);
        QVERIFY(tree->isChecked(small));
        QCOMPARE(tree->stateImage(inner) & 3, int(kStateChecked));
        QCOMPARE(tree->stateImage(compressed) & 3, int(kStateTriState));
        QCOMPARE(smallRow->checkState(0), Qt::Checked);

        // A folder's listing shows the tree's boxes, and follows the tree.
        s.clickLabel(many);
        QCOMPARE(s.list()->itemCount(), 300);
        for (int r = 0; r < s.list()->itemCount(); ++r)
            QCOMPARE(s.list()->isChecked(r), s.list()->itemText(r, 0) != QLatin1String("file003.txt"));
        // (A partly checked folder's box checks it all first, as a click on it does.)
        tree->setCheck(many, true);
        for (int r = 0; r < s.list()->itemCount(); ++r) QVERIFY(s.list()->isChecked(r));
        tree->setCheck(many, false);
        for (int r = 0; r < s.list()->itemCount(); ++r) QVERIFY(!s.list()->isChecked(r));
        tree->setCheck(Results::child(many, "file010.txt"), true);
        QVERIFY(s.list()->isChecked(s.list()->indexOfTopLevelItem(s.row("file010.txt"))));
        // And the search results again show what the tree holds.
        QVERIFY(s.search(QStringLiteral("file01|small")));
        for (int r = 0; r < s.list()->itemCount(); ++r) {
            const QString path = s.list()->itemText(r, 0);
            QCOMPARE(s.list()->isChecked(r), path.endsWith("file010.txt") || path.endsWith("\\small.txt"));
        }
        // What Save writes is what the boxes show.
        QTemporaryDir out;
        FolderChoice choice(out.path());
        QTest::mouseClick(s.page->saveButton(), Qt::LeftButton);
        QVERIFY(s.waitForWork());
        QStringList written;
        QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) written << QDir(out.path()).relativeFilePath(it.next());
        written.sort();
        QCOMPARE(written, (QStringList{"compressed/inner/small.txt", "many/file010.txt"}));
    }

    // After a save its message stays as it was, with the account below it: the files and bytes
    // written and the folder, the files left out and why; "Open folder" opens that folder.
    void saveTellsWhatItWroteAndOpensTheFolder() {
        Results s("reuse-exfat.img");
        QVERIFY(s.scan());
        QTemporaryDir out;
        FolderChoice choice(out.path() + "/all");
        QDir().mkpath(choice.folder);
        s.page->tree()->setCheck(s.root(), true);
        s.log.pressReportAction = true;
        QTest::mouseClick(s.page->saveButton(), Qt::LeftButton);
        QVERIFY(s.waitForWork());
        QCOMPARE(s.log.notices.last(), QStringLiteral("work done"));
        QVERIFY(!s.log.reports.isEmpty());
        const Report all = s.log.reports.last();
        QCOMPARE(all.text, QStringLiteral("work done"));
        QCOMPARE(withoutMnemonic(all.actionText), QStringLiteral("Open folder"));
        // The bytes: what lies in the folder now.
        qint64 bytes = 0;
        int files = 0;
        QDirIterator it(choice.folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            bytes += QFileInfo(it.next()).size();
            ++files;
        }
        QVERIFY(files >= 7);
        const QString saved = QStringLiteral("Saved %1 file(s), %2 (%3 bytes), into %4.")
                                  .arg(files)
                                  .arg(QString::fromStdString(formatSizeText(std::uint64_t(bytes))),
                                       QLocale(QLocale::English).toString(bytes), choice.folder);
        QVERIFY2(all.details.startsWith(saved), qPrintable(all.details + "\n" + saved));
        QCOMPARE(choice.opened, QStringList{choice.folder});

        // "Intact files only": the two overwritten files are left out, and the account says so.
        s.log.pressReportAction = false;
        s.page->intactOnlyBox()->setChecked(true);
        choice.folder = out.path() + "/intact";
        QDir().mkpath(choice.folder);
        QTest::mouseClick(s.page->saveButton(), Qt::LeftButton);
        QVERIFY(s.waitForWork());
        const Report intact = s.log.reports.last();
        QCOMPARE(intact.text, QStringLiteral("work done"));
        QVERIFY2(intact.details.contains(QStringLiteral("Saved 7 file(s)")), qPrintable(intact.details));
        QVERIFY2(intact.details.contains(QStringLiteral("2 deleted file(s) were left out")), qPrintable(intact.details));
        QCOMPARE(choice.opened.size(), 1);
    }

    // The account's parts, each where it applies.
    void saveSummaryTexts() {
        SaveResult failed;
        failed.error = "The folder /out cannot be made: Permission denied.";
        QCOMPARE(saveSummaryText(failed, "/out", 0), QStringLiteral("The folder /out cannot be made: Permission denied."));

        SaveResult empty;
        QVERIFY(saveSummaryText(empty, "/out", 0).startsWith(QStringLiteral("There was no file to save")));

        SaveResult some;
        some.files = 3;
        some.written = 2;
        some.failed = 1;
        some.bytes = 1536;
        some.interrupted = "/out/big.bin";
        some.problems.push_back({"/out/bad name", 0, "Invalid argument"});
        const QString text = saveSummaryText(some, "/out", 4);
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("Saved 2 file(s), 1.50 KB (1,536 bytes), into /out."));
        QVERIFY(lines.value(1).startsWith(QStringLiteral("4 deleted file(s) were left out")));
        QVERIFY(lines.value(2).startsWith(QStringLiteral("/out/big.bin was being written when the save was stopped")));
        QCOMPARE(lines.value(3), QStringLiteral("1 file(s) could not be written:"));
        QCOMPARE(lines.value(4), QStringLiteral("  /out/bad name (Invalid argument)"));
    }

    // Enter presses each page's default button (Next; on the results page Save, and Search in
    // the search field); the arrows move through the tree and the list, the preview following;
    // every button has a mnemonic of its own; Tab goes down the page and ends at its buttons.
    void keyboardFlow() {
        Results s("ntfs-basic.img");
        QVERIFY(s.mode != nullptr);
        QVERIFY(s.mode->nextButton()->isDefault());
        s.mode->show();
        QTest::keyClick(s.mode, Qt::Key_Return);
        s.page = qobject_cast<ScanPage*>(s.app->visiblePage());
        QVERIFY2(s.page != nullptr, "Enter on the recovery mode page goes on to the scan");
        QVERIFY(s.waitForWork());
        QCOMPARE(s.page->state(), ScanPage::State::Done);
        QVERIFY(s.page->saveButton()->isDefault());

        // Enter in the search field searches.
        s.page->searchEdit()->setFocus();
        s.page->searchEdit()->setText(QStringLiteral("file00"));
        QTest::keyClick(s.page->searchEdit(), Qt::Key_Return);
        QVERIFY(s.waitForWork());
        QCOMPARE(s.log.notices.last(), QStringLiteral("Searching Finished"));
        QCOMPARE(s.list()->itemCount(), 10);

        // Down in the list: the preview shows the next file.
        s.list()->setFocus();
        s.list()->setCurrentItem(s.list()->topLevelItem(0));
        QVERIFY(s.waitForPreview());
        QTest::keyClick(s.list(), Qt::Key_Down);
        QVERIFY(s.waitForPreview());
        QVERIFY2(s.page->preview()->headerText().startsWith(s.list()->itemText(1, 0)),
                 qPrintable(s.page->preview()->headerText()));

        // Enter in the list saves (the folder is asked for first).
        FolderChoice choice{QString()};
        QTest::keyClick(s.list(), Qt::Key_Return);
        QCOMPARE(choice.asked, 1);
        QCOMPARE(s.log.notices.last(), QStringLiteral("select output folder"));

        // Down in the tree: from a file to the next item, listed and previewed as if clicked;
        // onto a folder, the file's preview goes.
        CheckTree* tree = s.page->tree();
        QTreeWidgetItem* root = s.root();
        const auto isFile = [&](QTreeWidgetItem* item) {
            return s.page->session()->saveKind(tree->itemData(item)) == SaveKind::File;
        };
        int fileRow = -1;
        for (int i = 0; i + 1 < root->childCount() && fileRow < 0; ++i)
            if (isFile(root->child(i)) && isFile(root->child(i + 1))) fileRow = i;
        QVERIFY(fileRow >= 0);
        tree->setFocus();
        tree->setCurrentItem(root->child(fileRow));
        QTest::keyClick(tree, Qt::Key_Down);
        QTreeWidgetItem* next = root->child(fileRow + 1);
        QCOMPARE(tree->currentItem(), next);
        QCOMPARE(s.list()->itemCount(), 1);
        QCOMPARE(s.list()->itemText(0, 0), next->text(0));
        QVERIFY(s.waitForPreview());
        QVERIFY(s.page->preview()->headerText().startsWith(QStringLiteral("ROOT\\") + next->text(0)));
        QTreeWidgetItem* many = s.topItem("many");
        tree->setCurrentItem(root->child(root->indexOfChild(many) - 1));
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->currentItem(), many);
        QCOMPARE(s.page->preview()->kind(), PreviewPane::Kind::None);
        QCOMPARE(s.list()->itemCount(), 300);

        // Mnemonics: every button shown has one, no two alike (labelled fields included).
        QSet<QChar> letters;
        QStringList texts;
        for (QAbstractButton* b : s.page->findChildren<QAbstractButton*>()) {
            if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QToolButton*>(b)) continue;
            if (!b->isVisibleTo(s.page) || b->text().isEmpty()) continue;
            const qsizetype at = b->text().indexOf('&');
            QVERIFY2(at >= 0 && at + 1 < b->text().size(), qPrintable(b->text()));
            const QChar letter = b->text()[at + 1].toUpper();
            QVERIFY2(!letters.contains(letter), qPrintable(b->text()));
            letters.insert(letter);
            texts << b->text();
        }
        for (QLabel* label : s.page->findChildren<QLabel*>()) {
            if (label->buddy() == nullptr) continue;
            const qsizetype at = label->text().indexOf('&');
            QVERIFY2(at >= 0 && !letters.contains(label->text()[at + 1].toUpper()), qPrintable(label->text()));
            letters.insert(label->text()[at + 1].toUpper());
        }
        QVERIFY(texts.contains(QStringLiteral("&Save")));
        QVERIFY(texts.contains(QStringLiteral("&Back")));
        QVERIFY(texts.contains(QStringLiteral("&Help")));
        // The texts still read as they did.
        QCOMPARE(withoutMnemonic(s.page->saveButton()->text()), QStringLiteral("Save"));
        QCOMPARE(withoutMnemonic(s.page->searchButton()->text()), QStringLiteral("Search"));

        // Tab: down the page, then the buttons at its foot.
        QList<QWidget*> chain;
        for (QWidget* w = s.page->searchEdit(); chain.size() < 200; w = w->nextInFocusChain()) {
            if (w->isVisibleTo(s.page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && s.page->isAncestorOf(w) &&
                !chain.contains(w))
                chain << w;
            if (w->nextInFocusChain() == s.page->searchEdit()) break;
        }
        const QList<QWidget*> expected{static_cast<QWidget*>(s.page->searchEdit()),
                                       s.page->searchButton(),
                                       s.page->intactOnlyBox(),
                                       s.page->listFilter()->kindBox(),
                                       s.page->listFilter()->stateBox(),
                                       s.page->listFilter()->minSizeEdit(),
                                       s.page->listFilter()->maxSizeEdit(),
                                       s.page->tree(),
                                       s.page->fileList(),
                                       s.page->helpButton(),
                                       s.page->backButton(),
                                       s.page->saveButton(),
                                       s.page->exportButton()};
        qsizetype last = -1;
        for (QWidget* w : expected) {
            const qsizetype at = chain.indexOf(w);
            QVERIFY2(at > last, qPrintable(w->metaObject()->className() + QStringLiteral(" ") + w->objectName()));
            last = at;
        }
    }
};

CORVELLO_UI_TEST(ListsTest);

#include "Lists_qtest.moc"
