/*
 * Lists the volumes of the chosen device and hands the one picked to the next wizard page.
 * initPage fills the list either at once from the partition tables (scanMode 1) or from a QThread
 * running scanBootRecords, whose finds arrive in batches through QtScanHost's volumesFound. Each
 * row keeps a copy of its VolumeRecord in rowRecords_, found through an index stored on its first
 * item, while volumes keeps the scan's list. onNext may rewrite the record from the custom
 * controls, unlocks an encrypted volume or opens a logical one, then opens the raw or
 * recovery-mode page. beforeLeaving stops the worker and sets leaving_.
 */
#include "ui/VolumeListPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "common/Text.h"
#include "device/FileReadSeek.h"
#include "device/lvm/VolumeRows.h"
#include "platform/RawFile.h"
#include "scan/FamilyTable.h"
#include "scan/Volumes.h"
#include "ui/WizardApp.h"
#include "ui/MessageBoxes.h"
#include "ui/DriveTreePage.h"
#include "ui/ImageFirstDialog.h"
#include "ui/PageParts.h"
#include "ui/QtScanHost.h"
#include "ui/QtText.h"
#include "ui/SectorSpinBox.h"
#include "ui/UnlockDialog.h"

namespace corvello::ui {

namespace {

// An index into rowRecords_, not the row number, since rows are also inserted at the top.
constexpr int kRecordRole = Qt::UserRole;  // index into the page's row copies
// Read in onSelectionChanged for the exact end sector and in onNext to restore byteLength.
constexpr int kSectorsRole = Qt::UserRole + 1;  // the row's exact length in bytes (0: not known)

// The name the parsers know for an entry of "Treat file system as:" (a family's row, or "RAW",
// which names none).
QString overrideName(const QString& entry) {
    // Rows with an empty name are not offered in the combo box, so they are skipped here too; an
    // entry matching no row, such as RAW, gives an empty string and leaves the file system as
    // found.
    for (const FamilyRow& row : families())
        if (*row.name != '\0' && entry == QLatin1String(row.name)) return QString::fromLatin1(row.typedName);
    return {};
}

// The volume list: the row the keyboard or the mouse reaches is the one selected, Ctrl held
// or not, so the current row is always the volume Next goes on with.
class VolumeTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        // Clicks on empty space keep the table's own behaviour.
        if (!index.isValid()) return QTableWidget::selectionCommand(index, event);
        // Every click or key replaces the selection with the whole row, so Ctrl-click cannot leave
        // the list with nothing selected.
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    }
    // Home and End go to the first and the last volume, as in any list of rows.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        // A table's own Home and End move along the current row; here they move between rows,
        // keeping the current column, or column 0 when none is current.
        if ((action == MoveHome || action == MoveEnd) && rowCount() > 0)
            return model()->index(action == MoveHome ? 0 : rowCount() - 1, std::max(currentColumn(), 0));
        return QTableWidget::moveCursor(action, modifiers);
    }
};

}  // namespace

