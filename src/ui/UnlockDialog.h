#pragma once
// The key dialog: asks for the key of a locked BitLocker or LUKS volume (a password, a BitLocker
// recovery key, or a key file), unlocks the volume with it on a thread of its own, says so when
// the key is wrong and lets the user try again. What it typed is never kept, shown or written
// anywhere; the unlocked volume holds the volume key until the last page that reads it goes.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/VolumeRecord.h"
#include "device/crypt/Unlock.h"

class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QThread;

namespace corvello::ui {

// An encrypted volume opened: the decrypting source and the record of the volume it holds
// (from its byte 0, its file system found by content).
struct UnlockedVolume {
    std::shared_ptr<ByteSource> source;
    VolumeRecord record;
};

class UnlockDialog : public QDialog {
    Q_OBJECT
public:
    enum class KeyKind { Password, RecoveryKey, KeyFile };

    // volume: the locked volume's record, the stretch of medium from byte start, length bytes
    // long; protectors: what the volume says protects it (BitLocker), shown and used to steer the
    // user to the recovery key when only a TPM or a smart card would open it otherwise.
    UnlockDialog(QWidget* parent, const ByteSource& medium, const VolumeRecord& volume, std::uint64_t start,
                 std::uint64_t length, const std::string& protectors);
    ~UnlockDialog() override;

    EncryptionKind kind() const { return kind_; }
    bool busy() const;
    // After the dialog was accepted: the unlocked volume.
    UnlockedVolume takeUnlocked();

    QRadioButton* passwordChoice() const { return password_; }
    QRadioButton* recoveryKeyChoice() const { return recovery_; }
    QRadioButton* keyFileChoice() const { return keyFile_; }
    QLineEdit* secretEdit() const { return secret_; }
    QCheckBox* showCheck() const { return show_; }
    QLineEdit* keyFileEdit() const { return keyPath_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    QLabel* errorText() const { return error_; }
    QLabel* busyText() const { return busy_; }

    void choose(KeyKind kind);

public slots:
    void onOk();
    void reject() override;

signals:
    // An unlocking attempt has ended (the dialog is accepted, or shows why not).
    void attemptEnded();

private slots:
    void onAttemptFinished();
    void onBrowse();

private:
    void updateControls();
    void setBusy(bool busy);
    void showError(const QString& text);
    // The secret the controls give, or an error text in why.
    std::optional<UnlockSecret> secretFromControls(QString& why) const;

    const ByteSource& medium_;
    VolumeRecord volume_;
    std::uint64_t start_;
    std::uint64_t length_;
    std::string protectors_;
    EncryptionKind kind_;

    QRadioButton* password_ = nullptr;
    QRadioButton* recovery_ = nullptr;
    QRadioButton* keyFile_ = nullptr;
    QButtonGroup* choices_ = nullptr;
    QLabel* secretLabel_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QCheckBox* show_ = nullptr;
    QLabel* keyPathLabel_ = nullptr;
    QLineEdit* keyPath_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* busy_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;

    QThread* worker_ = nullptr;
    UnlockSecret pending_;          // the secret of the running attempt
    UnlockResult result_;           // written by the worker, read once it has ended
    UnlockedVolume unlocked_;
};

// Opens the encrypted volume of the list (BitLocker or LUKS) read through medium: a volume whose
// key is stored in the clear opens at once; otherwise the key dialog asks. Nothing when the user
// cancels or the volume cannot be unlocked (a notice says why).
std::optional<UnlockedVolume> unlockEncryptedVolume(QWidget* parent, const ByteSource& medium, const VolumeRecord& volume);

}  // namespace corvello::ui
