/*
 * A wizard page that finds files on the selected volume by their signatures and saves the chosen
 * ones. Parse loads signature definitions into a fresh CarvingEngine, prepares it on the volume's
 * byte source and runs its carve on a QThread. The engine reports status, progress, pauses and
 * stops through host_, and fills the tree through results_, whose signals keep fileItems_ and the
 * file list in step. A category picked in the tree fills the list, and a file picked in the tree,
 * the list or the gallery is previewed. Save runs saveCarvedFiles for the checked files on the
 * same kind of worker, and finishSave reports the outcome. The engine's found files are read for
 * previews, piece counts and thumbnails only while no worker runs, and one worker at a time is
 * kept in worker_.
 */
#include "ui/RawRecoveryDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>

#include "common/ScanHost.h"
#include "common/Text.h"
#include "common/VolumeRecord.h"
#include "device/FileReadSeek.h"
#include "platform/Files.h"
#include "platform/ProgramPath.h"
#include "ui/WizardApp.h"
#include "ui/CheckTree.h"
#include "ui/FileKinds.h"
#include "ui/GalleryView.h"
#include "ui/VideoFrames.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"
#include "ui/VolumeListPage.h"
#include "ui/PreviewPane.h"
#include "ui/QtResultTree.h"
#include "ui/QtScanHost.h"
#include "ui/QtText.h"
#include "ui/RawSettingDlg.h"
#include "ui/ScanPage.h"