VolumeListPage::VolumeListPage(WizardPage* parent)
    : WizardPage(parent, kVolumeListPage, QStringLiteral("Select a volume"), true) {
    body()->addWidget(new QLabel(QStringLiteral("Volume List:"), this));
    list_ = new VolumeTable(0, 4, this);
    list_->setHorizontalHeaderLabels({QStringLiteral("VOLUME"), QStringLiteral("FILE_SYSTEM"),
                                      QStringLiteral("VOLUME_SIZE"), QStringLiteral("START_SECTOR")});
    const int widths[] = {80, 80, 80, 100};
    for (int c = 0; c < 4; ++c) {
        // At least wide enough for the column's title in this font.
        const int title = list_->fontMetrics().horizontalAdvance(list_->horizontalHeaderItem(c)->text()) + 16;
        list_->setColumnWidth(c, std::max(widths[c], title));
        list_->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->verticalHeader()->hide();
    // Rows are one line of text tall plus 6 pixels.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    // Tab leaves the list for the controls below it; the arrows move between its rows.
    list_->setTabKeyNavigation(false);
    list_->setMinimumHeight(130);
    body()->addWidget(list_, 1);

    auto* listButtons = new QHBoxLayout;
    filter_ = new QPushButton(QStringLiteral("Filter Entries"), this);
    filter_->setToolTip(QStringLiteral("Filter volume entries."));
    addCustom_ = new QPushButton(QStringLiteral("Add Custom Volume"), this);
    addCustom_->setToolTip(QStringLiteral("Add Custom Volume entry."));
    // With autoDefault off, neither button becomes the default button when it takes the focus.
    for (QPushButton* b : {filter_, addCustom_}) b->setAutoDefault(false);
    listButtons->addWidget(filter_);
    listButtons->addWidget(addCustom_);
    listButtons->addStretch(1);
    body()->addLayout(listButtons);

    custom_ = new QCheckBox(QStringLiteral("Custom Settings For Selected Volume "), this);
    body()->addWidget(custom_);
    frame_ = new QGroupBox(this);
    auto* grid = new QGridLayout(frame_);
    selectedLabel_ = new QLabel(QStringLiteral("Selected Volume :"), frame_);
    selectedValue_ = new MiddleElidedLabel(frame_);
    startLabel_ = new QLabel(QStringLiteral("Start Sector:"), frame_);
    endLabel_ = new QLabel(QStringLiteral("End Sector :"), frame_);
    treatAsLabel_ = new QLabel(QStringLiteral("Treat file system as:"), frame_);
    start_ = new SectorSpinBox(frame_);
    end_ = new SectorSpinBox(frame_);
    treatAs_ = new QComboBox(frame_);
    grid->addWidget(selectedLabel_, 0, 0);
    grid->addWidget(selectedValue_, 0, 1);
    grid->addWidget(treatAsLabel_, 0, 2);
    grid->addWidget(treatAs_, 0, 3);
    grid->addWidget(startLabel_, 1, 0);
    grid->addWidget(start_, 1, 1);
    grid->addWidget(endLabel_, 1, 2);
    grid->addWidget(end_, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    body()->addWidget(frame_);

    progress_ = pageProgressBar(this);
    body()->addWidget(progress_);
    status_ = pageStatusLine(this);
    body()->addWidget(status_);

    stop_ = pageButton(QStringLiteral("Stop"), this, 90);
    // Stop sits just before Back in the page's button row.
    buttonRow()->insertWidget(buttonRow()->indexOf(backButton()), stop_);

    host_ = new QtScanHost(this);
    connect(host_, &QtScanHost::statusText, this, &VolumeListPage::setStatus);
    forwardProgress(host_, progress_);
    connect(host_, &QtScanHost::volumesFound, this, &VolumeListPage::onVolumesFound);
    // The host decides when Filter Entries can be used during and after a scan.
    connect(host_, &QtScanHost::filterEnabled, filter_, &QPushButton::setEnabled);

    connect(stop_, &QPushButton::clicked, this, &VolumeListPage::onStop);
    connect(filter_, &QPushButton::clicked, this, &VolumeListPage::onFilterEntries);
    connect(addCustom_, &QPushButton::clicked, this, &VolumeListPage::onAddCustomVolume);
    connect(custom_, &QCheckBox::clicked, this, &VolumeListPage::onCustomCheck);
    connect(nextButton(), &QPushButton::clicked, this, &VolumeListPage::onNext);
    connect(list_, &QTableWidget::itemSelectionChanged, this, &VolumeListPage::onSelectionChanged);
    // A current row moved by code (as Add Custom Volume does) is the selected one too.
    connect(list_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // Selects the new current row only when it is not selected yet, so a click's own selection
        // is not applied twice.
        if (row >= 0 && !list_->selectionModel()->isRowSelected(row, QModelIndex())) list_->selectRow(row);
    });
    // Only a click, not a keyboard move, preselects Treat file system as.
    connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) { onRowClicked(row); });
}

// The worker captures this page, so it must have ended before the page goes.
VolumeListPage::~VolumeListPage() { stopWorker(); }

