// "Make an image first": a disk whose reads fail (here an image whose rescue map leaves one
// sector unread, so that its reads there fail as a bad sector's do) copied once into an image
// with its map from the first page, the image then opened there; an existing file is never
// overwritten.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "UiTestSupport.h"
#include "device/RescueMap.h"
#include "ui/DriveTreePage.h"
#include "ui/PartitionScanModePage.h"
#include "ui/VolumeListPage.h"
#include "ui/ImageFirstDialog.h"
#include "ui/WizardApp.h"

using namespace corvello;
using namespace corvello::ui;

namespace {

constexpr qint64 kUnreadAt = 40 * 512;

struct FirstPage {
    uitest::FakeMachine machine;
    uitest::MessageLog log;
    QTemporaryDir lockDir;
    QTemporaryDir work;
    std::unique_ptr<WizardApp> app;
    QString card;  // the failing medium
    QByteArray cardBytes;

    FirstPage() {
        app = std::make_unique<WizardApp>(lockDir.path());
        app->systemRoots = machine.roots;
        app->startUp();
        card = work.filePath(QStringLiteral("card.img"));
        QFile::copy(uitest::fixture(QStringLiteral("fat12-floppy.img")), card);
        QFile in(card);
        in.open(QIODevice::ReadOnly);
        cardBytes = in.readAll();
        RescueMap map(static_cast<std::uint64_t>(cardBytes.size()));
        map.mark(0, static_cast<std::uint64_t>(cardBytes.size()), AreaState::Rescued);
        map.mark(kUnreadAt, 512, AreaState::BadSector);
        QFile mapFile(card + QStringLiteral(".map"));
        mapFile.open(QIODevice::WriteOnly);
        mapFile.write(QByteArray::fromStdString(map.text({"written by the test"})));
    }
    DriveTreePage* first() const { return app->firstPage(); }
    ImageFirstDialog* openDialog() {
        if (!first()->addImageFile(card)) return nullptr;
        if (!first()->makeImageButton()->isEnabled()) return nullptr;
        QTest::mouseClick(first()->makeImageButton(), Qt::LeftButton);
        return first()->findChild<ImageFirstDialog*>();
    }
};

}  // namespace

class ImageFirstTest : public QObject {
    Q_OBJECT
private slots:
    // The copy reads every sector it can, leaves the bad one unread in the image's map (never
    // zeros taken for data), and the image opens on the first page, selected for Next.
    void copiesAFailingDiskOnceAndOpensTheImage() {
        FirstPage page;
        ImageFirstDialog* dialog = page.openDialog();
        QVERIFY(dialog != nullptr);
        const QString out = page.work.filePath(QStringLiteral("copy.img"));
        dialog->imageEdit()->setText(out);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 30000);
        QVERIFY2(dialog->statusLine()->text().contains(QStringLiteral("512 byte(s) could not be read")),
                 qPrintable(dialog->statusLine()->text()));
        QCOMPARE(dialog->readyImage(), out);
        uitest::renderToPng(dialog, QStringLiteral("image-first-done"));

        std::string why;
        const std::optional<RescueMap> map = RescueMap::load((out + QStringLiteral(".map")).toStdString(), why);
        QVERIFY2(map.has_value(), why.c_str());
        QCOMPARE(map->bytesIn(AreaState::Rescued), static_cast<std::uint64_t>(page.cardBytes.size() - 512));
        QVERIFY(map->stateAt(kUnreadAt) != AreaState::Rescued);
        QFile copy(out);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QByteArray copied = copy.readAll();
        QCOMPARE(copied.size(), page.cardBytes.size());
        QCOMPARE(copied.left(kUnreadAt), page.cardBytes.left(kUnreadAt));
        QCOMPARE(copied.mid(kUnreadAt + 512), page.cardBytes.mid(kUnreadAt + 512));

        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(page.first()->findChild<ImageFirstDialog*>() == nullptr);
        QVERIFY(page.first()->selectedItem() != nullptr);
        QCOMPARE(page.first()->selectedDevicePath(), out);
        QVERIFY(page.first()->statusLabel()->text().contains(QStringLiteral("click Next to recover from it")));
    }

    // A file that is there without a map is refused, and keeps its bytes; a name left empty
    // is asked for.
    void neverOverwritesAFile() {
        FirstPage page;
        ImageFirstDialog* dialog = page.openDialog();
        QVERIFY(dialog != nullptr);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QVERIFY(!dialog->running());
        QVERIFY(!page.log.notices.isEmpty());
        QVERIFY(page.log.notices.last().startsWith(QStringLiteral("Give the image file")));
        const QString out = page.work.filePath(QStringLiteral("precious.txt"));
        {
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the only copy");
        }
        dialog->imageEdit()->setText(out);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->running(), 30000);
        QVERIFY2(page.log.notices.last().contains(QStringLiteral("exists and no map beside it")),
                 qPrintable(page.log.notices.last()));
        QVERIFY(dialog->readyImage().isEmpty());
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the only copy"));
        QVERIFY(!QFile::exists(out + QStringLiteral(".map")));
    }

    // A disk whose partition table cannot be read (its first sector fails) is said to be so, and
    // the notice's own button opens the copy for that disk.
    void anUnreadablePartitionTableOffersTheCopy() {
        FirstPage page;
        const QString disk = page.work.filePath(QStringLiteral("disk.img"));
        QVERIFY(QFile::copy(uitest::fixture(QStringLiteral("mbr-disk.img")), disk));
        const qint64 size = QFileInfo(disk).size();
        RescueMap map(static_cast<std::uint64_t>(size));
        map.mark(512, static_cast<std::uint64_t>(size) - 512, AreaState::Rescued);
        map.mark(0, 512, AreaState::BadSector);
        QFile mapFile(disk + QStringLiteral(".map"));
        QVERIFY(mapFile.open(QIODevice::WriteOnly));
        mapFile.write(QByteArray::fromStdString(map.text({"written by the test"})));
        mapFile.close();
        page.log.pressReportAction = true;
        QVERIFY(page.first()->addImageFile(disk));
        QTest::mouseClick(page.first()->nextButton(), Qt::LeftButton);
        auto* modes = qobject_cast<PartitionScanModePage*>(page.app->visiblePage());
        QVERIFY(modes != nullptr);
        QTest::mouseClick(modes->nextButton(), Qt::LeftButton);
        auto* list = qobject_cast<VolumeListPage*>(page.app->visiblePage());
        QVERIFY(list != nullptr);
        QTRY_VERIFY(!page.log.reports.isEmpty());
        QVERIFY2(page.log.reports.first().text.startsWith(QStringLiteral("The partition table of ") + disk),
                 qPrintable(page.log.reports.first().text));
        QCOMPARE(page.log.reports.first().actionText, QStringLiteral("Make an image first..."));
        QTRY_VERIFY(list->findChild<ImageFirstDialog*>() != nullptr);
    }
};

CORVELLO_UI_TEST(ImageFirstTest);
#include "ImageFirst_qtest.moc"
