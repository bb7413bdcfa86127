/*
 * Builds the first wizard page: a tree with a volumes root and a physical-drives root, filled from
 * the system listings, plus image files the user opens or makes. Each child keeps its device path
 * in DevicePathRole. Volume children also keep an index into logicalVolumes in VolumeIndexRole.
 * Next reads which root the selected child sits under, then opens the volume or partition page.
 * The status line reports drives and volumes that could not be opened, offering a restart with
 * administrator rights where that is possible.
 */
#include "ui/DriveTreePage.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/Text.h"
#include "device/DriveEnumeration.h"
#include "platform/RawFile.h"
#include "platform/SystemInfo.h"
#include "scan/Volumes.h"
#include "ui/WizardApp.h"
#include "ui/PartitionScanModePage.h"
#include "ui/ImageFirstDialog.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"
#include "ui/QtText.h"
#include "ui/VolumeInformationPage.h"

namespace corvello::ui {

DriveTreePage::DriveTreePage(QWidget* parent)
    : WizardPage(parent, kDriveTreePage, QStringLiteral("Select a drive or a volume"), false) {
    auto* hint = new QLabel(QStringLiteral("Select the drive or volume to recover files from and click Next...."), this);
    body()->addWidget(hint);

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setIconSize(QSize(16, 16));
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    body()->addWidget(tree_, 1);

    auto* row = new QHBoxLayout;
    openImage_ = new QPushButton(QStringLiteral("Open disk image..."), this);
    openImage_->setToolTip(QStringLiteral("Work on a disk or volume image file instead of a drive."));
    openImage_->setAutoDefault(false);
    row->addWidget(openImage_);
    makeImage_ = new QPushButton(QStringLiteral("Make an image first..."), this);
    makeImage_->setObjectName(QStringLiteral("makeAnImageFirst"));
    makeImage_->setToolTip(QStringLiteral("For a failing disk: copy the selected drive or volume once into an image "
                                          "file, with a map of what could not be read, and recover from the image."));
    makeImage_->setAutoDefault(false);
    // Stays off until a selected item carries a device path; the two roots carry none.
    makeImage_->setEnabled(false);
    row->addWidget(makeImage_);
    elevate_ = new QPushButton(QStringLiteral("Restart as administrator..."), this);
    elevate_->setObjectName(QStringLiteral("restartAsAdministrator"));
    elevate_->setToolTip(QStringLiteral("Start Corvello again with administrator rights, to read the drives."));
    elevate_->setAutoDefault(false);
    elevate_->hide();
    row->addWidget(elevate_);
    row->addStretch(1);
    body()->addLayout(row);

    status_ = pageStatusLine(this);
    status_->setWordWrap(true);
    body()->addWidget(status_);

    connect(nextButton(), &QPushButton::clicked, this, &DriveTreePage::onNext);
    connect(openImage_, &QPushButton::clicked, this, &DriveTreePage::onOpenImage);
    connect(makeImage_, &QPushButton::clicked, this, &DriveTreePage::onMakeImage);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
        makeImage_->setEnabled(!selectedDevicePath().isEmpty());
    });
    connect(elevate_, &QPushButton::clicked, this, [this] { app().restartAsAdministrator(); });
    // The two roots have no parent, so double-clicking one only expands or collapses it.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr && item->parent() != nullptr) onNext();
    });
}

