/*
 * Supplies what the UI tests share: a static list of test-class factories that the registration
 * macro fills and main walks, fixture paths, a temporary directory laid out as a block-device
 * folder, device nodes and mount table around the fixture images, a message-box recorder, a
 * minimum-size check and PNG rendering. FakeMachine's roots point only into its own temporary
 * directory. MessageLog installs its handlers for exactly its lifetime.
 */
#include "UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QWidget>
#include <fstream>
#include <vector>

#include "ui/MessageBoxes.h"

namespace corvello::uitest {

std::vector<std::function<QObject*()>>& registry() {
    // A function-local static is built on first use, so registrations run from static initializers
    // in other files find it ready whatever their order.
    static std::vector<std::function<QObject*()>> r;
    return r;
}

QString fixture(const QString& name) { return QStringLiteral(CORVELLO_FIXTURE_DIR "/") + name; }

namespace {
void writeText(const QString& path, const QByteArray& text) {
    // Parent folders are made first because QFile does not create them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}
}  // namespace

FakeMachine::FakeMachine() {
    const QString root = dir.path();
    roots.sysBlock = (root + "/sys/block").toStdString();
    roots.devices = (root + "/dev").toStdString();
    roots.mountInfo = (root + "/proc/mountinfo").toStdString();
    QDir().mkpath(root + "/dev");

    const QString disk = fixture(QStringLiteral("mbr-disk.img"));
    // The size file counts 512-byte sectors, so a 1 MiB image gives 2048.
    const qint64 sectors = QFileInfo(disk).size() / 512;
    writeText(root + "/sys/block/sdb/size", QByteArray::number(sectors) + "\n");
    writeText(root + "/sys/block/sdb/device/model", "Corvello Test Disk\n");
    writeText(root + "/sys/block/sdb/device/vendor", "ACME\n");
    QFile::link(disk, root + "/dev/sdb");

    // The sample disk's FAT32 volume starts at sector 2048: its first sectors stand for the
    // mounted stick's device.
    QFile sample(fixture(QStringLiteral("sample-disk.img")));
    sample.open(QIODevice::ReadOnly);
    // 2048 * 512 is byte offset 1048576; the next 4096 bytes become the stick's device.
    sample.seek(2048 * 512);
    writeText(root + "/dev/sdc1", sample.read(4096));
    mountPoint = root + "/media/STICK";
    QDir().mkpath(mountPoint);
    // The first entry mounts the parent media folder from a device not created here; the second
    // ties the mount point to the vfat /dev/sdc1 copy.
    writeText(root + "/proc/mountinfo",
              "28 1 254:0 / " + QFile::encodeName(root) + "/media rw - ext4 /dev/gone rw\n"
              "60 28 8:33 / " + QFile::encodeName(mountPoint) + " rw,nosuid - vfat /dev/sdc1 rw\n"
              "61 28 0:21 / /proc rw - proc proc rw\n");
}

MessageLog::MessageLog() {
    // Any kind other than Notice is logged as a question; answer is read on each call, so a test
    // may change it after construction.
    ui::setMessageHandler([this](ui::MessageKind kind, const QString& text) {
        (kind == ui::MessageKind::Notice ? notices : questions) << text;
        return answer;
    });
    ui::setReportHandler([this](const ui::Report& report) {
        reports << report;
        return pressReportAction;
    });
}

MessageLog::~MessageLog() {
    // Clearing both handlers keeps them from writing into this object after it is gone.
    ui::setMessageHandler({});
    ui::setReportHandler({});
}

bool fitsSmallScreen(const QWidget* window, QString* why) {
    const QSize room(700, 450);
    // Takes the larger of each dimension: a 640x300 minimum with a 500x480 hint gives 640x480,
    // which fails on height.
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    if (least.width() <= room.width() && least.height() <= room.height()) return true;
    if (why != nullptr)
        *why = QStringLiteral("%1 needs at least %2x%3").arg(window->metaObject()->className()).arg(least.width()).arg(least.height());
    return false;
}

QString renderToPng(QWidget* widget, const QString& name) {
    const QString dirPath = QStringLiteral(CORVELLO_SCREENSHOT_DIR);
    QDir().mkpath(dirPath);
    const QString path = dirPath + "/" + name + ".png";
    widget->grab().save(path);
    return path;
}

}  // namespace corvello::uitest