namespace corvello::ui {

namespace {

// The value is the QTreeWidgetItem pointer stored as a quintptr; every removal of tree rows
// empties the list first, so no row outlives its item.
constexpr int kRowItemRole = Qt::UserRole;  // a file-list row's tree item

// Reads bytes of a carved file from offset (of its first size bytes, each in the piece of the
// volume that holds it): the number read, fewer where the medium cannot be read.
std::size_t readCarvedFileAt(const VolumeView& view, const CarvedFile& file, std::uint64_t size, std::uint64_t offset,
                             std::span<std::uint8_t> buffer) {
    // Reads nothing at or past the end of the file, and never more than the file has left: with
    // size 10000, offset 9000 and a 4096-byte buffer, count is 1000.
    if (offset >= size) return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        std::int64_t run = 0;
        // Maps the file offset to a volume offset and gives in run how many bytes lie together
        // there. In the example, a piece ending at 9500 yields 500 bytes, and the next pass starts
        // at 9500 in the next piece.
        const std::int64_t from = file.volumeOffset(static_cast<std::int64_t>(at), run);
        // An offset that no piece covers ends the read, and the bytes read so far are returned.
        if (from < 0 || run <= 0) break;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>({static_cast<std::uint64_t>(run), size - at, count - done}));
        // A short read simply moves done on; a read of nothing ends the loop, so an unreadable
        // spot cuts the result there.
        const std::size_t n = view.readAt(static_cast<std::uint64_t>(from), buffer.subspan(done, take));
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

// --- RawRecoveryDialog ----------------------------------------------------------------------

RawRecoveryDialog::RawRecoveryDialog(WizardPage* parent)
    : WizardPage(parent, kRawRecoveryPage, QStringLiteral("Raw recovery"), true) {
    group_ = new QGroupBox(
        QStringLiteral("Click Parse button to add default file settings or create your own file to process raw recovery."),
        this);
    auto* grid = new QGridLayout(group_);
    settingsPath_ = new QLineEdit(group_);
    browseSettings_ = new QPushButton(QStringLiteral("..."), group_);
    // Without auto-default, Enter in the path field goes to Parse rather than to this button.
    browseSettings_->setAutoDefault(false);
    browseSettings_->setMaximumWidth(36);
    parse_ = pageButton(QStringLiteral("Parse"), group_);
    // Enter parses.
    parse_->setDefault(true);
    loadDefaults_ = new QCheckBox(QStringLiteral("Load Default Items"), group_);
    setting_ = pageButton(QStringLiteral("Setting"), group_);
    settingHint_ = new QLabel(QStringLiteral("[Add new signatures in \n new/existing file]"), group_);
    grid->addWidget(settingsPath_, 0, 0);
    grid->addWidget(browseSettings_, 0, 1);
    grid->addWidget(parse_, 0, 2, Qt::AlignLeft);
    grid->addWidget(loadDefaults_, 1, 0);
    auto* settingRow = new QHBoxLayout;
    settingRow->addWidget(setting_);
    settingRow->addWidget(settingHint_);
    settingRow->addStretch(1);
    grid->addLayout(settingRow, 1, 1, 1, 2);
    grid->setColumnStretch(0, 1);
    body()->addWidget(group_);

    // The tree, the list and the preview share the room the window gives; the user moves the
    // borders, and the positions are kept for the next run.
    auto* results = new QSplitter(Qt::Horizontal, this);
    results->setObjectName(QStringLiteral("results"));
    results->setChildrenCollapsible(false);
    tree_ = new CheckTree(results);
    fileList_ = new QTableWidget(0, 1, results);
    fileList_->setHorizontalHeaderLabels({QStringLiteral("FILES LIST ")});
    fileList_->setColumnWidth(0, 300);
    fileList_->horizontalHeader()->setStretchLastSection(true);
    fileList_->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fileList_->verticalHeader()->hide();
    // Rows are one text line high plus a little room.
    fileList_->verticalHeader()->setDefaultSectionSize(fileList_->fontMetrics().height() + 6);
    fileList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fileList_->setShowGrid(true);
    gallery_ = new GalleryView(results);
    // The switch holds the list and the gallery in one place of the splitter and shows one of
    // them.
    viewSwitch_ = new ResultsViewSwitch(fileList_, gallery_, results);
    preview_ = new PreviewPane(results);
    results->addWidget(tree_);
    results->addWidget(viewSwitch_);
    results->addWidget(preview_);
    // The three parts start out with equal widths.
    for (int i = 0; i < 3; ++i) results->setStretchFactor(i, 1);
    for (QWidget* w : {static_cast<QWidget*>(tree_), static_cast<QWidget*>(viewSwitch_), static_cast<QWidget*>(preview_)})
        w->setMinimumWidth(120);
    rememberSplitter(results);
    body()->addWidget(results, 1);

    progress_ = pageProgressBar(this);
    body()->addWidget(progress_);
    status_ = pageStatusLine(this);
    body()->addWidget(status_);

    // The hidden folder chooser of Save.
    browseFolder_ = new QPushButton(QStringLiteral("Browse"), this);
    browseFolder_->setAutoDefault(false);
    browseFolder_->hide();
    folderPath_ = new QLineEdit(this);
    folderPath_->hide();

    pause_ = pageButton(QStringLiteral("Pause"), this);
    resume_ = pageButton(QStringLiteral("Resume"), this);
    stop_ = pageButton(QStringLiteral("Stop"), this);
    save_ = pageButton(QStringLiteral("Save"), this);
    // Pause, Resume and Stop stand just before Back in the button row, and Save stands at its end.
    for (QPushButton* b : {pause_, resume_, stop_}) buttonRow()->insertWidget(buttonRow()->indexOf(backButton()), b);
    buttonRow()->addWidget(save_);
    nextButton()->hide();

    host_ = new QtScanHost(this);
    connect(host_, &QtScanHost::statusText, this, &RawRecoveryDialog::setStatus);
    // Carving counts clusters: a disk of terabytes has more of them than the bar's int can hold.
    forwardProgress(host_, progress_);

    // The tree is filled through results_, so that the worker's inserts reach the widget on this
    // thread.
    results_ = new QtResultTree(tree_, this);
    connect(results_, &QtResultTree::itemShown, this, &RawRecoveryDialog::onItemShown);
    connect(results_, &QtResultTree::itemRemoving, this, &RawRecoveryDialog::onItemRemoving);
    connect(results_, &QtResultTree::allRemoved, this, &RawRecoveryDialog::onAllRemoved);

    connect(browseSettings_, &QPushButton::clicked, this, &RawRecoveryDialog::onBrowseSettings);
    connect(parse_, &QPushButton::clicked, this, &RawRecoveryDialog::onParse);
    connect(setting_, &QPushButton::clicked, this, &RawRecoveryDialog::onSetting);
    connectThreadButtons(pause_, resume_, stop_,
                         {[this] {
                              if (!running()) return false;
                              // One pause at a time from this page: a second press changes
                              // nothing, one Resume goes on.
                              if (pauses_ == 0) {
                                  host_->pauseGate().pause();
                                  ++pauses_;
                              }
                              return true;
                          },
                          [this] {
                              if (!running()) return false;
                              releasePause();
                              return true;
                          },
                          [this] {
                              if (!running()) return false;
                              host_->requestStop();
                              // A paused worker has to run on to see the request.
                              releasePause();
                              return true;
                          }},
                         [this](const QString& text) { setStatus(text); },
                         QStringLiteral("Stop button pressed.Please wait for the process to stop"));
    connect(save_, &QPushButton::clicked, this, &RawRecoveryDialog::onSave);
    connect(browseFolder_, &QPushButton::clicked, this, &RawRecoveryDialog::onBrowseFolder);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onCurrentItemChanged(current); });
    connect(tree_, &CheckTree::labelClicked, this, &RawRecoveryDialog::onCurrentItemChanged);
    connect(fileList_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        QTableWidgetItem* cell = row >= 0 ? fileList_->item(row, 0) : nullptr;
        // A row keeps its tree item, so the list's current row previews the same file as the tree
        // would.
        if (cell != nullptr) previewFound(reinterpret_cast<QTreeWidgetItem*>(cell->data(kRowItemRole).value<quintptr>()));
    });
    // The gallery follows the list's rows; its current picture is the list's current row, so
    // that the preview follows it as it follows the list.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(fileList_->model(), signal, this, [this] { refreshGallery(); });
    connect(fileList_->model(), &QAbstractItemModel::modelReset, this, [this] { refreshGallery(); });
    connect(fileList_->model(), &QAbstractItemModel::layoutChanged, this, [this] { refreshGallery(); });
    // Only the row is taken from the signal; the gallery marks the matching picture only while it
    // is shown.
    connect(fileList_, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (viewSwitch_->galleryShown()) gallery_->showLink(row >= 0 ? QVariant(row) : QVariant());
    });
    connect(viewSwitch_, &ResultsViewSwitch::galleryToggled, this, [this](bool shown) {
        if (shown) fillGallery();
    });
    connect(gallery_, &GalleryView::currentLinkChanged, this, [this](const QVariant& link) {
        const int row = link.toInt();
        // Only a row other than the list's current one is set, so a link the list itself sent to
        // the gallery does not set the list again.
        if (row >= 0 && row < fileList_->rowCount() && fileList_->currentRow() != row) fileList_->setCurrentCell(row, 0);
    });

    // The two choosers are held as callables; onBrowseSettings and onBrowseFolder treat an empty
    // one, or an empty answer, as no choice.
    chooseSettingsFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Signature settings file"),
                                            QFileInfo(settingsPath_->text()).absolutePath(),
                                            QStringLiteral("Signature settings (*.txt);;All files (*)"));
    };
    chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Please choose a folder."), folderPath_->text(),
                                                 QFileDialog::ShowDirsOnly);
    };
}

