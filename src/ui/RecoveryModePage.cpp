/*
 * Lets the user pick Standard, Advanced or Deep recovery for the volume chosen on the page before,
 * then opens the next page. initPage copies the volume and its unlocked source from the page that
 * opened this one, resets the page to Standard, and hides the box of each mode the volume's file
 * system does not take. The three mode slots keep exactly one radio checked, set recoveryMode to
 * 1, 2 or 3, and clear the app-wide formatted flag. onNext reads recoveryMode to choose the next
 * page.
 */
#include "ui/RecoveryModePage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/WizardApp.h"
#include "ui/VolumeListPage.h"
#include "ui/QtText.h"
#include "ui/VolumeInformationPage.h"
#include "ui/ScanPage.h"
#include "ui/AdvancedInputPage.h"
#include "ui/PageParts.h"
#include "scan/FamilyTable.h"

namespace corvello::ui {

RecoveryModePage::RecoveryModePage(WizardPage* parent)
    : WizardPage(parent, kRecoveryModePage, QStringLiteral("Choose the recovery mode"), true) {
    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(new QLabel(QStringLiteral("Selected Volume :"), this));
    volumeText_ = new MiddleElidedLabel(this);
    QFont bold = volumeText_->font();
    bold.setBold(true);
    volumeText_->setFont(bold);
    volumeText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    volumeRow->addWidget(volumeText_, 1);
    body()->addLayout(volumeRow);
    body()->addSpacing(6);

    // Each radio gets a group box of its own, so hiding a mode means hiding its radio's parent
    // box, as initPage does.
    auto* standardBox = new QGroupBox(this);
    auto* standardLayout = new QVBoxLayout(standardBox);
    standard_ = new QRadioButton(QStringLiteral("Standard"), standardBox);
    standardLayout->addWidget(standard_);
    body()->addWidget(standardBox);

    auto* advancedBox = new QGroupBox(this);
    auto* advancedLayout = new QVBoxLayout(advancedBox);
    advanced_ = new QRadioButton(QStringLiteral("Advanced"), advancedBox);
    advancedLayout->addWidget(advanced_);
    auto* maxRow = new QHBoxLayout;
    maxRow->addSpacing(20);
    maxLabel_ = new QLabel(QStringLiteral("Please Enter Max File Systems to Find :"), advancedBox);
    maxEdit_ = new QLineEdit(advancedBox);
    maxEdit_->setMaximumWidth(80);
    maxNote_ = new QLabel(QStringLiteral("( By  Default  it's  = 3 )"), advancedBox);
    maxRow->addWidget(maxLabel_);
    maxRow->addWidget(maxEdit_);
    maxRow->addWidget(maxNote_);
    maxRow->addStretch(1);
    advancedLayout->addLayout(maxRow);
    auto* formattedRow = new QHBoxLayout;
    formattedRow->addSpacing(20);
    formatted_ = new QCheckBox(QStringLiteral("Is Drive Formated..?"), advancedBox);
    formattedRow->addWidget(formatted_);
    formattedRow->addStretch(1);
    advancedLayout->addLayout(formattedRow);
    body()->addWidget(advancedBox);

    auto* deepBox = new QGroupBox(this);
    auto* deepLayout = new QVBoxLayout(deepBox);
    deep_ = new QRadioButton(QStringLiteral("Deep"), deepBox);
    deepLayout->addWidget(deep_);
    body()->addWidget(deepBox);

    body()->addStretch(1);
    body()->addWidget(new QLabel(QStringLiteral("Choose any one of the mode and Click Next...."), this));

    // The radios sit in separate boxes; the page keeps exactly one checked itself.
    for (QRadioButton* r : {standard_, advanced_, deep_}) r->setAutoExclusive(false);
    connect(standard_, &QRadioButton::clicked, this, &RecoveryModePage::onStandard);
    connect(advanced_, &QRadioButton::clicked, this, &RecoveryModePage::onAdvanced);
    connect(deep_, &QRadioButton::clicked, this, &RecoveryModePage::onDeep);
    connect(formatted_, &QCheckBox::clicked, this, &RecoveryModePage::onFormatted);
    connect(nextButton(), &QPushButton::clicked, this, &RecoveryModePage::onNext);
}

// This runs each time the page is shown, so the count, the formatted box and the mode go back to
// their defaults before the volume is read.
bool RecoveryModePage::initPage() {
    showMaxCount(false);
    formatted_->hide();
    maxEdit_->setText(QStringLiteral("3"));
    onStandard();

    const VolumeRecord* chosen = nullptr;
    // Only these two parent pages are read; from any other parent, chosen stays null.
    if (parentPageId == kVolumeListPage) {
        if (auto* list = qobject_cast<VolumeListPage*>(parentPage())) {
            chosen = list->selectedVolume;
            volumeSource = list->unlockedVolume();
        }
    } else if (parentPageId == kVolumeInformationPage) {
        if (auto* info = qobject_cast<VolumeInformationPage*>(parentPage())) {
            chosen = info->selectedVolume;
            volumeSource = info->unlockedVolume();
        }
    }
    // With no chosen volume, volume keeps whatever it held before, and the label and prefix are
    // built from that.
    if (chosen != nullptr) volume = *chosen;
    volumeText_->setText(QStringLiteral("%1   %2   %3")
                             .arg(qs(volume.displayName.empty() ? volume.locator : volume.displayName),
                                  qs(volume.fileSystem), qs(volume.sizeText)));

    // The first three characters after leading spaces, e.g. "  FAT32" gives "FAT" and "exFAT"
    // gives "exF"; later checks compare this prefix without regard to case.
    fsPrefix = qs(volume.fileSystem);
    while (fsPrefix.startsWith(QLatin1Char(' '))) fsPrefix.remove(0, 1);
    fsPrefix = fsPrefix.left(3);
    const auto is = [this](const char* prefix) {
        return fsPrefix.compare(QLatin1String(prefix), Qt::CaseInsensitive) == 0;
    };
    // The modes the volume's family is read in; a text no family reads is judged by its start.
    if (const FamilyRow* row = familyRow(familyOf(volume.fileSystemKind()))) {
        // A known family's row decides which modes are hidden; the Standard box is never hidden
        // here.
        if (!row->takes(RecoveryMode::Deep)) deep_->parentWidget()->hide();
        if (!row->takes(RecoveryMode::Advanced)) advanced_->parentWidget()->hide();
    } else if (is("fat") || is("exF")) {
        deep_->parentWidget()->hide();
    } else if (is("ext")) {
        deep_->parentWidget()->hide();
        advanced_->parentWidget()->hide();
    } else if (is("HFS")) {
        advanced_->parentWidget()->hide();
    }
    return true;
}

std::int64_t RecoveryModePage::maxFileSystems() const {
    // Any result not above zero falls back to the default shown beside the box, e.g. "0" gives 3
    // and "5" gives 5.
    const std::int64_t n = parseInt64(maxEdit_->text());
    return n > 0 ? n : 3;
}

void RecoveryModePage::showMaxCount(bool show) {
    for (QWidget* w : {static_cast<QWidget*>(maxLabel_), static_cast<QWidget*>(maxEdit_), static_cast<QWidget*>(maxNote_)})
        w->setVisible(show);
}

// The app's selection flag and the check box are cleared together so they never disagree after a
// mode change.
void RecoveryModePage::resetFormatted() {
    app().selection.driveFormatted = false;
    formatted_->setChecked(false);
}

void RecoveryModePage::onStandard() {
    resetFormatted();
    showMaxCount(false);
    formatted_->hide();
    standard_->setChecked(true);
    advanced_->setChecked(false);
    deep_->setChecked(false);
    recoveryMode = 1;
}

void RecoveryModePage::onAdvanced() {
    resetFormatted();
    showMaxCount(true);
    standard_->setChecked(false);
    advanced_->setChecked(true);
    deep_->setChecked(false);
    // The formatted question is offered only when the prefix is "fat" in any case; an "exF" prefix
    // does not match, so exFAT volumes never see it.
    formatted_->setVisible(fsPrefix.compare(QLatin1String("fat"), Qt::CaseInsensitive) == 0);
    recoveryMode = 2;
}

void RecoveryModePage::onDeep() {
    resetFormatted();
    showMaxCount(false);
    formatted_->hide();
    deep_->setChecked(true);
    standard_->setChecked(false);
    advanced_->setChecked(false);
    recoveryMode = 3;
}

// Mirrors the box into the app-wide selection, which later pages can read.
void RecoveryModePage::onFormatted() { app().selection.driveFormatted = formatted_->isChecked(); }

void RecoveryModePage::onNext() {
    // Only Advanced (mode 2) goes through the input page for its extra settings; Standard and Deep
    // go straight to the scan page.
    if (recoveryMode == 2)
        showNextPage(new AdvancedInputPage(this), kRecoveryModePage);
    else
        showNextPage(new ScanPage(this), kRecoveryModePage);
}

}  // namespace corvello::ui
