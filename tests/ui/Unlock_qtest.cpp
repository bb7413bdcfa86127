// The key dialog of the wizard on the committed BitLocker and LUKS fixtures: a wrong key is
// refused with its reason and nothing unlocked, the right password or recovery key unlocks, and
// the wizard then scans the volume it holds and saves its files byte for byte; the volume's key
// goes when the pages that read it go.
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QComboBox>
#include <QTableWidget>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "UiTestSupport.h"
#include "device/FileReadSeek.h"
#include "scan/Volumes.h"
#include "ui/CheckTree.h"
#include "cli/Cli.h"
#include "ui/DriveTreePage.h"
#include "ui/PartitionScanModePage.h"
#include "ui/RawRecoveryDialog.h"
#include "ui/VolumeListPage.h"
#include "ui/RecoveryModePage.h"
#include "ui/ScanPage.h"
#include "ui/UnlockDialog.h"
#include "ui/VolumeInformationPage.h"
#include "ui/WizardApp.h"
#include "ui/WizardSteps.h"

using namespace corvello;
using namespace corvello::ui;

namespace {

constexpr int kLongWait = 120000;

// A secret of the fixture's NAME.keys.
QString keyOf(const QString& image, const QString& kind) {
    QFile f(QStringLiteral(CORVELLO_SOURCE_FIXTURES "/") + image + ".keys");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(kind.toUtf8() + '\t')) return QString::fromUtf8(line.mid(kind.size() + 1));
    return {};
}

// Live files of the manifest: path -> sha256 (hex).
QMap<QString, QByteArray> manifest(const QString& name) {
    QMap<QString, QByteArray> files;
    QFile f(QStringLiteral(CORVELLO_SOURCE_FIXTURES "/") + name + ".manifest");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        if (cols.size() == 5 && cols[0] == "f" && cols[1] == "live") files.insert(QString::fromUtf8(cols[4]), cols[3]);
    }
    return files;
}