RawRecoveryDialog::~RawRecoveryDialog() {
    // The list's rows go with the page's children, after the page: the gallery no longer follows.
    disconnect(fileList_->model(), nullptr, this, nullptr);
    // The thumbnail loader and the preview's worker are stopped first. clear makes a pending
    // preview read's result go unshown, and the wait lets its read end before the carving worker
    // is stopped.
    gallery_->loader()->cancel();
    preview_->clear();
    preview_->waitForWorker();
    stopWorker();
}

bool RawRecoveryDialog::initPage() {
    // An encrypted volume the volume list unlocked is carved through its decrypting source.
    if (const auto* list = qobject_cast<const VolumeListPage*>(parentPage())) volumeSource_ = list->unlockedVolume();
    tree_->initCheckTree();
    tree_->setSmartCheckBox(true);
    tree_->setReadOnlyChecks(false);
    tree_->setImages(true);
    loadDefaults_->setChecked(true);
    showRunControls(false);

    // share/corvello/ as installed, beside the program, or the data folder of a build tree.
    const QString dir = QCoreApplication::applicationDirPath();
    // An empty result means the settings file was not found; the path beside the program is used
    // then, whether or not a file is there.
    const std::string found = platform::dataFilePathFrom(dir.toStdString(), "FileSetting.txt");
    defaultSettingsPath = found.empty() ? QDir(dir).filePath(QStringLiteral("FileSetting.txt"))
                                        : QDir::cleanPath(QString::fromStdString(found));
    settingsPath_->setText(defaultSettingsPath);
    // The count of loaded definitions starts again at zero for each visit to the page.
    loadedCount = 0;
    setStatus(QStringLiteral("Click Parse to search the volume for files by their signatures."));
    return true;
}

void RawRecoveryDialog::setStatus(const QString& text) {
    // Once beforeLeaving has run, status texts still queued from the worker no longer reach the
    // line.
    if (!leaving_) status_->setText(text);
}

void RawRecoveryDialog::showRunControls(bool show) {
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(pause_),
                       static_cast<QWidget*>(resume_), static_cast<QWidget*>(stop_)})
        w->setVisible(show);
}

