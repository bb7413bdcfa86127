#pragma once
// The volume-information page: what the machine says about the chosen mounted volume.
// (VolumeOperations in the original design.)

#include <memory>

#include "common/VolumeRecord.h"
#include "device/VolumeView.h"
#include "ui/WizardPage.h"

class QLabel;

namespace corvello::ui {

class VolumeInformationPage : public WizardPage {
    Q_OBJECT
public:
    explicit VolumeInformationPage(WizardPage* parent);

    bool initPage() override;

    // A record of the first page's logicalVolumes or, once an encrypted one was unlocked, the
    // record of the volume it holds.
    const VolumeRecord* selectedVolume = nullptr;
    // The chosen volume unlocked (BitLocker, LUKS), while Next hands it on to the next page.
    std::shared_ptr<ByteSource> unlockedVolume() const { return unlocked_; }

    QLabel* volumeName() const { return name_; }
    QLabel* volumeFileSystem() const { return fileSystem_; }
    QLabel* volumeSize() const { return size_; }
    QLabel* selectedItemText() const { return selected_; }

public slots:
    void onNext();

private:
    QLabel* name_ = nullptr;
    QLabel* fileSystem_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* device_ = nullptr;
    QLabel* selected_ = nullptr;
    const VolumeRecord* chosen_ = nullptr;  // the first page's record
    std::shared_ptr<ByteSource> unlocked_;  // set only during Next
    VolumeRecord unlockedRecord_;
};

}  // namespace corvello::ui