QMap<QString, QByteArray> writtenFiles(const QString& dir) {
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out.insert(QDir(dir).relativeFilePath(path), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

// The key with its last character changed: the same shape, not the same key.
QString wrongKeyOf(QString key) {
    key[key.size() - 1] = key.back() == QLatin1Char('1') ? QLatin1Char('2') : QLatin1Char('1');
    return key;
}

// Renders at QT_SCALE_FACTOR 2 get names of their own.
QString scaled(const QString& name) {
    const QString factor = qEnvironmentVariable("QT_SCALE_FACTOR");
    return factor.isEmpty() || factor == QLatin1String("1") ? name : name + "@" + factor + "x";
}

bool waitWhile(const std::function<bool()>& condition, int timeout = kLongWait) {
    QElapsedTimer t;
    t.start();
    while (condition() && t.elapsed() < timeout) QTest::qWait(20);
    QCoreApplication::processEvents();
    return !condition();
}

// Types the key into the dialog as a user would, presses OK and waits for the attempt's end.
void attempt(UnlockDialog* dialog, UnlockDialog::KeyKind kind, const QString& key) {
    dialog->choose(kind);
    dialog->secretEdit()->clear();
    QTest::keyClicks(dialog->secretEdit(), key);
    QSignalSpy ended(dialog, &UnlockDialog::attemptEnded);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    if (ended.isEmpty()) ended.wait(kLongWait);
}

// The medium of a bare volume image, with the record the first page makes of it.
struct Medium {
    ScanSelection selection;
    FileReadSeek reader{&selection};
    VolumeRecord volume;
    explicit Medium(const QString& image) {
        reader.open(uitest::fixture(image).toStdString());
        volume = volumeAtStart(reader);
    }
};

// A disk whose MBR holds one Linux partition at sector 2048: the volume image.
QString diskWith(const QString& dir, const QString& volumeImage) {
    QFile volume(uitest::fixture(volumeImage));
    volume.open(QIODevice::ReadOnly);
    const QByteArray bytes = volume.readAll();
    const qint64 count = (bytes.size() + 511) / 512;
    QByteArray disk((2048 + count + 2048) * 512, '\0');
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) disk[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    disk[446 + 4] = static_cast<char>(0x83);
    put32(446 + 8, 2048);
    put32(446 + 12, static_cast<quint32>(count));
    disk[510] = 0x55;
    disk[511] = static_cast<char>(0xAA);
    disk.replace(2048 * 512, bytes.size(), bytes);
    const QString path = dir + "/disk.img";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(disk);
    return path;
}

// The category label without its " (N)" count, and how many files it holds.
std::map<QString, int> carvedCounts(RawRecoveryDialog* page) {
    std::map<QString, int> counts;
    QTreeWidgetItem* root = page->rootItem();
    for (int c = 0; root != nullptr && c < root->childCount(); ++c) {
        QString label = root->child(c)->text(0);
        const qsizetype open = label.lastIndexOf(QStringLiteral(" ("));
        if (open > 0) label = label.left(open);
        if (root->child(c)->childCount() > 0) counts[label] = root->child(c)->childCount();
    }
    return counts;
}


// From the first page, with the last disk opened chosen, through the partition-scan mode to the
// volume list; null when a page is not where it should be.
VolumeListPage* toVolumeList(WizardApp& app) {
    DriveTreePage* first = app.firstPage();
    QTreeWidgetItem* drives = first->drivesRoot();
    first->tree()->setCurrentItem(drives->child(drives->childCount() - 1));
    QTest::mouseClick(first->nextButton(), Qt::LeftButton);
    auto* modes = qobject_cast<PartitionScanModePage*>(app.visiblePage());
    if (modes == nullptr) return nullptr;
    QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
    return qobject_cast<VolumeListPage*>(app.visiblePage());
}

// From the first page with the fixture's disk opened, through the volume list (the row pick
// names; -1 for none) and the recovery mode, to the finished standard scan; null when a page is
// not where it should be, the volume is not read through a source of its own where ownSource
// says it must be, or the scan did not end done.
ScanPage* scanOfRow(WizardApp& app, const QString& image, bool ownSource, const std::function<int(QTableWidget*)>& pick) {
    if (!app.startUp({uitest::fixture(image)})) return nullptr;
    auto* list = toVolumeList(app);
    if (list == nullptr) return nullptr;
    const int row = pick(list->list());
    if (row < 0) return nullptr;
    list->list()->selectRow(row);
    QTest::mouseClick(list->nextButton(), Qt::LeftButton);
    auto* mode = qobject_cast<RecoveryModePage*>(app.visiblePage());
    if (mode == nullptr || (ownSource && mode->volumeSource == nullptr)) return nullptr;
    QTest::mouseClick(mode->nextButton(), Qt::LeftButton);
    auto* scan = qobject_cast<ScanPage*>(app.visiblePage());
    if (scan == nullptr || !waitWhile([scan] { return scan->workerRunning(); }) || scan->state() != ScanPage::State::Done)
        return nullptr;
    return scan;
}

// Saves the scan's folder of the name (Documents) through the page's Save and compares every file
// directly in it with the fixture's manifest.
void savesDocumentsAsTheManifest(ScanPage* scan, const QString& fixture, const QString& folder = QStringLiteral("Documents")) {
    QTreeWidgetItem* root = scan->tree()->topLevelItem(0);
    QTreeWidgetItem* documents = nullptr;
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == folder) documents = root->child(i);
    QVERIFY(documents != nullptr);
    QTemporaryDir out;
    ScanPage::folderChooser = [&out](QWidget*) { return out.path(); };
    scan->tree()->setCurrentItem(documents);
    QTest::mouseClick(scan->saveButton(), Qt::LeftButton);
    QVERIFY(waitWhile([scan] { return scan->workerRunning(); }));
    ScanPage::folderChooser = {};
    const QMap<QString, QByteArray> files = manifest(fixture);
    const QMap<QString, QByteArray> written = writtenFiles(out.path());
    int compared = 0;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!it.key().startsWith(folder + "/") || it.key().count('/') != 1) continue;
        QCOMPARE(written.value(it.key().mid(folder.size() + 1)), it.value());
        ++compared;
    }
    QVERIFY(compared > 0);
}

}  // namespace

Q_DECLARE_METATYPE(UnlockDialog::KeyKind)