void RawRecoveryDialog::enableControls(bool enable) {
    // Back is switched off with the rest, so the page cannot be left by Back while a worker runs.
    for (QWidget* w : {static_cast<QWidget*>(backButton()), static_cast<QWidget*>(browseSettings_),
                       static_cast<QWidget*>(settingsPath_), static_cast<QWidget*>(setting_),
                       static_cast<QWidget*>(parse_), static_cast<QWidget*>(loadDefaults_),
                       static_cast<QWidget*>(save_)})
        w->setEnabled(enable);
}

const VolumeRecord* RawRecoveryDialog::selectedVolume() const {
    const auto* list = qobject_cast<const VolumeListPage*>(parentPage());
    return list == nullptr ? nullptr : list->selectedVolume;
}

std::int64_t RawRecoveryDialog::volumeLength() const {
    const VolumeRecord* volume = selectedVolume();
    // The length comes from the unlocked source when there is one. Without a reader, the recorded
    // size is used, and 0 when the volume's start sector is negative. Otherwise it is the carve
    // range on the disk's reader.
    if (volume == nullptr) return 0;
    if (volumeSource_) return volumeCarveRange(*volumeSource_, *volume).length;
    const FileReadSeek* reader = WizardApp::instance() != nullptr ? WizardApp::instance()->reader() : nullptr;
    if (reader == nullptr) return volume->startSector < 0 ? 0 : volume->sizeBytes();
    return volumeCarveRange(*reader, *volume).length;
}

// worker_ stays set after its thread ends until onRunFinished deletes it; running() is already
// false in that gap.
bool RawRecoveryDialog::running() const { return worker_ != nullptr && worker_->isRunning(); }

QString RawRecoveryDialog::outputFolder() const { return folderPath_->text(); }

QTreeWidgetItem* RawRecoveryDialog::rootItem() const { return tree_->topLevelItemCount() > 0 ? tree_->topLevelItem(0) : nullptr; }

QTreeWidgetItem* RawRecoveryDialog::fileItem(std::size_t index) const {
    const auto it = fileItems_.find(index);
    // Looks a tree item up by its index in the engine's found files, or gives nullptr.
    return it == fileItems_.end() ? nullptr : it->second;
}

std::vector<std::size_t> RawRecoveryDialog::checkedFiles() const {
    std::vector<std::size_t> out;
    QTreeWidgetItem* root = rootItem();
    if (root == nullptr) return out;
    // Only items two levels below the first top-level row (root, category, file) count; each
    // file's item data is its index in the engine's carvedFiles.
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* category = root->child(c);
        for (int f = 0; f < category->childCount(); ++f) {
            QTreeWidgetItem* file = category->child(f);
            if (tree_->isChecked(file)) out.push_back(static_cast<std::size_t>(tree_->itemData(file)));
        }
    }
    return out;
}

// --- The tree, as the carving worker fills it -----------------------------------------------

void RawRecoveryDialog::onItemShown(QTreeWidgetItem* item, IconKind icon) {
    // Only file rows are recorded; categories and placeholders are passed by. A later row with the
    // same index replaces the earlier one.
    if (icon != IconKind::File) return;
    fileItems_[static_cast<std::size_t>(tree_->itemData(item))] = item;
    // A new file under the category the list shows appears in the list at once.
    if (tree_->currentItem() != nullptr && tree_->currentItem() == item->parent()) {
        const int row = fileList_->rowCount();
        fileList_->insertRow(row);
        setListRow(row, item);
    }
}

