/*
 * Shows the volume chosen on the drive-tree page and hands it to the recovery-mode page on Next.
 * initPage copies the first page's selection into selectedVolume and chosen_; onNext unlocks an
 * encrypted volume first, points selectedVolume at the unlocked record and keeps the decrypting
 * source in unlocked_ only while openStep runs, so the next page can take its own share through
 * unlockedVolume().
 */
#include "ui/VolumeInformationPage.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/WizardApp.h"
#include "ui/DriveTreePage.h"
#include "ui/VolumeListPage.h"
#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"
#include "ui/QtText.h"
#include "ui/UnlockDialog.h"

namespace corvello::ui {

VolumeInformationPage::VolumeInformationPage(WizardPage* parent)
    : WizardPage(parent, kVolumeInformationPage, QStringLiteral("Volume information"), true) {
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(12);
    name_ = new MiddleElidedLabel(this);
    fileSystem_ = new MiddleElidedLabel(this);
    size_ = new MiddleElidedLabel(this);
    device_ = new MiddleElidedLabel(this);
    // The four values are bold and selectable, so a name or a device path can be copied.
    for (QLabel* l : {name_, fileSystem_, size_, device_}) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    form->addRow(QStringLiteral("Volume Name:"), name_);
    form->addRow(QStringLiteral("Volume File System:"), fileSystem_);
    form->addRow(QStringLiteral("Volume Size:"), size_);
    form->addRow(QStringLiteral("Device:"), device_);
    body()->addSpacing(12);
    body()->addLayout(form);

    auto* selectedLabel = new QLabel(QStringLiteral("SELECTED VOLUME :"), this);
    selected_ = new QLabel(this);
    // Kept hidden; selected_ still receives the tree item's text in initPage and is reachable
    // through selectedItemText().
    selectedLabel->hide();
    selected_->hide();
    body()->addStretch(1);
    body()->addWidget(new QLabel(QStringLiteral("Click Next to choose how to recover the files of this volume...."), this));

    connect(nextButton(), &QPushButton::clicked, this, &VolumeInformationPage::onNext);
}

bool VolumeInformationPage::initPage() {
    if (auto* first = qobject_cast<DriveTreePage*>(parentPage())) {
        if (QTreeWidgetItem* item = first->selectedItem()) selected_->setText(item->text(0));
        selectedVolume = first->selectedLogicalVolume();
    }
    // chosen_ keeps the first page's record, so each Next starts again from it even after
    // selectedVolume was pointed at an unlocked record.
    chosen_ = selectedVolume;
    if (selectedVolume != nullptr) {
        name_->setText(qs(selectedVolume->displayName));
        fileSystem_->setText(qs(selectedVolume->fileSystem));
        size_->setText(qs(selectedVolume->sizeText));
        device_->setText(qs(selectedVolume->locator));
    }
    nextButton()->setEnabled(true);
    return true;
}

void VolumeInformationPage::onNext() {
    // Restores the first page's record, dropping any record an earlier Next unlocked.
    selectedVolume = chosen_;
    // An encrypted volume is unlocked first; the wizard then goes on with the volume it holds.
    if (chosen_ != nullptr && encryptionNamed(chosen_->fileSystem) != EncryptionKind::None) {
        // Reuses the app's reader when there is one; the locator is opened on it each time.
        FileReadSeek* reader = app().reader();
        if (reader == nullptr) reader = app().newReader();
        if (!reader->open(toUtf8(chosen_->locator))) {
            showNotice(this, QStringLiteral("file not opened.."));
            return;
        }
        std::optional<UnlockedVolume> opened = unlockEncryptedVolume(this, *reader, *chosen_);
        if (!opened) return;
        unlockedRecord_ = std::move(opened->record);
        // A volume whose content matched no file system is still named, so later pages never see
        // an empty name.
        if (unlockedRecord_.fileSystem.empty()) unlockedRecord_.setFileSystem(u"unknown");
        unlocked_ = std::move(opened->source);
        selectedVolume = &unlockedRecord_;
    }
    // Runs while unlocked_ still holds the source, which is when the next page can read it through
    // unlockedVolume().
    openStep(app().recoveryModePage, QString::fromLatin1(kRecoveryModeUnavailable));
    // The next page holds its own share of an unlocked volume: the key goes with that page.
    unlocked_.reset();
}

}  // namespace corvello::ui