class UnlockDialogTest : public QObject {
    Q_OBJECT
private slots:
    void wrongKeyIsRefusedAndTheRightOneUnlocks_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<UnlockDialog::KeyKind>("kind");
        QTest::addColumn<QString>("keysRow");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("wrongText");
        QTest::newRow("LUKS 2 passphrase") << "luks2-ext4" << UnlockDialog::KeyKind::Password << "passphrase" << "extX"
                                           << "The passphrase given does not unlock the LUKS volume. Try again.";
        QTest::newRow("BitLocker password")
            << "bitlocker-ntfs" << UnlockDialog::KeyKind::Password << "password" << "NTFS"
            << "The password given does not unlock the BitLocker volume (its protectors: password, recovery password). Try again.";
        QTest::newRow("BitLocker recovery key")
            << "bitlocker-ntfs" << UnlockDialog::KeyKind::RecoveryKey << "recovery-password" << "NTFS"
            << "The recovery password given does not unlock the BitLocker volume (its protectors: password, recovery "
               "password). Try again.";
    }
    void wrongKeyIsRefusedAndTheRightOneUnlocks() {
        QFETCH(QString, image);
        QFETCH(UnlockDialog::KeyKind, kind);
        QFETCH(QString, keysRow);
        QFETCH(QString, inner);
        QFETCH(QString, wrongText);
        Medium m(image + ".img");
        QCOMPARE(QString::fromStdU16String(m.volume.fileSystem), image.startsWith("luks") ? QString("LUKS") : QString("BitLocker"));
        const UnlockResult probe = unlockVolume(m.reader, 0, m.reader.sourceBytes(), UnlockSecret{});
        QCOMPARE(int(probe.status), int(UnlockStatus::NeedsSecret));
        UnlockDialog dialog(nullptr, m.reader, m.volume, 0, m.reader.sourceBytes(), probe.protectors);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.secretEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.recoveryKeyChoice()->isVisibleTo(&dialog), image.startsWith("bitlocker"));
        const QString name = image + (kind == UnlockDialog::KeyKind::RecoveryKey ? "-recovery" : "");
        uitest::renderToPng(&dialog, scaled("keydlg-" + name));

        // A wrong key of the right shape: refused in the dialog, which stays open for another try.
        const QString right = keyOf(image, keysRow);
        QVERIFY(!right.isEmpty());
        attempt(&dialog, kind, wrongKeyOf(right));
        QVERIFY(!dialog.busy());
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.errorText()->isVisible());
        QCOMPARE(dialog.errorText()->text(), wrongText);
        QVERIFY(dialog.takeUnlocked().source == nullptr);
        QVERIFY(dialog.okButton()->isEnabled());
        uitest::renderToPng(&dialog, scaled("keydlg-" + name + "-wrong"));

        // "Show" unmasks what was typed.
        QTest::mouseClick(dialog.showCheck(), Qt::LeftButton);
        QCOMPARE(dialog.secretEdit()->echoMode(), QLineEdit::Normal);

        attempt(&dialog, kind, right);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.secretEdit()->text().isEmpty());
        UnlockedVolume opened = dialog.takeUnlocked();
        QVERIFY(opened.source != nullptr);
        QCOMPARE(QString::fromStdU16String(opened.record.fileSystem), inner);
        QCOMPARE(opened.record.startSector, std::int64_t{0});
    }

    // A recovery key that is not 48 digits is caught before any unlocking; blanks and missing
    // dashes are forgiven.
    void recoveryKeyShapeIsChecked() {
        Medium m("bitlocker-ntfs.img");
        UnlockDialog dialog(nullptr, m.reader, m.volume, 0, m.reader.sourceBytes(), "recovery password, password");
        dialog.show();
        dialog.choose(UnlockDialog::KeyKind::RecoveryKey);
        QTest::keyClicks(dialog.secretEdit(), "123456-123456");
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(!dialog.busy());
        QVERIFY(dialog.errorText()->text().startsWith("A recovery key has 48 digits in 8 groups of 6"));
        QString digits = keyOf("bitlocker-ntfs", "recovery-password");
        digits.replace('-', ' ');
        attempt(&dialog, UnlockDialog::KeyKind::RecoveryKey, digits);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // A BitLocker volume that only a TPM or a smart card would open otherwise asks for the recovery key.
    void tpmOnlyVolumeAsksForTheRecoveryKey() {
        Medium m("bitlocker-ntfs.img");
        UnlockDialog dialog(nullptr, m.reader, m.volume, 0, m.reader.sourceBytes(), "TPM, recovery password");
        QVERIFY(dialog.recoveryKeyChoice()->isChecked());
        QCOMPARE(dialog.errorText()->text(),
                 QStringLiteral("A TPM or smart card protector cannot be used here: give the recovery password instead."));
    }

    // A key file (LUKS) unlocks; a missing one is named.
    void keyFileUnlocks() {
        Medium m("luks2-ext4.img");
        QTemporaryDir dir;
        const QString path = dir.filePath("volume.key");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex(keyOf("luks2-ext4", "keyfile").toLatin1()));
        f.close();
        UnlockDialog dialog(nullptr, m.reader, m.volume, 0, m.reader.sourceBytes(), {});
        dialog.show();
        dialog.choose(UnlockDialog::KeyKind::KeyFile);
        QVERIFY(!dialog.secretEdit()->isVisible());
        dialog.keyFileEdit()->setText(dir.filePath("missing.key"));
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(dialog.errorText()->text().startsWith("Cannot read the key file"));
        dialog.keyFileEdit()->setText(path);
        QSignalSpy ended(&dialog, &UnlockDialog::attemptEnded);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QVERIFY(ended.wait(kLongWait));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdU16String(dialog.takeUnlocked().record.fileSystem), QStringLiteral("extX"));
    }

    // The wizard: a locked volume image chosen, the dialog refuses a wrong key and opens with the
    // right one; the standard scan shows the volume's folders and saves its files byte for byte;
    // Back to the volume page lets the unlocked volume (and its key) go.
    void wizardUnlocksScansAndSaves_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<UnlockDialog::KeyKind>("kind");
        QTest::addColumn<QString>("keysRow");
        QTest::newRow("LUKS 2") << "luks2-ext4" << UnlockDialog::KeyKind::Password << "passphrase";
        // An encrypted Linux install: LVM 2 inside, its one logical volume with a file system read.
        QTest::newRow("LUKS 2 holding LVM 2") << "luks2-lvm" << UnlockDialog::KeyKind::Password << "passphrase";
        QTest::newRow("BitLocker") << "bitlocker-ntfs" << UnlockDialog::KeyKind::Password << "password";
        QTest::newRow("BitLocker recovery key") << "bitlocker-ntfs" << UnlockDialog::KeyKind::RecoveryKey << "recovery-password";
    }
    void wizardUnlocksScansAndSaves() {
        QFETCH(QString, image);
        QFETCH(UnlockDialog::KeyKind, kind);
        QFETCH(QString, keysRow);
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        installWizardSteps(app);
        QVERIFY(app.startUp());
        QVERIFY(app.firstPage()->addImageFile(uitest::fixture(image + ".img")));
        QTest::mouseClick(app.firstPage()->nextButton(), Qt::LeftButton);
        auto* info = qobject_cast<VolumeInformationPage*>(app.visiblePage());
        QVERIFY(info != nullptr);

        // The dialog is modal: it is answered from the event loop it runs.
        QString wrongError;
        bool wrongLeftOpen = false;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<UnlockDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            seen = true;
            attempt(dialog, kind, wrongKeyOf(keyOf(image, keysRow)));
            wrongError = dialog->errorText()->text();
            wrongLeftOpen = dialog->isVisible();
            attempt(dialog, kind, keyOf(image, keysRow));
        });
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        QVERIFY(seen);
        QVERIFY2(wrongError.contains("given does not unlock"), qPrintable(wrongError));
        QVERIFY(wrongLeftOpen);
        auto* mode = qobject_cast<RecoveryModePage*>(app.visiblePage());
        QVERIFY(mode != nullptr);
        QVERIFY(mode->volumeSource != nullptr);
        QVERIFY(info->unlockedVolume() == nullptr);  // the recovery-mode page holds it now
        const std::weak_ptr<ByteSource> source = mode->volumeSource;

        QTest::mouseClick(mode->nextButton(), Qt::LeftButton);
        auto* scan = qobject_cast<ScanPage*>(app.visiblePage());
        QVERIFY(scan != nullptr);
        QVERIFY(waitWhile([scan] { return scan->workerRunning(); }));
        QCOMPARE(int(scan->state()), int(ScanPage::State::Done));

        savesDocumentsAsTheManifest(scan, image);
        if (QTest::currentTestFailed()) return;
        uitest::renderToPng(scan, scaled("keydlg-scan-" + image));

        // Back from the scan and the recovery-mode pages: the unlocked volume goes with them.
        QTest::mouseClick(scan->backButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!source.expired());
        QTest::mouseClick(mode->backButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(source.expired());
    }

    // Raw recovery of a LUKS partition: the volume list's row, overridden with "RAW", asks for the
    // key in the same dialog and the page carves the unlocked volume: the files corvello-cli
    // carve finds in it with the key.
    void rawRecoveryOfALockedVolumeCarvesItUnlocked() {
        QTemporaryDir dir;
        const QString disk = diskWith(dir.path(), "luks2-carve.img");
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        installWizardSteps(app);
        QVERIFY(app.startUp({disk}));
        auto* list = toVolumeList(app);
        QVERIFY(list != nullptr);
        QCOMPARE(list->list()->rowCount(), 1);
        QCOMPARE(list->list()->item(0, VolumeListPage::FileSystemColumn)->text(), QStringLiteral("LUKS"));
        list->list()->selectRow(0);
        QTest::mouseClick(list->customCheck(), Qt::LeftButton, {}, QPoint(6, list->customCheck()->height() / 2));
        list->treatAs()->setCurrentText(QStringLiteral("RAW"));

        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<UnlockDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            seen = true;
            attempt(dialog, UnlockDialog::KeyKind::Password, keyOf("luks2-carve", "passphrase"));
        });
        QTest::mouseClick(list->nextButton(), Qt::LeftButton);
        QVERIFY(seen);
        auto* raw = qobject_cast<RawRecoveryDialog*>(app.visiblePage());
        QVERIFY(raw != nullptr);
        QSignalSpy ended(raw, &RawRecoveryDialog::runEnded);
        QTest::mouseClick(raw->parseButton(), Qt::LeftButton);
        QVERIFY(!ended.isEmpty() || ended.wait(kLongWait));
        const std::map<QString, int> found = carvedCounts(raw);
        QVERIFY(!found.empty());

        // corvello-cli carve of the same volume with its key.
        QFile password(dir.filePath("password"));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write(keyOf("luks2-carve", "passphrase").toUtf8() + "\n");
        password.close();
        std::ostringstream out, err;
        QCOMPARE(cli::runCli({"carve", uitest::fixture("luks2-carve.img").toStdString(), "--password-file",
                              password.fileName().toStdString(), "--out", dir.filePath("cli").toStdString()},
                             out, err),
                 0);
        std::map<QString, int> cli;
        for (const QString& line : QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList cols = line.split('\t');
            if (cols.size() == 2 && cols[1].toInt() > 0) cli[cols[0]] = cols[1].toInt();
        }
        QCOMPARE(found, cli);
    }

    // A logical volume striped over two physical volumes: the wizard reads it through its
    // extents (from the disk at its first sector it would read half another stripe's bytes), so
    // the standard scan finds its files and saves them as the manifest has them.
    void logicalVolumeIsReadThroughItsExtents() {
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        installWizardSteps(app);
        ScanPage* scan = scanOfRow(app, "lvm-striped.img", true, [](QTableWidget* list) {
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->item(r, VolumeListPage::FileSystemColumn)->text() == QLatin1String("extX") &&
                    list->item(r, VolumeListPage::StartSectorColumn)->text() == QLatin1String("4096"))
                    return r;
            return -1;
        });
        QVERIFY(scan != nullptr);
        savesDocumentsAsTheManifest(scan, "lvm-striped");
    }

    // An APFS volume's row (after its container's) is scanned through libfsapfs like any volume:
    // its files are at the top, saved as libfsapfs's own mount shows them.
    void apfsVolumeIsScannedAndSaved() {
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        installWizardSteps(app);
        // The disk's rows: its FAT32 volume, the APFS container, the container's volume.
        ScanPage* scan = scanOfRow(app, "apfs-gpt.img", false, [](QTableWidget* list) {
            return list->rowCount() == 3 &&
                           list->item(2, VolumeListPage::FileSystemColumn)->text() == QLatin1String("APFS")
                       ? 2
                       : -1;
        });
        QVERIFY(scan != nullptr);
        savesDocumentsAsTheManifest(scan, "apfs-gpt", QStringLiteral("a_directory"));
    }

    // Cancel leaves the volume page where it was, with nothing unlocked.
    void cancelStaysOnTheVolumePage() {
        uitest::FakeMachine machine;
        uitest::MessageLog log;
        QTemporaryDir lockDir;
        WizardApp app(lockDir.path());
        app.systemRoots = machine.roots;
        app.endHook = [](int) {};
        installWizardSteps(app);
        QVERIFY(app.startUp());
        QVERIFY(app.firstPage()->addImageFile(uitest::fixture("luks2-ext4.img")));
        QTest::mouseClick(app.firstPage()->nextButton(), Qt::LeftButton);
        auto* info = qobject_cast<VolumeInformationPage*>(app.visiblePage());
        QVERIFY(info != nullptr);
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<UnlockDialog*>(QApplication::activeModalWidget()))
                QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        });
        QTest::mouseClick(info->nextButton(), Qt::LeftButton);
        QCOMPARE(app.visiblePage(), static_cast<WizardPage*>(info));
        QVERIFY(info->unlockedVolume() == nullptr);
        QVERIFY(log.notices.isEmpty());
    }
};

CORVELLO_UI_TEST(UnlockDialogTest);

#include "Unlock_qtest.moc"