void RawRecoveryDialog::setListRow(int row, QTreeWidgetItem* item) {
    QString text = item->text(0);
    QString tip;
    // The engine's files are read only when no run changes them.
    if (!running() && engine_ != nullptr) {
        const auto index = static_cast<std::size_t>(tree_->itemData(item));
        const int pieces = index < engine_->carvedFiles.size() ? engine_->carvedFiles[index].pieceCount() : 1;
        if (pieces > 1) {
            text += QStringLiteral("  (%1 pieces)").arg(pieces);
            tip = QStringLiteral("Found in %1 pieces apart on the volume and joined where its structure goes on.").arg(pieces);
        }
    }
    QTableWidgetItem* cell = fileList_->item(row, 0);
    // The cell and its item pointer are made once per row; later calls change only the text and
    // the tooltip.
    if (cell == nullptr) {
        cell = new QTableWidgetItem;
        cell->setData(kRowItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
        fileList_->setItem(row, 0, cell);
    }
    cell->setText(text);
    cell->setToolTip(tip);
}

void RawRecoveryDialog::onItemRemoving(QTreeWidgetItem* item) {
    // An entry goes when its item is the removed one or lies below it, found by walking its
    // parents; this works because itemRemoving comes before the row is deleted.
    for (auto f = fileItems_.begin(); f != fileItems_.end();) {
        bool below = false;
        for (QTreeWidgetItem* p = f->second; p != nullptr && !below; p = p->parent()) below = p == item;
        f = below ? fileItems_.erase(f) : std::next(f);
    }
    // The whole list is emptied, not just the rows below the removed item.
    fileList_->setRowCount(0);
}

void RawRecoveryDialog::onAllRemoved() {
    fileList_->setRowCount(0);
    fileItems_.clear();
}

void RawRecoveryDialog::onCurrentItemChanged(QTreeWidgetItem* item) {
    // A row without children is previewed. An empty category reaches previewFound too, which
    // clears the preview because its parent is the root.
    if (item != nullptr && item->childCount() == 0) previewFound(item);
    if (item == nullptr || item->childCount() == 0) return;
    // Clearing the rows first makes setListRow build new cells with their item pointers, rather
    // than renaming cells that point at the previous category's files.
    fileList_->setRowCount(0);
    fileList_->setRowCount(item->childCount());
    for (int i = 0; i < item->childCount(); ++i) setListRow(i, item->child(i));
}

void RawRecoveryDialog::previewFound(QTreeWidgetItem* item) {
    const QTreeWidgetItem* root = rootItem();
    // File items sit below a category below the root.
    if (item == nullptr || running() || !engine_ || root == nullptr || item->parent() == nullptr ||
        item->parent()->parent() != root) {
        preview_->clear();
        return;
    }
    const auto index = static_cast<std::size_t>(tree_->itemData(item));
    // The view and the file are copied, so the reader below holds its own copies on the preview's
    // worker.
    const VolumeView view = engine_->view;
    if (index >= engine_->carvedFiles.size() || !view.valid()) {
        preview_->clear();
        return;
    }
    const CarvedFile file = engine_->carvedFiles[index];
    QString details = QStringLiteral("Size: %1 bytes   Offset: %2")
                          .arg(static_cast<qlonglong>(file.size))
                          .arg(static_cast<qlonglong>(file.offset));
    if (file.partial) details += QStringLiteral("\nDamaged or cut: only its sound part is kept.");
    // The header shows the category and the file's name joined by a backslash, with its size and
    // offset below.
    preview_->showFile(item->parent()->text(0) + QLatin1Char('\\') + item->text(0), details,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0)),
                       [view, file](std::size_t limit) {
                           platform::OutputFile out;
                           // The carved file is written into memory and capped at limit; a file
                           // with unreadable parts still yields what was written.
                           out.openMemory(limit);
                           out.setStopAtLimit(true);  // the rest of the file is not read
                           bool unreadable = false;
                           writeCarvedFile(view, file, out, unreadable);
                           return out.bytes();
                       });
}

// --- Buttons --------------------------------------------------------------------------------

void RawRecoveryDialog::onBrowseSettings() {
    const QString path = chooseSettingsFile ? chooseSettingsFile() : QString();
    if (!path.isEmpty()) settingsPath_->setText(path);
}

void RawRecoveryDialog::onSetting() {
    // The editor runs modal; the page reads no setting from it afterwards.
    RawSettingDlg editor(this);
    editor.exec();
}

FileReadSeek* RawRecoveryDialog::prepareReader() {
    WizardApp& a = app();
    FileReadSeek* reader = a.reader();
    // The application's reader is used when there is one, otherwise a new one is made.
    if (reader == nullptr) reader = a.newReader();
    // A reader that was replaced since the volume list read the disk is opened on it again.
    const auto* list = qobject_cast<const VolumeListPage*>(parentPage());
    // A reader is opened only when it is closed and the volume list has a device path; it may stay
    // closed otherwise.
    if (!reader->isOpen() && list != nullptr && !list->devicePath.isEmpty()) reader->open(list->devicePath.toStdString());
    return reader;
}