bool DriveTreePage::initPage() {
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    // onNext trims this text before matching on it, so the leading spaces are for display only.
    volumesRoot_ = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("     VOLUMES:")));
    drivesRoot_ = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("     PHYSICAL DRIVES:")));
    volumesRoot_->setIcon(0, icon);
    drivesRoot_->setIcon(0, icon);
    // Both listings run before the status text is built, because they set deniedDrives_ and
    // deniedVolumes_.
    enumeratePhysicalDrives();
    enumerateVolumes();
    volumesRoot_->setExpanded(true);
    drivesRoot_->setExpanded(true);

    QStringList lines;
    const int denied = deniedDrives_ + deniedVolumes_;
    // The restart is offered only when something was denied and the app reports that elevation is
    // possible; otherwise the message only tells how to start as administrator.
    const bool offer = denied > 0 && app().elevationPossible;
    if (offer)
        lines << QStringLiteral("%1 drive(s) or volume(s) could not be opened: reading them needs administrator "
                                "rights. Click \"Restart as administrator...\" to list them; the images you opened "
                                "stay open.")
                     .arg(denied);
    else if (denied > 0)
        lines << QStringLiteral("%1 drive(s) or volume(s) could not be opened: reading them needs administrator "
                                "rights. Start Corvello as administrator (root) to list them.")
                     .arg(denied);
    elevate_->setVisible(offer);
    if (drivesRoot_->childCount() == 0)
        lines << QStringLiteral("No physical drive can be read here; use \"Open disk image...\" to work on an image "
                                "file.");
    status_->setText(lines.join(QLatin1Char('\n')));
    return true;
}

void DriveTreePage::enumeratePhysicalDrives() {
    const DriveListing listing = corvello::enumeratePhysicalDrives(app().systemRoots);
    deniedDrives_ = listing.problems.permissionDenied;
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const PhysicalDrive& d : listing.drives) {
        auto* item = new QTreeWidgetItem(drivesRoot_, QStringList(QString::fromStdString(d.label)));
        item->setIcon(0, icon);
        item->setData(0, DriveNumberRole, d.number);
        item->setData(0, DevicePathRole, QString::fromStdString(d.devicePath));
        // The size is bytes divided by 1024³ with two decimals: 500107862016 bytes shows as 465.76
        // GB.
        item->setToolTip(0, QStringLiteral("%1, %2 GB")
                                .arg(QString::fromStdString(d.devicePath))
                                .arg(static_cast<double>(d.sizeBytes) / 1073741824.0, 0, 'f', 2));
    }
}

void DriveTreePage::enumerateVolumes() {
    VolumeListing listing = listMountedVolumes(app().systemRoots);
    deniedVolumes_ = listing.problems.permissionDenied;
    // logicalVolumes is replaced, not appended to. Each item's VolumeIndexRole is its position in
    // this vector, and selectedLogicalVolume uses it to read the record back.
    logicalVolumes = std::move(listing.volumes);
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    // The listing is already in display order (descending, as the letters were).
    for (std::size_t i = 0; i < logicalVolumes.size(); ++i) {
        const VolumeRecord& v = logicalVolumes[i];
        auto* item = new QTreeWidgetItem(volumesRoot_, QStringList(qs(v.displayName)));
        item->setIcon(0, icon);
        item->setData(0, VolumeIndexRole, static_cast<int>(i));
        item->setData(0, DevicePathRole, qs(v.locator));
        item->setToolTip(0, QStringLiteral("%1, %2, %3").arg(qs(v.locator), qs(v.fileSystem), qs(v.sizeText)));
    }
}

bool DriveTreePage::addImageFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Only the first 4096 bytes are read. probeRead returns 0 on success, and anything else is an
    // error code shown to the user.
    std::vector<std::uint8_t> first(4096);
    const int error = platform::probeRead(absolute.toStdString(), &first);
    if (error != 0) {
        showNotice(this, QStringLiteral("The image file %1 cannot be opened: %2.")
                             .arg(absolute, QString::fromStdString(platform::errorText(error))));
        return false;
    }
    QTreeWidgetItem* item = nullptr;
    const std::u16string fileSystem = fileSystemOf(ByteSpan(first));
    // A recognised file system in the first bytes makes it a volume image. Anything else is taken
    // as a whole-disk image and goes under the drives, with drive number -1.
    if (!fileSystem.empty()) {
        // The image of a single volume: it goes with the volumes, read from its first byte.
        VolumeRecord volume;
        volume.setFileSystem(fileSystem);
        volume.displayName = u16(absolute);
        volume.locator = u16(absolute);
        volume.sizeText = volumeSizeText(static_cast<std::uint64_t>(QFileInfo(absolute).size()));
        volume.byteLength = QFileInfo(absolute).size();
        logicalVolumes.push_back(volume);
        item = new QTreeWidgetItem(volumesRoot_, QStringList(absolute));
        // The new record was just pushed, so its index is size() - 1.
        item->setData(0, VolumeIndexRole, static_cast<int>(logicalVolumes.size() - 1));
        item->setToolTip(0, QStringLiteral("Volume image %1, %2, %3").arg(absolute, qs(volume.fileSystem), qs(volume.sizeText)));
        volumesRoot_->setExpanded(true);
    } else {
        item = new QTreeWidgetItem(drivesRoot_, QStringList(absolute));
        item->setData(0, DriveNumberRole, -1);
        item->setToolTip(0, QStringLiteral("Disk image %1").arg(absolute));
        drivesRoot_->setExpanded(true);
    }
    item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    item->setData(0, DevicePathRole, absolute);
    // Selecting the new item turns on "Make an image first..." through the selection handler and
    // makes it the target of Next.
    tree_->setCurrentItem(item);
    openedImages << absolute;
    return true;
}