bool VolumeListPage::initPage() {
    // Custom settings stay off until a scan has listed a volume.
    custom_->setEnabled(false);
    enableCustomControls(false);
    // The choices are every named family plus RAW, sorted; index -1 means no override until a row
    // is clicked or the user picks one.
    for (const FamilyRow& row : families())
        if (*row.name != '\0') treatAs_->addItem(QString::fromLatin1(row.name));
    treatAs_->addItem(QStringLiteral("RAW"));
    treatAs_->model()->sort(0);
    treatAs_->setCurrentIndex(-1);
    // A fresh reader for this pass; advancedScan takes yet another from newReader.
    app().newReader();
    // Mode 1 reads the tables on this thread and returns with the list filled; any other mode
    // starts the worker and returns at once.
    if (scanMode == 1) {
        progress_->setRange(0, 1000);
        standardScan();
        progress_->setValue(1000);
    } else {
        advancedScan();
    }
    return true;
}

void VolumeListPage::setStatus(const QString& text) {
    // After beforeLeaving, texts from the host or a finishing scan are dropped.
    if (!leaving_) status_->setText(text);
}

void VolumeListPage::enableCustomControls(bool enable) {
    for (QWidget* w : {static_cast<QWidget*>(frame_), static_cast<QWidget*>(selectedLabel_),
                       static_cast<QWidget*>(selectedValue_), static_cast<QWidget*>(startLabel_),
                       static_cast<QWidget*>(start_), static_cast<QWidget*>(endLabel_), static_cast<QWidget*>(end_),
                       static_cast<QWidget*>(treatAsLabel_), static_cast<QWidget*>(treatAs_)})
        w->setEnabled(enable);
}

void VolumeListPage::clearList() {
    list_->setRowCount(0);
    rowRecords_.clear();
}

// The copy is pushed before the row exists, so its index is size() - 1; rowRecords_ only grows
// until clearList, so stored indices stay valid when rows are inserted at 0.
void VolumeListPage::insertRow(int row, const VolumeRecord& record) {
    rowRecords_.push_back(record);
    list_->insertRow(row);
    const QString texts[] = {qs(record.locator), qs(record.fileSystem), qs(record.sizeText),
                             QString::number(record.startSector)};
    for (int c = 0; c < 4; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        // A logical or APFS volume's row names its volume when the pointer rests on it.
        if (!record.displayName.empty()) item->setToolTip(qs(record.displayName));
        list_->setItem(row, c, item);
    }
    list_->item(row, 0)->setData(kRecordRole, static_cast<qulonglong>(rowRecords_.size() - 1));
    list_->item(row, 0)->setData(kSectorsRole, static_cast<qlonglong>(record.byteLength));
}

VolumeRecord* VolumeListPage::rowRecord(int row) {
    // Out-of-range rows, rows without a first item and indices past rowRecords_ all give nullptr,
    // which onNext reports as no valid volume.
    if (row < 0 || row >= list_->rowCount() || list_->item(row, 0) == nullptr) return nullptr;
    const qulonglong index = list_->item(row, 0)->data(kRecordRole).toULongLong();
    return index < rowRecords_.size() ? &rowRecords_[index] : nullptr;
}

bool VolumeListPage::scanRunning() const { return worker_ != nullptr && worker_->isRunning(); }

// Reads the partition tables synchronously: the window waits, and initPage sets the progress bar
// to full when this returns.
void VolumeListPage::standardScan() {
    addCustom_->hide();
    app().newReader();
    app().selection.totalSectors = 0;
    FileReadSeek* reader = app().reader();
    if (reader == nullptr) {
        showNotice(this, QStringLiteral("information lost ..go back and parse again"));
        return;
    }
    clearList();
    volumes.clear();
    // On failure the list stays empty and only the notice appears.
    if (!reader->open(devicePath.toStdString())) {
        showNotice(this, QStringLiteral("file not opened.."));
    } else {
        // Whatever volumes were parsed are listed even when part of the tables fails; a nonzero
        // error then offers to image the disk.
        const int error = readVolumeTables(*reader, gptFormat, volumes, host_);
        for (std::size_t i = 0; i < volumes.size(); ++i) insertRow(static_cast<int>(i), volumes[i]);
        if (!volumes.empty()) custom_->setEnabled(true);
        chooseFirstRow();
        if (error != 0) offerImageFirst(QStringLiteral("The partition table of %1 could not be read whole: %2.")
                                            .arg(devicePath, QString::fromStdString(volumeTablesErrorText(error))));
    }
    filter_->setEnabled(true);
    setStatus(QStringLiteral("Finished Scanning."));
    progress_->hide();
    stop_->hide();
    setStatus(QStringLiteral("Select volume and click next button..."));
}