void RawRecoveryDialog::onParse() {
    // A press during a run does nothing: engine_ must not change under the worker.
    if (running()) return;
    showRunControls(true);
    // A starting range and position for the bar, until the worker reports its own.
    progress_->setRange(0, 1000);
    progress_->setValue(0);

    // Each Parse starts from a fresh engine, so the counts and the found files are this run's.
    auto engine = std::make_unique<CarvingEngine>();
    // The default definitions are loaded without checking the result, while a user file that fails
    // to load ends the Parse.
    if (loadDefaults_->isChecked()) loadDefinitions(*engine, defaultSettingsPath.toStdString(), true, *host_);
    const QString userFile = settingsPath_->text();
    if (!userFile.isEmpty() && !loadDefinitions(*engine, userFile.toStdString(), false, *host_)) {
        // On this path the old engine_ and its tree are kept, since the new engine was never moved
        // in.
        backButton()->setEnabled(true);
        setStatus(QStringLiteral("Processing done"));
        showRunControls(false);
        return;
    }
    enableControls(false);

    FileReadSeek* reader = prepareReader();
    const std::int64_t length = volumeLength();
    // A length of 0 also covers a missing volume, so selectedVolume() is not null past this point.
    if (length <= 0) {
        enableControls(true);
        showNotice(this, QStringLiteral("zero size volume.."));
        showRunControls(false);
        setStatus(QStringLiteral("Processing done"));
        return;
    }

    const ByteSource& source = volumeSource_ ? *volumeSource_ : static_cast<const ByteSource&>(*reader);
    // The carving range is taken from the same source the engine reads.
    prepareCarving(*engine, source, volumeCarveRange(source, *selectedVolume()), *results_, *host_);
    loadedCount = static_cast<int>(engine->definitionCount());

    // The old rows go before the new engine takes over. On this thread the removal runs at once,
    // so fileItems_ and the list are empty before the run starts.
    results_->deleteAllItems();
    engine_ = std::move(engine);
    // The raw pointer stays valid for the run, since onParse and onSave both return early while a
    // worker runs.
    CarvingEngine* run = engine_.get();
    startWorker(
        [this, run] {
            host_->setStatus("Processing.....");
            run->carve();
        },
        false);
}

void RawRecoveryDialog::startWorker(std::function<void()> work, bool save) {
    // The preview and the thumbnails read through the same reader: they are done before the
    // run begins.
    preview_->clear();
    preview_->waitForWorker();
    gallery_->loader()->cancel();
    if (!save) {
        // A new carving: the files found before, and their thumbnails, are gone.
        gallery_->clearEntries();
        gallery_->loader()->reset();
    }
    // A stop left from the last run would otherwise end this one at once.
    host_->clearStop();
    releasePause();
    saveRun_ = save;
    worker_ = QThread::create(std::move(work));
    // finished is sent from the worker's thread, so onRunFinished runs later on this page's
    // thread.
    connect(worker_, &QThread::finished, this, &RawRecoveryDialog::onRunFinished);
    enableControls(false);
    // The run buttons are turned on again after enableControls switched everything off.
    pause_->setEnabled(true);
    resume_->setEnabled(true);
    stop_->setEnabled(true);
    worker_->start();
}

void RawRecoveryDialog::onRunFinished() {
    // After beforeLeaving the worker is already gone, and a second delivery finds worker_ null.
    if (leaving_ || worker_ == nullptr) return;
    // wait makes sure the thread has fully returned, so the results it wrote, such as saveResult_,
    // are complete before they are read.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    releasePause();
    enableControls(true);
    showRunControls(false);
    if (saveRun_) {
        finishSave();
    } else {
        setStatus(QStringLiteral("Processing done"));
        // The files joined from pieces at the end of the run say so in the list.
        for (int row = 0; row < fileList_->rowCount(); ++row)
            if (const QTableWidgetItem* cell = fileList_->item(row, 0))
                setListRow(row, reinterpret_cast<QTreeWidgetItem*>(cell->data(kRowItemRole).value<quintptr>()));
        // An empty tree says nothing by itself: the user is told what was looked for.
        if (engine_ != nullptr && engine_->carvedFiles.empty())
            showNotice(this, host_->stopRequested()
                                 ? QStringLiteral("Stopped before any file was found.")
                                 : QStringLiteral("No file was found: none of the %1 file signature(s) loaded occurs "
                                                  "in this volume.")
                                       .arg(static_cast<qulonglong>(engine_->definitionCount())));
    }
    saveRun_ = false;
    // fillGallery emptied the gallery while the run read the volume, so it is filled again now.
    refreshGallery();
    emit runEnded();
}