void DriveTreePage::onOpenImage() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open disk image"), QString(),
                                                      QStringLiteral("Disk images (*.img *.raw *.dd *.bin *.iso *.001 *.E01 *.vmdk *.vhd *.vhdx *.qcow2 *.qcow);;All files (*)"));
    if (!path.isEmpty()) addImageFile(path);
}

void DriveTreePage::onMakeImage() {
    QTreeWidgetItem* item = selectedItem();
    const QString path = selectedDevicePath();
    if (item == nullptr || path.isEmpty()) {
        showNotice(this, QStringLiteral("Please select a volume or a drive.."));
        return;
    }
    auto* dialog = new ImageFirstDialog(this, path, item->text(0).trimmed());
    // The dialog deletes itself when closed, so the finished handler is the last place it can be
    // read.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        const QString image = dialog->readyImage();
        // An empty path means no image was made. If the image cannot be opened, addImageFile has
        // already shown why, and the status line is left as it was.
        if (image.isEmpty() || !addImageFile(image)) return;
        status_->setText(QStringLiteral("The image %1 is selected below: click Next to recover from it. Its map %1.map "
                                        "marks what could not be read.")
                             .arg(image));
    });
    // open() shows the dialog window-modal and returns at once; the work after it happens in the
    // finished handler.
    dialog->open();
}

QTreeWidgetItem* DriveTreePage::selectedItem() const {
    const QList<QTreeWidgetItem*> items = tree_->selectedItems();
    // The tree allows single selection only, so there is at most one item.
    return items.isEmpty() ? nullptr : items.front();
}

QString DriveTreePage::selectedDevicePath() const {
    QTreeWidgetItem* item = selectedItem();
    return item != nullptr ? item->data(0, DevicePathRole).toString() : QString();
}

const VolumeRecord* DriveTreePage::selectedLogicalVolume() const {
    QTreeWidgetItem* item = selectedItem();
    // Only children of the volumes root have a volume index. Drives, disk images and the roots
    // give null, as does an index outside the vector.
    if (item == nullptr || item->parent() != volumesRoot_) return nullptr;
    const int index = item->data(0, VolumeIndexRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= logicalVolumes.size()) return nullptr;
    return &logicalVolumes[static_cast<std::size_t>(index)];
}

void DriveTreePage::onNext() {
    QTreeWidgetItem* item = selectedItem();
    const QString parentText = item != nullptr && item->parent() != nullptr ? item->parent()->text(0).trimmed() : QString();
    // The reader is renewed before the selection is checked, whatever the selection is.
    app().newReader();
    if (parentText == QStringLiteral("VOLUMES:")) {
        app().selection.isVolume = true;
        showNextPage(new VolumeInformationPage(this), kDriveTreePage);
    } else if (parentText == QStringLiteral("PHYSICAL DRIVES:")) {
        app().selection.isVolume = false;
        showNextPage(new PartitionScanModePage(this), kDriveTreePage);
    } else {
        showNotice(this, QStringLiteral("Please select a volume or a drive.."));
    }
}

}  // namespace corvello::ui