// Shows the problem with an action; only when the user takes it is ImageFirstDialog opened, with
// the device path as both arguments.
void VolumeListPage::offerImageFirst(const QString& what) {
    Report report;
    report.text = what;
    report.details = QStringLiteral("If the disk is failing, every further pass over it can make it worse. \"Make an "
                                    "image first...\" copies what can be read once into an image file, with a map of "
                                    "what could not be read; the image then opens on the first page, to recover from "
                                    "it with Back and Next.");
    report.actionText = QStringLiteral("Make an image first...");
    // A copy, so the action uses the device the report was made for even if devicePath changes
    // before it is clicked.
    const QString path = devicePath;
    showReport(this, report, [this, path] {
        auto* dialog = new ImageFirstDialog(this, path, path);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            const QString image = dialog->readyImage();
            // An empty path means no image was made; the user is told to go back only when the
            // first page has added the image.
            if (image.isEmpty() || !app().firstPage()->addImageFile(image)) return;
            setStatus(QStringLiteral("The image %1 is open on the first page: go Back to it and click Next to recover "
                                     "from the image.")
                          .arg(image));
        });
        // open() shows the dialog window-modal and returns at once; the handler above runs when it
        // ends.
        dialog->open();
    });
}

void VolumeListPage::advancedScan() {
    // Add Custom Volume, Next and Filter stay off until onAdvancedScanFinished.
    addCustom_->setEnabled(false);
    nextButton()->setEnabled(false);
    filter_->setEnabled(false);  // the scan enables it again when it ends
    BootScanRange range;
    range.skipVolumeSize = !doNotSkipVolumeSize;
    // A negative customEndSector means no custom range, so BootScanRange keeps its own bounds.
    if (customEndSector >= 0) {
        range.start = customStartSector;
        range.end = customEndSector;
    }
    FileReadSeek* reader = app().newReader();
    if (!reader->open(devicePath.toStdString())) {
        nextButton()->setEnabled(true);
        showNotice(this, QStringLiteral("file not opened.."));
        return;
    }
    clearList();
    volumes.clear();
    host_->takeVolumes();  // none of an earlier scan's
    host_->clearStop();

    // The worker reads through the current reader; nothing else uses it while Back and Next
    // are disabled.
    QtScanHost* host = host_;
    // Preset to 1, the value onAdvancedScanFinished takes as no error, so only an error the scan
    // returns is reported.
    workerResult_ = 1;
    // The host is passed for both of scanBootRecords' host arguments; workerResult_ is written on
    // the worker's thread and read only after finished and wait().
    worker_ = QThread::create([this, host, reader, range] { workerResult_ = scanBootRecords(*reader, *host, *host, range); });
    connect(worker_, &QThread::finished, this, &VolumeListPage::onAdvancedScanFinished);
    // Back stays disabled until Stop or the scan's end.
    if (QPushButton* back = backButton()) back->setEnabled(false);
    stop_->setEnabled(true);
    worker_->start();
}

void VolumeListPage::onVolumesFound() {
    // Batches are taken even while leaving, so the host does not keep them; they are then dropped.
    std::vector<VolumeRecord> found = host_->takeVolumes();
    if (leaving_) return;
    for (VolumeRecord& record : found) {
        // Appended in the order found, with volumes growing alongside, so filtering sees every
        // find.
        insertRow(list_->rowCount(), record);
        volumes.push_back(std::move(record));
    }
    chooseFirstRow();
}

void VolumeListPage::chooseFirstRow() {
    // A row the user already chose is left alone; only an empty choice moves to the first row.
    if (list_->rowCount() == 0 || list_->currentRow() >= 0) return;
    list_->setCurrentCell(0, VolumeColumn);
    list_->selectRow(0);
}