void RawRecoveryDialog::refreshGallery() {
    // Many row changes before the event loop runs post a single fill: 500 rows inserted during a
    // run give one fillGallery.
    if (galleryRefreshPosted_ || !viewSwitch_->galleryShown()) return;
    galleryRefreshPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        galleryRefreshPosted_ = false;
        fillGallery();
    }, Qt::QueuedConnection);
}

void RawRecoveryDialog::fillGallery() {
    // Besides leaving, a hidden gallery gets no entries; galleryToggled fills it when it is shown.
    if (leaving_ || !viewSwitch_->galleryShown()) return;
    // A run reads the volume: the thumbnails wait for its end (onRunFinished fills again).
    if (running() || !engine_ || !engine_->view.valid()) {
        gallery_->clearEntries();
        return;
    }
    std::vector<GalleryView::Entry> entries;
    const VolumeView view = engine_->view;
    for (int row = 0; row < fileList_->rowCount(); ++row) {
        // Hidden rows are left out. Each entry's link is its list row, which is how the gallery
        // and the list find each other's current file.
        if (fileList_->isRowHidden(row)) continue;
        const QTableWidgetItem* cell = fileList_->item(row, 0);
        auto* item = cell != nullptr ? reinterpret_cast<QTreeWidgetItem*>(cell->data(kRowItemRole).value<quintptr>()) : nullptr;
        const FileKind kind = item != nullptr ? fileKindOf(item->text(0).trimmed()) : FileKind::Other;
        // Only pictures get thumbnails, and videos only when video frames can be read; a missing
        // item counts as Other and is skipped here.
        if (kind != FileKind::Pictures && (kind != FileKind::Video || !videoFramesAvailable())) continue;
        const auto index = static_cast<std::size_t>(tree_->itemData(item));
        if (index >= engine_->carvedFiles.size()) continue;
        const CarvedFile file = engine_->carvedFiles[index];
        GalleryView::Entry e;
        e.key = index;
        e.name = item->text(0);
        e.size = static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
        e.link = row;
        if (kind == FileKind::Video) {
            // A video is read where its container points (an MP4's index may be at its end).
            e.readAt = [view, file, size = e.size](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                return readCarvedFileAt(view, file, size, offset, buffer);
            };
        } else {
            e.read = [view, file](std::size_t limit) {
                platform::OutputFile out;
                out.openMemory(limit);
                out.setStopAtLimit(true);
                bool unreadable = false;
                writeCarvedFile(view, file, out, unreadable);
                return out.bytes();
            };
        }
        entries.push_back(std::move(e));
    }
    gallery_->setEntries(std::move(entries));
    // The gallery marks the list's current row, or nothing when no row is current.
    gallery_->showLink(fileList_->currentRow() >= 0 ? QVariant(fileList_->currentRow()) : QVariant());
}

void RawRecoveryDialog::releasePause() {
    // Gives back every pause this page holds, so the worker's gate opens as far as this page
    // closed it.
    for (; pauses_ > 0; --pauses_) host_->pauseGate().resume();
}

void RawRecoveryDialog::stopWorker() {
    if (worker_ == nullptr) return;
    // The stop request, the host's abandonWaiting and the released pause all come before the wait,
    // so a paused or waiting worker runs on to see the stop.
    host_->requestStop();
    host_->abandonWaiting();
    releasePause();
    worker_->wait();
    // Disconnecting keeps the queued finished signal of this thread from reaching onRunFinished
    // after the thread is deleted.
    disconnect(worker_, nullptr, this, nullptr);
    delete worker_;
    worker_ = nullptr;
}

void RawRecoveryDialog::beforeLeaving() {
    // The worker is stopped before leaving_ is set, and from then on status texts, onRunFinished
    // and gallery fills are ignored.
    stopWorker();
    leaving_ = true;
}

// --- Save -----------------------------------------------------------------------------------

void RawRecoveryDialog::onBrowseFolder() {
    const QString folder = chooseFolder ? chooseFolder() : QString();
    if (!folder.isEmpty()) folderPath_->setText(folder);
}

