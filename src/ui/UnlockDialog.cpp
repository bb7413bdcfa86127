/*
 * Asks for the key to an encrypted volume and opens it, for BitLocker and for the kind
 * encryptionNamed finds in the volume's file system name. unlockEncryptedVolume first calls
 * unlockVolume with an empty secret; it shows UnlockDialog only when the answer is that a secret
 * is needed. The dialog turns the chosen control into an UnlockSecret and runs unlockVolume on a
 * QThread so that the window stays live. When the thread ends, the dialog either accepts with the
 * opened volume or shows why and lets the user try again. A non-null worker_ marks an attempt
 * under way, and OK, Cancel and the destructor all wait on it. Whatever was opened then passes
 * through logicalVolumeWithin, which may swap it for an LVM 2 logical volume inside it.
 */
#include "ui/UnlockDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Text.h"
#include "device/lvm/VolumeRows.h"
#include "scan/UnlockTexts.h"
#include "scan/Volumes.h"
#include "ui/MessageBoxes.h"
#include "ui/QtText.h"
#include "ui/WizardApp.h"

namespace corvello::ui {

namespace {

// A key file larger than this is no key file (a .BEK file is 124 bytes; LUKS allows 8 MiB).
constexpr qint64 kMaxKeyFileBytes = 8 * 1048576;

// The text as a sentence: its first letter in capitals.
QString sentence(const std::string& text) {
    QString s = QString::fromStdString(text);
    // An empty text stays empty, since s[0] would be past its end; "wrong password" becomes "Wrong
    // password".
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

// Bytes of a QString's UTF-8 form as a secret; the temporary copy is overwritten.
SecretBytes secretOf(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    SecretBytes bytes(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    return bytes;
}

// A recovery key as typed: 48 digits, in groups of 6 joined by '-' (blanks and missing dashes
// are forgiven). Empty when the text is not one.
std::string recoveryKeyOf(const QString& typed) {
    std::string digits;
    for (const QChar c : typed) {
        if (c.isSpace() || c == QLatin1Char('-')) continue;
        // Any other character, or a 49th digit, refuses the whole text at once, so a long or
        // mistyped paste is not read further.
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || digits.size() >= 48) return {};
        digits.push_back(static_cast<char>(c.unicode()));
    }
    // Fewer than 48 digits is refused as well, so a caller only has to test for empty.
    if (digits.size() != 48) return {};
    std::string key;
    // Eight groups of 6 digits with 7 dashes between them: "123456123456..." (48 digits) becomes a
    // 55-character "123456-123456-...-123456".
    for (std::size_t i = 0; i < 48; i += 6) {
        if (!key.empty()) key.push_back('-');
        key.append(digits, i, 6);
    }
    // The bare digits are zeroed before they leave scope; the returned key still holds them, and
    // the caller clears it after use.
    std::fill(digits.begin(), digits.end(), '\0');
    return key;
}

// The volume's length in bytes, clipped to the medium, with 512-byte sectors. For a 1,000,000-byte
// medium and startSector 1000, the start is 512,000. A sizeBytes of 0 gives 488,000, and a
// sizeBytes of 600,000 is clipped to 488,000. A negative start, or one at or past the end, gives
// 0.
std::uint64_t volumeBytes(const ByteSource& medium, const VolumeRecord& volume) {
    const std::uint64_t size = medium.sourceBytes();
    if (volume.startSector < 0) return 0;
    const auto start = static_cast<std::uint64_t>(volume.startSector) * 512;
    if (start >= size) return 0;
    const std::uint64_t length = volume.sizeBytes() > 0 ? static_cast<std::uint64_t>(volume.sizeBytes()) : size - start;
    return std::min(length, size - start);
}

}  // namespace

// start and length are the byte range that unlockVolume reads. protectors is the text listing the
// volume's protectors; when it is not empty it is shown, and it decides which key is chosen first.
UnlockDialog::UnlockDialog(QWidget* parent, const ByteSource& medium, const VolumeRecord& volume, std::uint64_t start,
                           std::uint64_t length, const std::string& protectors)
    : QDialog(parent),
      medium_(medium),
      volume_(volume),
      start_(start),
      length_(length),
      protectors_(protectors),
      kind_(encryptionNamed(volume.fileSystem)) {
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setModal(true);
    const bool bitLocker = kind_ == EncryptionKind::BitLocker;
    const QString name = QString::fromStdString(encryptedVolumeName(volume));

    auto* layout = new QVBoxLayout(this);
    // Wrapped texts (the reasons a key was refused) make the dialog grow to show them whole.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(560);
    auto* intro = new QLabel(this);
    intro->setWordWrap(true);
    intro->setText(bitLocker ? QStringLiteral("The %1 is encrypted. Give its password, its 48-digit recovery key or its "
                                              "startup key file (.BEK) to open it.")
                                   .arg(name)
                             : QStringLiteral("The %1 is encrypted. Give its passphrase or its key file to open it.").arg(name));
    layout->addWidget(intro);
    if (!protectors.empty()) {
        auto* protectorLine = new QLabel(QStringLiteral("Protectors: %1").arg(QString::fromStdString(protectors)), this);
        protectorLine->setWordWrap(true);
        layout->addWidget(protectorLine);
    }

    auto* choiceRow = new QHBoxLayout;
    password_ = new QRadioButton(bitLocker ? QStringLiteral("Password") : QStringLiteral("Passphrase"), this);
    recovery_ = new QRadioButton(QStringLiteral("Recovery key"), this);
    keyFile_ = new QRadioButton(QStringLiteral("Key file"), this);
    choices_ = new QButtonGroup(this);
    // The buttons get ids 0, 1 and 2 in this order; idClicked only uses them as a cue to redraw
    // the controls.
    int id = 0;
    for (QRadioButton* r : {password_, recovery_, keyFile_}) {
        choices_->addButton(r, id++);
        choiceRow->addWidget(r);
    }
    choiceRow->addStretch(1);
    // The recovery key exists only for BitLocker, and choose() picks it only in that case.
    recovery_->setVisible(bitLocker);
    layout->addLayout(choiceRow);

    auto* grid = new QGridLayout;
    secretLabel_ = new QLabel(this);
    secret_ = new QLineEdit(this);
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setMinimumWidth(360);
    show_ = new QCheckBox(QStringLiteral("Show"), this);
    grid->addWidget(secretLabel_, 0, 0);
    grid->addWidget(secret_, 0, 1);
    grid->addWidget(show_, 0, 2);
    keyPathLabel_ = new QLabel(QStringLiteral("Key file:"), this);
    keyPath_ = new QLineEdit(this);
    browse_ = new QPushButton(QStringLiteral("Browse..."), this);
    // This stops Browse from becoming the default button while it has focus, so Enter still means
    // OK.
    browse_->setAutoDefault(false);
    grid->addWidget(keyPathLabel_, 1, 0);
    grid->addWidget(keyPath_, 1, 1);
    grid->addWidget(browse_, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    hint_ = new QLabel(this);
    hint_->setWordWrap(true);
    layout->addWidget(hint_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("unlockError"));
    error_->setWordWrap(true);
    // The refusal text is shown in red through the label's own palette; other labels keep the
    // normal colour.
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    error_->setPalette(red);
    error_->hide();
    layout->addWidget(error_);

    auto* busyRow = new QHBoxLayout;
    busy_ = new QLabel(QStringLiteral("Unlocking the volume; this can take a few seconds..."), this);
    busyBar_ = new QProgressBar(this);
    busyBar_->setRange(0, 0);  // no known length: the bar moves to show the work goes on
    busyBar_->setTextVisible(false);
    busyBar_->setMaximumHeight(14);
    busyRow->addWidget(busy_);
    busyRow->addWidget(busyBar_, 1);
    layout->addLayout(busyRow);
    busy_->hide();
    busyBar_->hide();

    layout->addStretch(1);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &UnlockDialog::onOk);
    connect(buttons_, &QDialogButtonBox::rejected, this, &UnlockDialog::reject);
    // A different kind of key makes the last error stale, so it is hidden before the controls
    // change.
    connect(choices_, &QButtonGroup::idClicked, this, [this](int) {
        error_->hide();
        updateControls();
    });
    connect(show_, &QCheckBox::toggled, this,
            [this](bool on) { secret_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    connect(browse_, &QPushButton::clicked, this, &UnlockDialog::onBrowse);

    // Only Windows can use a TPM or a smart card: the recovery key is what opens such a volume here.
    if (bitLocker && hasUnusableProtector(protectors)) {
        showError(QString::fromStdString(unusableProtectorText()));
        // With only a TPM or smart card usable on Windows, the dialog opens on the recovery key,
        // with the reason already shown.
        choose(KeyKind::RecoveryKey);
    } else {
        choose(KeyKind::Password);
    }
}

UnlockDialog::~UnlockDialog() {
    // The thread's lambda writes result_ and reads pending_ and medium_, so the dialog must
    // outlive it. reject() normally prevents this case, but the destructor waits anyway.
    if (worker_ != nullptr) {
        worker_->wait();
        delete worker_;
    }
    secret_->clear();
}

// True from the moment onOk starts a thread until onAttemptFinished has deleted it.
bool UnlockDialog::busy() const { return worker_ != nullptr; }

QPushButton* UnlockDialog::okButton() const { return buttons_->button(QDialogButtonBox::Ok); }
QPushButton* UnlockDialog::cancelButton() const { return buttons_->button(QDialogButtonBox::Cancel); }

// This moves the volume out, so a second call gives an empty UnlockedVolume.
UnlockedVolume UnlockDialog::takeUnlocked() { return std::move(unlocked_); }

void UnlockDialog::choose(KeyKind kind) {
    (kind == KeyKind::Password ? password_ : kind == KeyKind::RecoveryKey ? recovery_ : keyFile_)->setChecked(true);
    updateControls();
}

void UnlockDialog::updateControls() {
    const bool file = keyFile_->isChecked();
    const bool recovery = recovery_->isChecked();
    // The secret row and the key-file row are never shown together; only the one for the checked
    // kind is visible.
    for (QWidget* w : {static_cast<QWidget*>(secretLabel_), static_cast<QWidget*>(secret_), static_cast<QWidget*>(show_)})
        w->setVisible(!file);
    for (QWidget* w : {static_cast<QWidget*>(keyPathLabel_), static_cast<QWidget*>(keyPath_), static_cast<QWidget*>(browse_)})
        w->setVisible(file);
    const bool bitLocker = kind_ == EncryptionKind::BitLocker;
    secretLabel_->setText(recovery ? QStringLiteral("Recovery key:") : bitLocker ? QStringLiteral("Password:")
                                                                                 : QStringLiteral("Passphrase:"));
    secret_->setPlaceholderText(recovery ? QStringLiteral("000000-000000-000000-000000-000000-000000-000000-000000")
                                         : QString());
    hint_->setText(recovery ? QStringLiteral("The recovery key has 48 digits in 8 groups of 6.")
                   : file   ? (bitLocker ? QStringLiteral("A BitLocker startup key file (.BEK).")
                                         : QStringLiteral("A LUKS key file: its whole content is the key."))
                            : QString());
    hint_->setVisible(!hint_->text().isEmpty());
    if (!file) secret_->setFocus();
    // The hint and the rows change size, so the dialog is refitted at once.
    adjustSize();
}

void UnlockDialog::showError(const QString& text) {
    error_->setText(text);
    error_->show();
    adjustSize();
}

void UnlockDialog::setBusy(bool on) {
    // Every input and both buttons are disabled during an attempt, so neither a second attempt nor
    // a cancel can start. onOk and reject also guard against both.
    for (QWidget* w : {static_cast<QWidget*>(password_), static_cast<QWidget*>(recovery_),
                       static_cast<QWidget*>(keyFile_), static_cast<QWidget*>(secret_), static_cast<QWidget*>(show_),
                       static_cast<QWidget*>(keyPath_), static_cast<QWidget*>(browse_)})
        w->setEnabled(!on);
    okButton()->setEnabled(!on);
    cancelButton()->setEnabled(!on);
    busy_->setVisible(on);
    busyBar_->setVisible(on);
}

void UnlockDialog::onBrowse() {
    const QString filter = kind_ == EncryptionKind::BitLocker ? QStringLiteral("BitLocker startup keys (*.BEK *.bek);;All files (*)")
                                                              : QStringLiteral("All files (*)");
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose the key file"), keyPath_->text(), filter);
    if (!path.isEmpty()) keyPath_->setText(path);
}

// Returns the secret the controls describe, or nullopt with why set to a sentence the dialog shows
// as it is.
std::optional<UnlockSecret> UnlockDialog::secretFromControls(QString& why) const {
    UnlockSecret s;
    if (keyFile_->isChecked()) {
        const QString path = keyPath_->text();
        if (path.isEmpty()) {
            why = QStringLiteral("Choose the key file.");
            return std::nullopt;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("Cannot read the key file %1: %2.").arg(path, file.errorString());
            return std::nullopt;
        }
        // A file whose stated size is over 8 MiB (8,388,608 bytes) is refused before anything is
        // read.
        if (file.size() > kMaxKeyFileBytes) {
            why = QStringLiteral("%1 is too large for a key file (more than 8 MiB).").arg(path);
            return std::nullopt;
        }
        // Reading one byte more than the limit also catches a file whose size() understated what
        // it holds; such bytes are zeroed before refusing.
        QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
        if (bytes.size() > kMaxKeyFileBytes) {
            bytes.fill('\0');
            why = QStringLiteral("%1 is too large for a key file (more than 8 MiB).").arg(path);
            return std::nullopt;
        }
        s.kind = UnlockSecret::Kind::KeyFile;
        s.bytes = SecretBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        bytes.fill('\0');
        return s;
    }
    // Empty text is refused before parsing, so the message asks for the key rather than saying it
    // is malformed.
    if (secret_->text().isEmpty()) {
        why = recovery_->isChecked() ? QStringLiteral("Type the recovery key.")
                                     : QStringLiteral("Type the %1.").arg(QString::fromStdString(
                                           secretName(UnlockSecret::Kind::Password, kind_)));
        return std::nullopt;
    }
    if (recovery_->isChecked()) {
        std::string key = recoveryKeyOf(secret_->text());
        if (key.empty()) {
            why = QStringLiteral("A recovery key has 48 digits in 8 groups of 6 (123456-123456-...); check what was typed.");
            return std::nullopt;
        }
        s.kind = UnlockSecret::Kind::RecoveryPassword;
        s.bytes = SecretBytes(key);
        // The formatted key is zeroed once SecretBytes has been built from it.
        std::fill(key.begin(), key.end(), '\0');
        return s;
    }
    s.kind = UnlockSecret::Kind::Password;
    s.bytes = secretOf(secret_->text());
    return s;
}

void UnlockDialog::onOk() {
    // A second OK during an attempt does nothing.
    if (worker_ != nullptr) return;
    QString why;
    std::optional<UnlockSecret> secret = secretFromControls(why);
    if (!secret) {
        showError(why);
        return;
    }
    // The secret lives in a member, not in the lambda, so that onAttemptFinished can wipe it and
    // still read its kind.
    pending_ = std::move(*secret);
    error_->hide();
    setBusy(true);
    // The key derivation (PBKDF2, Argon2) takes up to a few seconds: it runs off this thread.
    worker_ = QThread::create([this] { result_ = unlockVolume(medium_, start_, length_, pending_); });
    // finished is emitted on the worker thread. Because this dialog lives on the window's thread,
    // Qt queues the call, and onAttemptFinished runs there.
    connect(worker_, &QThread::finished, this, &UnlockDialog::onAttemptFinished);
    worker_->start();
}

void UnlockDialog::onAttemptFinished() {
    if (worker_ == nullptr) return;
    // wait() makes sure the thread has fully returned before it is deleted and before result_ is
    // read.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    const UnlockSecret::Kind tried = pending_.kind;
    // The secret is wiped whatever the outcome; only its kind is kept, for the refusal message.
    pending_.bytes.wipe();
    setBusy(false);
    UnlockResult result = std::move(result_);
    // result_ is reset so that the dialog keeps no volume or text from this attempt.
    result_ = UnlockResult{};
    switch (result.status) {
        case UnlockStatus::Unlocked: {
            secret_->clear();
            // The source becomes shared so that logicalVolumeWithin can keep it beneath an LVM
            // volume. The record keeps the encrypted volume's locator and name, so it is listed as
            // the same volume.
            unlocked_.source = std::shared_ptr<ByteSource>(std::move(result.volume));
            unlocked_.record = volumeAtStart(*unlocked_.source);
            unlocked_.record.locator = volume_.locator;
            unlocked_.record.displayName = volume_.displayName;
            accept();
            break;
        }
        case UnlockStatus::WrongSecret: {
            QString text = sentence(wrongSecretText(tried, kind_, volume_, result.protectors));
            text += QStringLiteral(" Try again.");
            showError(text);
            // In key-file mode the secret field is hidden, so there is nothing to select.
            if (!keyFile_->isChecked()) {
                secret_->selectAll();
                secret_->setFocus();
            }
            break;
        }
        case UnlockStatus::NeedsSecret: showError(QStringLiteral("Give a key to open the volume.")); break;
        default: showError(sentence(cannotUnlockText(volume_, result.text))); break;
    }
    // This is emitted after every result, including success and errors.
    emit attemptEnded();
}

void UnlockDialog::reject() {
    // An attempt under way reads the medium: the dialog stays until it has ended.
    if (worker_ != nullptr) return;
    secret_->clear();
    QDialog::reject();
}

namespace {

// An unlocked volume that holds LVM 2 (the disk of an encrypted Debian or Ubuntu install): the
// logical volume to recover from, read through its extents with the unlocked volume kept below
// it; the only one that holds a file system Corvello reads, else the one the user picks. Other
// unlocked volumes as they are; nothing when the user picks none.
std::optional<UnlockedVolume> logicalVolumeWithin(QWidget* parent, UnlockedVolume opened) {
    // A null source, or one without an LVM 2 physical volume at offset 0, is returned unchanged.
    if (opened.source == nullptr || !isPhysicalVolumeAt(*opened.source, 0)) return opened;
    std::vector<VolumeRecord> rows;
    // rows is filled by logicalVolumesInside and is needed again to read the chosen volume's
    // extents.
    const std::vector<VolumeRecord> volumes = logicalVolumesInside(*opened.source, rows);
    if (volumes.empty()) {
        showNotice(parent, QStringLiteral("The unlocked volume %1 holds an LVM 2 physical volume whose volume group "
                                          "cannot be read.")
                               .arg(qs(opened.record.displayName)));
        return std::nullopt;
    }
    std::vector<const VolumeRecord*> readable;
    for (const VolumeRecord& v : volumes)
        if (v.fileSystemKind() != FileSystemKind::None) readable.push_back(&v);
    // Exactly one volume with a known file system is taken without asking. With none or several,
    // the user picks among every logical volume.
    const VolumeRecord* chosen = readable.size() == 1 ? readable.front() : nullptr;
    if (chosen == nullptr) {
        QStringList items;
        for (const VolumeRecord& v : volumes)
            items << QStringLiteral("%1 (%2, %3)")
                         .arg(qs(v.displayName), v.fileSystem.empty() ? QStringLiteral("Unknown") : qs(v.fileSystem),
                              qs(v.sizeText));
        bool ok = false;
        const QString picked = QInputDialog::getItem(
            parent, QStringLiteral("LVM 2 logical volumes"),
            QStringLiteral("The unlocked volume holds these logical volumes. Recover files from:"), items, 0, false, &ok);
        const auto at = items.indexOf(picked);
        // Cancelling the choice, or picking nothing, opens nothing.
        if (!ok || at < 0) return std::nullopt;
        chosen = &volumes[static_cast<std::size_t>(at)];
    }
    std::string why;
    std::unique_ptr<ByteSource> volume = openLogicalVolumeAbove(opened.source, rows, *chosen, why);
    if (volume == nullptr) {
        showNotice(parent, QStringLiteral("The logical volume %1 cannot be read: %2.")
                               .arg(qs(chosen->displayName), QString::fromStdString(why)));
        return std::nullopt;
    }
    UnlockedVolume inner;
    inner.source = std::shared_ptr<ByteSource>(std::move(volume));
    inner.record = volumeAtStart(*inner.source);
    inner.record.locator = opened.record.locator;
    // For example, "Volume 3" holding a logical volume "root" is listed as "Volume 3 (LVM root)".
    inner.record.displayName = opened.record.displayName + u" (LVM " + chosen->displayName + u")";
    return inner;
}

}  // namespace

std::optional<UnlockedVolume> unlockEncryptedVolume(QWidget* parent, const ByteSource& medium, const VolumeRecord& volume) {
    const std::uint64_t length = volumeBytes(medium, volume);
    // A negative start sector reads from 0; volumeBytes then gives a length of 0 for the same
    // volume.
    const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(volume.startSector, 0)) * 512;
    // A volume whose key is stored in the clear (suspended protection) opens without a key.
    UnlockResult probe = unlockVolume(medium, start, length, UnlockSecret{});
    if (probe.status == UnlockStatus::Unlocked) {
        UnlockedVolume opened;
        opened.source = std::shared_ptr<ByteSource>(std::move(probe.volume));
        opened.record = volumeAtStart(*opened.source);
        opened.record.locator = volume.locator;
        opened.record.displayName = volume.displayName;
        return logicalVolumeWithin(parent, std::move(opened));
    }
    // Anything other than "needs a secret" is a failure no key can cure, so no dialog is shown.
    if (probe.status != UnlockStatus::NeedsSecret) {
        showNotice(parent, sentence(cannotUnlockText(volume, probe.text)));
        return std::nullopt;
    }
    UnlockDialog dialog(parent, medium, volume, start, length, probe.protectors);
    // exec() is modal; Cancel or a closed window returns nothing, and only an accepted dialog has
    // a volume to take.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return logicalVolumeWithin(parent, dialog.takeUnlocked());
}

}  // namespace corvello::ui