void VolumeListPage::showEvent(QShowEvent* event) {
    WizardPage::showEvent(event);
    // The keyboard starts in the list: the arrows choose a volume and Enter goes on with it.
    if (list_->rowCount() > 0) list_->setFocus(Qt::OtherFocusReason);
}

void VolumeListPage::onStop() {
    // Only asks the scan to stop; the worker ends on its own and onAdvancedScanFinished lists what
    // it found. Back is enabled at once.
    host_->requestStop();
    if (QPushButton* back = backButton()) back->setEnabled(true);
}

void VolumeListPage::stopWorker() {
    // Used by the destructor and beforeLeaving, where the page cannot wait for finished to arrive.
    if (worker_ == nullptr) return;
    host_->requestStop();
    host_->abandonWaiting();
    // Blocks until the thread has returned, so nothing it captured is used afterwards.
    worker_->wait();
    // The finished connection is removed before delete, and worker_ becomes null, which
    // onAdvancedScanFinished also checks.
    disconnect(worker_, nullptr, this, nullptr);
    delete worker_;
    worker_ = nullptr;
}

void VolumeListPage::onAdvancedScanFinished() {
    // After stopWorker or beforeLeaving there is nothing left to finish.
    if (leaving_ || worker_ == nullptr) return;
    // finished comes as the thread's function ends; wait makes sure the thread is fully done
    // before it is deleted.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    onVolumesFound();  // any the worker found after the last batch was taken
    setStatus(QStringLiteral("Scanned Partitions"));
    const int result = workerResult_;
    // Any result other than 1 is turned into text by platform::errorText; the volumes found before
    // it stay listed.
    if (result != 1)
        showNotice(this, QStringLiteral("Reading %1 stopped: %2.")
                             .arg(devicePath, QString::fromStdString(platform::errorText(result))));
    showNotice(this, QStringLiteral("populated partitions...."));
    setStatus(QStringLiteral("Finished Scanning."));
    if (QPushButton* back = backButton()) back->setEnabled(true);
    if (!volumes.empty()) custom_->setEnabled(true);
    addCustom_->setEnabled(true);
    progress_->hide();
    stop_->hide();
    nextButton()->setEnabled(true);
    // The focus moves to the list only while this window is active, so a finished scan does not
    // pull the keyboard elsewhere.
    if (list_->rowCount() > 0 && isActiveWindow()) list_->setFocus(Qt::OtherFocusReason);
    setStatus(QStringLiteral("Select volume and click next button..."));
    // Emitted last, once the list and the buttons are in their final state.
    emit advancedScanEnded();
}

void VolumeListPage::onSelectionChanged() {
    // With single selection only the first range matters; an empty selection leaves the custom
    // fields as they were.
    const QList<QTableWidgetSelectionRange> ranges = list_->selectedRanges();
    if (ranges.isEmpty()) return;
    const int row = ranges.front().topRow();
    selectedValue_->setText(list_->item(row, VolumeColumn)->text());
    const std::int64_t start = parseInt64(list_->item(row, StartSectorColumn)->text());
    const std::int64_t size = parseInt64(list_->item(row, VolumeSizeColumn)->text());
    // Rounds bytes up to whole 512-byte sectors: 1048576 bytes give 2048 sectors, 1000 bytes give
    // 2.
    const std::int64_t exact = (list_->item(row, VolumeColumn)->data(kSectorsRole).toLongLong() + 511) / 512;
    // The size comes from the disk: keep the arithmetic from overflowing on a hostile table.
    std::int64_t endSector = 0;
    if (exact > 0) {
        // The volume's own last sector, not the last one of its whole MiB.
        if (__builtin_add_overflow(start, exact - 1, &endSector)) endSector = std::numeric_limits<std::int64_t>::max();
    } else if (size > 0) {
        std::int64_t sectors = 0;
        if (__builtin_mul_overflow(size, std::int64_t{2048}, &sectors) ||
            __builtin_add_overflow(start, sectors - 1, &endSector))
            endSector = std::numeric_limits<std::int64_t>::max();
    }
    start_->setText(QString::number(start));
    end_->setText(QString::number(endSector));
}