void RawRecoveryDialog::onSave() {
    if (running()) return;
    std::vector<std::size_t> indices = checkedFiles();
    if (engine_ == nullptr || indices.empty()) {
        showNotice(this, QStringLiteral("Please Select item from tree to save"));
        return;
    }
    const QString before = folderPath_->text();
    // Clearing first makes an empty field mean the chooser was cancelled; the earlier path is then
    // put back.
    folderPath_->clear();
    onBrowseFolder();
    const QString folder = folderPath_->text();
    if (folder.isEmpty()) {
        folderPath_->setText(before);
        return;
    }
    // A path that is not a folder is refused, and the field keeps that path.
    if (!QFileInfo(folder).isDir()) {
        showNotice(this, QStringLiteral("The folder %1 cannot be used for saving.").arg(folder));
        return;
    }

    // The list, the folder and a fresh result with its file count are set before the view check
    // below; the worker writes only saveResult_.
    saveIndices_ = std::move(indices);
    saveFolder_ = QDir::cleanPath(folder).toStdString();
    saveResult_ = CarveSaveResult{};
    saveResult_.files = saveIndices_.size();
    // Save reads through the view of the volume the carving ran on.
    if (!engine_->view.valid() || selectedVolume() == nullptr) {
        showNotice(this, QStringLiteral("information lost ..go back and parse again"));
        return;
    }

    showRunControls(true);
    // Save shows only Stop; the bar counts files, capped at the largest int.
    pause_->hide();
    resume_->hide();
    progress_->setRange(0, static_cast<int>(std::min<std::size_t>(saveIndices_.size(), INT32_MAX)));
    progress_->setValue(0);
    // The save only reads the engine; onSave returns early during a run, so engine_ stays in place
    // until the save ends.
    const CarvingEngine* engine = engine_.get();
    startWorker(
        [this, engine] {
            // Files are created new in their category folders; a name that is there already
            // gets " (2)", " (3)" ..., and no link in the folder is followed.
            saveResult_ = saveCarvedFiles(*engine, saveIndices_, saveFolder_, *host_);
        },
        true);
}

void RawRecoveryDialog::finishSave() {
    const CarveSaveResult& r = saveResult_;
    const QString folder = QString::fromStdString(saveFolder_);
    // For example, "3 of 5 file(s) saved into /out (stopped)" after a stopped save.
    setStatus(QStringLiteral("%1 of %2 file(s) saved into %3%4")
                  .arg(r.written)
                  .arg(r.files)
                  .arg(folder, r.stopped ? QStringLiteral(" (stopped)") : QString()));
    if (!r.outputFull.empty())
        showNotice(this, QStringLiteral("The output folder is full: %1 could not be completed and was removed.")
                             .arg(QString::fromStdString(r.outputFull)));
    if (r.unreadable > 0)
        showNotice(this, QStringLiteral("%1 file(s) hold unreadable sectors, written as zeros.").arg(r.unreadable));
    // Files whose structure breaks off are kept up to their last sound part; the user is told
    // which kind of file that was, as the command line lists them.
    std::size_t partial = 0;
    // Damaged or cut files are counted over every file asked for, from the engine's flags, whether
    // or not it was written.
    if (engine_ != nullptr)
        for (std::size_t i : saveIndices_)
            if (i < engine_->carvedFiles.size() && engine_->carvedFiles[i].partial) ++partial;
    if (partial > 0)
        showNotice(this, QStringLiteral("%1 file(s) are damaged or cut; each was saved up to its last sound part.")
                             .arg(static_cast<qulonglong>(partial)));
    if (r.failed > 0) showNotice(this, QStringLiteral("%1 file(s) could not be written into %2.").arg(r.failed).arg(folder));

    // Then the account the results page gives after its save, with its "Open folder" button.
    const QString message = r.stopped ? QStringLiteral("Saving stopped: %1 of %2 files written.")
                                            .arg(static_cast<qulonglong>(r.written))
                                            .arg(static_cast<qulonglong>(r.files))
                                      : QStringLiteral("The found files are saved.");
    // The report's button opens the folder only when ScanPage has a folder opener set.
    showReport(this, message, saveSummaryText(carveSaveAccount(r, saveFolder_), folder, 0), QStringLiteral("&Open folder"),
               [folder] {
                   if (ScanPage::folderOpener) ScanPage::folderOpener(folder);
               });
}

SaveResult carveSaveAccount(const CarveSaveResult& carved, const std::string& folder) {
    SaveResult r;
    r.files = carved.files;
    r.written = carved.written;
    r.failed = carved.failed;
    r.bytes = carved.bytes;
    // Carved files are counted as their own size on the medium too, so the two byte counts are the
    // same.
    r.mediumBytes = carved.bytes;
    r.stopped = carved.stopped;
    r.outputFull = carved.outputFull;
    // Each problem's path is taken as relative to the output folder and joined to it with a slash,
    // with 0 in the second field.
    for (const CarveSaveProblem& p : carved.problems) r.problems.push_back({folder + "/" + p.path, 0, p.error});
    return r;
}

}  // namespace corvello::ui