void VolumeListPage::onRowClicked(int row) {
    if (row < 0 || row >= list_->rowCount()) return;
    const QString fs = list_->item(row, FileSystemColumn)->text();
    // An empty file system would prefix-match every entry, so the combo box is left alone.
    if (fs.isEmpty()) return;
    for (int i = 0; i < treatAs_->count(); ++i) {
        // The first entry in sorted order that starts with the row's text, case ignored; a row
        // reading NTFS picks an entry beginning ntfs. No match keeps the current choice.
        if (treatAs_->itemText(i).startsWith(fs, Qt::CaseInsensitive)) {
            treatAs_->setCurrentIndex(i);
            return;
        }
    }
}

void VolumeListPage::onCustomCheck() { enableCustomControls(custom_->isChecked()); }

// The new record is named by the current row count, shows CUSTOM and size 0, and goes to the top
// with custom settings on, so its sectors are entered below.
void VolumeListPage::onAddCustomVolume() {
    VolumeRecord record;
    record.locator = u16(QString::number(list_->rowCount()));
    record.setFileSystem(u"CUSTOM ");
    record.sizeText = std::u16string(1, u'0');
    record.startSector = 0;
    volumes.push_back(record);
    custom_->setEnabled(true);
    custom_->setChecked(true);
    enableCustomControls(true);
    insertRow(0, record);
    // Selecting it runs onSelectionChanged, which fills the fields from the row; they are then set
    // to 0 explicitly.
    list_->selectRow(0);
    start_->setText(QStringLiteral("0"));
    end_->setText(QStringLiteral("0"));
}

// Rebuilds the list from volumes, keeping each entry that starts exactly one sector after the one
// before it, renamed to its index in volumes. Each goes to row 0, so they show in reverse order;
// with one volume or none the list stays empty. volumes itself keeps every entry.
void VolumeListPage::onFilterEntries() {
    clearList();
    if (volumes.size() <= 1) return;
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        if (volumes[i].startSector != volumes[i - 1].startSector + 1) continue;
        volumes[i].locator = u16(QString::number(i));
        insertRow(0, volumes[i]);
    }
    chooseFirstRow();
}

void VolumeListPage::onNext() {
    const QList<QTableWidgetSelectionRange> ranges = list_->selectedRanges();
    VolumeRecord* record = ranges.isEmpty() ? nullptr : rowRecord(ranges.front().topRow());
    if (record == nullptr) {
        showNotice(this, QStringLiteral("please select a valid volume."));
        return;
    }
    const int row = ranges.front().topRow();
    selectedVolume = record;

    // Once any Next has applied custom settings, a Next without them refills the chosen record
    // from its row's shown texts: the size loses its MB suffix and byteLength comes back from
    // kSectorsRole.
    if (!custom_->isChecked() && customApplied) {
        record->locator = u16(list_->item(row, VolumeColumn)->text());
        record->setFileSystem(u16(list_->item(row, FileSystemColumn)->text()));
        QString size = list_->item(row, VolumeSizeColumn)->text();
        size.remove(QStringLiteral("MB"));
        record->sizeText = u16(size.trimmed());
        record->startSector = parseInt64(list_->item(row, StartSectorColumn)->text());
        record->byteLength = list_->item(row, VolumeColumn)->data(kSectorsRole).toLongLong();
    }
    if (custom_->isChecked()) {
        customApplied = true;
        const std::int64_t start = start_->number();
        const std::int64_t end = end_->number();
        record->startSector = start;
        // end > start, so end - start is positive, but may not fit when start is negative.
        std::int64_t span = 0;
        if (end > start && __builtin_sub_overflow(end, start, &span)) span = std::numeric_limits<std::int64_t>::max() - 1;
        // Example: start 2048 and end 6143 give span 4095, a size of 4096 / 2048 = 2 and a
        // byteLength of 4096 × 512 = 2097152. An end at or before the start gives 0 for both.
        record->sizeText = end > start ? u16(QString::number((span + 1) / 2048)) : std::u16string(u"0");
        // byteLength is set only where (span + 1) * 512 cannot overflow; otherwise it is 0, which
        // onSelectionChanged treats as not known.
        record->byteLength = end > start && span < std::numeric_limits<std::int64_t>::max() / 512 - 1 ? (span + 1) * 512 : 0;
        // Overrides the file system only when the chosen entry names a family; RAW is handled
        // below.
        const QString name = treatAs_->currentIndex() >= 0 ? overrideName(treatAs_->currentText()) : QString();
        if (!name.isEmpty()) record->setFileSystem(u16(name));
    }

    const bool raw = treatAs_->currentIndex() >= 0 && treatAs_->currentText() == QLatin1String("RAW");
    // An encrypted volume is unlocked first; the wizard then goes on with the volume it holds,
    // its file system found by its content, read through the decrypting source.
    if (encryptionNamed(u16(list_->item(row, FileSystemColumn)->text())) != EncryptionKind::None) {
        FileReadSeek* reader = app().reader();
        if (reader == nullptr) reader = app().newReader();
        // Opens devicePath when the reader is closed; the unlock then reads through it.
        if (!reader->isOpen() && !devicePath.isEmpty()) reader->open(devicePath.toStdString());
        std::optional<UnlockedVolume> opened = unlockEncryptedVolume(this, *reader, *record);
        if (!opened) return;
        unlockedRecord_ = std::move(opened->record);
        if (unlockedRecord_.fileSystem.empty()) unlockedRecord_.setFileSystem(u"unknown");
        // With custom settings, a Treat-as choice other than RAW names the unlocked volume instead
        // of what its content gave.
        if (custom_->isChecked() && !raw && treatAs_->currentIndex() >= 0) {
            const QString name = overrideName(treatAs_->currentText());
            if (!name.isEmpty()) unlockedRecord_.setFileSystem(u16(name));
        }
        unlocked_ = std::move(opened->source);
        // From here record is the page's own unlockedRecord_, so the checks below look at the
        // unlocked volume.
        record = &unlockedRecord_;
        selectedVolume = record;
    } else if (isLogicalVolumeRow(*record)) {
        // A logical volume's bytes lie on its extents, across its physical volumes: it is read
        // through its own source from its byte 0, never from the disk at its first sector.
        FileReadSeek* reader = app().reader();
        if (reader == nullptr) reader = app().newReader();
        if (!reader->isOpen() && !devicePath.isEmpty()) reader->open(devicePath.toStdString());
        std::string why;
        std::unique_ptr<ByteSource> opened = openLogicalVolume(*reader, volumes, *record, why);
        if (!opened) {
            showNotice(this, QStringLiteral("The logical volume %1 cannot be read: %2")
                                 .arg(QString::fromStdU16String(record->displayName), QString::fromStdString(why)));
            return;
        }
        unlockedRecord_ = *record;
        // The logical volume is read from its own byte 0, so its start is 0 and its length is what
        // its source holds.
        unlockedRecord_.startSector = 0;
        unlockedRecord_.byteLength = static_cast<std::int64_t>(opened->sourceBytes());
        unlocked_ = std::move(opened);
        record = &unlockedRecord_;
        selectedVolume = record;
    }

    // RAW skips the file-system check and goes to the raw-recovery page.
    if (raw) {
        record->setFileSystem(u"RAW");
        openStep(app().rawRecoveryPage, QString::fromLatin1(kRawRecoveryUnavailable));
    } else if (equalsIgnoreCase(record->fileSystem, u"unknown")) {
        showNotice(this, QStringLiteral("can not parse unknown volume"));
    } else {
        openStep(app().recoveryModePage, QString::fromLatin1(kRecoveryModeUnavailable));
    }
    // The next page holds its own share of an unlocked volume: the key goes with that page.
    unlocked_.reset();
}

// Stops the worker first, since it reads through the app's reader and posts to this page; leaving_
// then makes setStatus and onVolumesFound ignore anything still queued, and the rows and their
// record copies are emptied.
void VolumeListPage::beforeLeaving() {
    stopWorker();
    leaving_ = true;
    rowRecords_.clear();
    list_->setRowCount(0);
}

}  // namespace corvello::ui
