/*
 * Runs the volume scan and shows what it found: a checkable tree of the volume, a file list or
 * picture gallery, and a preview pane, with a name search and saving of ticked files. initPage
 * copies the volume and mode from the page before it and starts runVolumeScan on the page's
 * worker. onWorkerFinished then takes the session and passes control to the scan, search or save
 * end, depending on which job ran. Only one worker job runs at a time, and busy() turns the user
 * away while one runs or before a session exists. sessionLock_ keeps the page, preview and gallery
 * from reading records at the same time. fillingList_ and bulkChecking_ stop the tree's ticks and
 * the list's boxes from echoing each other.
 */
#include "ui/ScanPage.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <thread>
#include <QFileDialog>
#include <QRegularExpression>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QTreeWidgetItemIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "common/DisplayFormat.h"
#include "common/ScanHost.h"
#include "common/Text.h"
#include "scan/NameSearch.h"
#include "scan/SaveWalk.h"
#include "device/FileReadSeek.h"
#include "platform/Desktop.h"
#include "platform/Files.h"
#include "ui/WizardApp.h"
#include "ui/CheckList.h"
#include "ui/CheckTree.h"
#include "ui/ExportList.h"
#include "ui/FileKinds.h"
#include "ui/FileStates.h"
#include "ui/ListFilter.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"
#include "ui/PageWorker.h"
#include "ui/RecoveryModePage.h"
#include "ui/GalleryView.h"
#include "ui/VideoFrames.h"
#include "ui/PreviewPane.h"
#include "ui/QtResultTree.h"
#include "ui/QtScanHost.h"
#include "ui/QtText.h"
#include "ui/AdvancedInputPage.h"

namespace corvello::ui {

namespace {

// Shown by busy() for a search, save or export asked for while a job runs or before the scan has
// made a session.
constexpr const char* kOtherProcess = "Please wait for other process to complete";
// Shown both as a message box and as the status line when a scan completes normally.
constexpr const char* kScanDone = "Scanning processing done.Select save button to save the data.";

// Holds the session lock while the page reads records. A preview read holds it only briefly
// (its reads are bounded); should that read wait for the page itself (a message box), the page
// goes on after a while, as the read then touches nothing.
// The wait polls try_lock rather than using try_lock_for: the timed lock goes through
// pthread_mutex_clocklock, which the thread checker cannot follow, and it would then take every
// record read after it for a race.
struct SessionGuard {
    // owns records whether the lock was got within the wait, so that the destructor unlocks only a
    // lock this guard holds.
    explicit SessionGuard(std::timed_mutex& m) : mutex(m), owns(acquire(m)) {}
    // Returns true once try_lock succeeds, or false after about two seconds of failed tries; the
    // guarded code runs either way.
    static bool acquire(std::timed_mutex& m) {
        // The deadline is taken once, so the total wait is bounded however often the loop goes
        // round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Each failed try sleeps one millisecond, so a two-second wait is at most about two
        // thousand tries.
        while (!m.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // With owns false nothing is unlocked, because the mutex belongs to whichever thread locked
    // it.
    ~SessionGuard() {
        if (owns) mutex.unlock();
    }
    std::timed_mutex& mutex;
    bool owns;
};

// The file list's times sort as times: "MM/DD/YYYY  hh:mm AM" (or PM, the hour then counted from
// 12) as a number that grows with the time; a date without a time counts from its midnight.
std::optional<qlonglong> timeSortKey(const QString& text) {
    // Static, so the pattern is compiled once and shared by every call. Groups are month, day,
    // year of up to five digits, and an optional hour, minute and AM/PM.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{1,5})(?:\\s+(\\d{1,2}):(\\d{2})\\s*([AP]M))?\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The regular expression guarantees digits, so each conversion succeeds; the missing time
    // groups of a bare date convert to 0.
    const qlonglong month = m.captured(1).toLongLong(), day = m.captured(2).toLongLong(), year = m.captured(3).toLongLong();
    qlonglong hour = m.captured(4).toLongLong();
    const qlonglong minute = m.captured(5).toLongLong();
    // Example: "03/14/2021  02:05 PM" gives hour 2 + 12 = 14.
    if (m.captured(6) == QLatin1String("PM")) hour += 12;
    // Each field is shifted two decimal places, so later dates always give larger keys. The
    // example above becomes 202103141405, and the bare date "03/14/2021" becomes 202103140000.
    return (((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute;
}

// Sort keys of a row's size and times (columns 1 to 4).
void setRowSortKeys(CheckList* list, int row, std::uint64_t size) {
    // A time cell that does not match the pattern gets no key and keeps whatever sort it had.
    for (int c = 1; c <= 3; ++c)
        if (const auto key = timeSortKey(list->itemText(row, c))) list->setSortKey(row, c, *key);
    // The sort key is signed, so sizes above INT64_MAX are capped there; all smaller sizes keep
    // their exact order.
    list->setSortKey(row, 4, static_cast<qlonglong>(std::min<std::uint64_t>(size, INT64_MAX)));
}

}  // namespace

// Empty for an unknown data state, so previewRecord adds no "Data:" part; any other state gets its
// text from recoverabilityText.
QString dataStateText(const Recoverability& r) {
    return r.state == DataState::Unknown ? QString() : QString::fromStdString(recoverabilityText(r));
}


// Builds every widget and connection once; no record is read until initPage starts the scan.
ScanPage::ScanPage(WizardPage* parent)
    : WizardPage(parent, kScanPage, QStringLiteral("VOLUME-SCAN"), true) {
    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(new QLabel(QStringLiteral("Volume Data:"), this));
    volumeData_ = new QLineEdit(this);
    volumeData_->setReadOnly(true);
    volumeRow->addWidget(volumeData_, 1);
    body()->addLayout(volumeRow);

    auto* searchRow = new QHBoxLayout;
    searchEdit_ = new QLineEdit(this);
    search_ = pageButton(QStringLiteral("Search"), this);
    searchRow->addWidget(searchEdit_, 1);
    searchRow->addWidget(search_);
    searchRow->addWidget(new QLabel(QStringLiteral("* Use \"|\" to find multiple file type "), this));
    intactOnly_ = new QCheckBox(QStringLiteral("Intact files only"), this);
    intactOnly_->setToolTip(QStringLiteral("Search and save leave out deleted files whose data were partly or wholly "
                                           "overwritten"));
    searchRow->addWidget(intactOnly_);
    body()->addLayout(searchRow);
    // Which of the listed files are shown: by kind, state and size.
    filter_ = new ListFilter(this);
    body()->addWidget(filter_);

    // The tree, the list and the preview share the room the window gives; the user moves the
    // borders, and the positions are kept for the next run.
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    // The object name lets rememberSplitter store and restore the border positions under a fixed
    // key.
    splitter->setObjectName(QStringLiteral("results"));
    // No pane can be dragged to nothing; together with the minimum widths below, the tree, list
    // and preview stay visible.
    splitter->setChildrenCollapsible(false);
    tree_ = new CheckTree(splitter);
    list_ = new CheckList(splitter);
    gallery_ = new GalleryView(splitter);
    viewSwitch_ = new ResultsViewSwitch(list_, gallery_, splitter);
    preview_ = new PreviewPane(splitter);
    splitter->addWidget(tree_);
    splitter->addWidget(viewSwitch_);
    splitter->addWidget(preview_);
    // The room is shared 2:3:2 between tree, list or gallery, and preview; e.g. 700 spare pixels
    // give 200, 300 and 200.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);
    tree_->setMinimumWidth(120);
    viewSwitch_->setMinimumWidth(160);
    preview_->setMinimumWidth(120);
    rememberSplitter(splitter);
    // The lock is shared through a shared_ptr so that read callbacks given to the preview and
    // gallery can keep it alive by copying it.
    sessionLock_ = std::make_shared<std::timed_mutex>();
    body()->addWidget(splitter, 1);
    legend_ = new StateLegend(this);
    body()->addWidget(legend_);

    progress_ = pageProgressBar(this);
    body()->addWidget(progress_);
    auto* threadRow = new QHBoxLayout;
    pause_ = pageButton(QStringLiteral("Pause"), this);
    resume_ = pageButton(QStringLiteral("Resume"), this);
    stop_ = pageButton(QStringLiteral("Stop"), this);
    status_ = pageStatusLine(this);
    threadRow->addWidget(pause_);
    threadRow->addWidget(resume_);
    threadRow->addWidget(stop_);
    threadRow->addWidget(status_, 1);
    body()->addLayout(threadRow);
    status2_ = new QLabel(this);
    body()->addWidget(status2_);

    // The advanced choices, kept hidden: the scan reads them from here.
    advancedBox_ = new QGroupBox(QStringLiteral("ADVANCED INPUT :"), this);
    auto* grid = new QGridLayout(advancedBox_);
    // These combo boxes are filled from the advanced-input page by copyAdvancedLists, and
    // makeRequest reads their current entries.
    tfs_ = new QComboBox(advancedBox_);
    spc_ = new QComboBox(advancedBox_);
    heap_ = new QComboBox(advancedBox_);
    grid->addWidget(new QLabel(QStringLiteral("TFS :"), advancedBox_), 0, 0);
    grid->addWidget(tfs_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Sector Per Cluster :"), advancedBox_), 1, 0);
    grid->addWidget(spc_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Heap Offset :"), advancedBox_), 2, 0);
    grid->addWidget(heap_, 2, 1);
    advancedBox_->hide();
    outputFolder_ = new QLineEdit(this);
    outputFolder_->hide();

    // The save button sits in the wizard's button row in place of Next, which is hidden because
    // this is the last page.
    save_ = pageButton(QStringLiteral("Save"), this, 90);
    buttonRow()->addWidget(save_);
    export_ = pageButton(QStringLiteral("Export list..."), this, 110);
    buttonRow()->addWidget(export_);
    nextButton()->hide();
    // Enter saves (in the search field it searches).
    save_->setDefault(true);
    setDefaultSize(QSize(900, 600));

    // The host carries the worker's status, progress and stop flag to the page; results_ builds
    // the tree items from what the parser reports.
    host_ = new QtScanHost(this);
    results_ = new QtResultTree(tree_, this);
    worker_ = new PageWorker(host_, this);
    // Status is sent through setStatus, so nothing is written after beforeLeaving has set
    // leaving_.
    connect(host_, &QtScanHost::statusText, this, &ScanPage::setStatus);
    // The save walk tells the size of the file being written ("File size: ... kb").
    connect(host_, &QtScanHost::detailText, status2_, &QLabel::setText);
    forwardProgress(host_, progress_);
    // Every job on the worker, whether scan, search or save, ends in onWorkerFinished, which uses
    // work_ to decide what follows.
    connect(worker_, &PageWorker::finished, this, &ScanPage::onWorkerFinished);
    // Each thread-button callback reports whether the action took effect. Stop reports false when
    // no worker runs and otherwise records stopPressed, which the handlers below and
    // onSaveFinished read.
    connectThreadButtons(pause_, resume_, stop_,
                         {[this] { return worker_->pause(); }, [this] { return worker_->resume(); },
                          [this] {
                              if (!worker_->running()) return false;
                              stopPressed = true;
                              worker_->requestStop();
                              return true;
                          }},
                         [this](const QString& text) { setStatus(text); },
                         QStringLiteral("stop button pressed.Please wait for the process to be stopped."));
    connect(save_, &QPushButton::clicked, this, &ScanPage::onSave);
    connect(export_, &QPushButton::clicked, this, &ScanPage::onExport);
    connect(search_, &QPushButton::clicked, this, &ScanPage::onSearch);
    connect(tree_, &CheckTree::labelClicked, this, &ScanPage::onLabelClicked);
    connect(tree_, &QTreeWidget::itemExpanded, this, &ScanPage::onItemExpanded);
    // A double click opens a folder into a names-only list, or quick-saves a file.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { onDoubleClicked(item); });
    // A box ticked in the list is passed on to the tree in onListItemChanged.
    connect(list_, &QTreeWidget::itemChanged, this, &ScanPage::onListItemChanged);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { onListSelection(); });
    // The gallery follows the list's rows in the list's order (a sort moves them); its current
    // picture is the list's current row either way, so that the preview follows it as it
    // follows the list.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(list_->model(), signal, this, [this] { refreshGallery(); });
    connect(list_->model(), &QAbstractItemModel::modelReset, this, [this] { refreshGallery(); });
    connect(list_->model(), &QAbstractItemModel::layoutChanged, this, [this] { refreshGallery(); });
    // The gallery's current picture follows the list's current row. The row's address is the link,
    // matching the link fillGallery gives each entry.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
        if (viewSwitch_->galleryShown()) gallery_->showLink(QVariant::fromValue(reinterpret_cast<quintptr>(row)));
    });
    connect(viewSwitch_, &ResultsViewSwitch::galleryToggled, this, [this](bool shown) {
        if (shown) fillGallery();
    });
    // A link is taken back only if it is still one of the list's rows, so a link from a row
    // already removed changes nothing.
    connect(gallery_, &GalleryView::currentLinkChanged, this, [this](const QVariant& link) {
        auto* row = reinterpret_cast<QTreeWidgetItem*>(link.value<quintptr>());
        if (row != nullptr && list_->indexOfTopLevelItem(row) >= 0 && list_->currentItem() != row) list_->setCurrentItem(row);
    });
    connect(filter_, &ListFilter::changed, this, &ScanPage::applyFilter);
    // The list's boxes follow the tree's; the tree's items take the colours of their states.
    connect(tree_, &CheckTree::checkboxClicked, this, [this] {
        if (!bulkChecking_) syncRowChecks();
    });
    connect(tree_, &CheckTree::currentMovedByKey, this, &ScanPage::onTreeKeyMove);
    // Placeholder items are left uncoloured because they stand for children not yet read and have
    // no record of their own.
    connect(results_, &QtResultTree::itemShown, this, [this](QTreeWidgetItem* item, IconKind icon) {
        if (icon != IconKind::Placeholder) colourTreeItem(item);
    });
    // A parser may clear the stop flag between its phases; Stop holds for the whole scan.
    connect(host_, &QtScanHost::statusText, this, [this] {
        if (stopPressed && worker_->running()) host_->requestStop();
    });
    connect(host_, &QtScanHost::progressPos, this, [this] {
        if (stopPressed && worker_->running()) host_->requestStop();
    });
}

// The worker is stopped first, so that no scan, search or save is still touching the session or
// the tree while the parts below go.
ScanPage::~ScanPage() {
    worker_->stopAndWait();
    // The list's rows go with the page's children, after the page: the gallery no longer follows.
    disconnect(list_->model(), nullptr, this, nullptr);
    stopGallery();
    // The preview reads the session's records: it lets go before they go.
    preview_->clear();
    preview_->waitForWorker();
    // The tree's items refer to the session's records: the items go first.
    tree_->deleteAllItems();
}

// The mode page is either this page's parent or, when an advanced-input page comes between them,
// that page's parent; otherwise null.
RecoveryModePage* ScanPage::modePage() const {
    WizardPage* parent = parentPage();
    if (auto* mode = qobject_cast<RecoveryModePage*>(parent)) return mode;
    return parent != nullptr ? qobject_cast<RecoveryModePage*>(parent->parentPage()) : nullptr;
}

// Null unless the page came from the advanced-input page, that is, unless the Advanced mode went
// through its search.
AdvancedInputPage* ScanPage::advancedPage() const { return qobject_cast<AdvancedInputPage*>(parentPage()); }

bool ScanPage::workerRunning() const { return worker_->running(); }

// Once leaving_ is set, status texts still arriving from the worker are dropped.
void ScanPage::setStatus(const QString& text) {
    if (!leaving_) status_->setText(text);
}

// Progress bar and Pause, Resume and Stop are shown only while a job can use them.
void ScanPage::setThreadControlsVisible(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(pause_),
                       static_cast<QWidget*>(resume_), static_cast<QWidget*>(stop_)})
        w->setVisible(visible);
}

// Each list is copied with its text and its data, the candidate's index, and keeps the same chosen
// entry; the items are appended to what the box already holds.
void ScanPage::copyAdvancedLists(AdvancedInputPage* from) {
    const auto copy = [](QComboBox* source, QComboBox* target) {
        for (int i = 0; i < source->count(); ++i) target->addItem(source->itemText(i), source->itemData(i));
        target->setCurrentIndex(source->currentIndex());
    };
    copy(from->tfsList(), tfs_);
    copy(from->clusterList(), spc_);
    copy(from->heapList(), heap_);
    // The count the advanced page searched for goes into every request as maxCandidates.
    maxCandidates_ = from->maxCount;
    // The scan chooses among what this search found rather than searching the volume again: FAT
    // tables, exFAT heaps and the places of the MFT copies (each copy is read again from there).
    const CandidateList& found = from->candidates();
    if (hasCandidateSearch(found.family)) {
        foundTables_ = found.tables;
        if (wizardTexts(found.family).heapChoices) foundHeaps_ = found.heaps;
    }
}

// The request is a copy of the page's choices at this moment; what is chosen later has no effect
// on a scan already running.
ScanRequest ScanPage::makeRequest(FileReadSeek* reader) const {
    ScanRequest request;
    request.reader = reader;
    request.volume = volume;
    request.mode = static_cast<RecoveryMode>(recoveryMode);
    request.driveFormatted = app().selection.driveFormatted;
    request.rootLabel = app().selection.rootLabel;
    // The candidate lists are used only in Advanced mode; Standard and Deep requests carry just
    // the volume, mode and count.
    request.maxCandidates = maxCandidates_;
    if (request.mode == RecoveryMode::Advanced) {
        // Each entry of the candidate lists keeps its candidate's index (the list is sorted as text).
        if (tfs_->currentIndex() >= 0) request.candidateIndex = tfs_->currentData().toLongLong();
        if (heap_->currentIndex() >= 0) request.heapIndex = heap_->currentData().toLongLong();
        request.foundTables = foundTables_;
        request.foundHeaps = foundHeaps_;
        if (spc_->currentIndex() >= 0) {
            // Sectors per cluster is taken from the entry's text, not its data.
            const std::int64_t n = parseInt64(spc_->currentText());
            // Only 1 to 65536 is accepted; e.g. "8" gives 8, while 0, a negative value or 70000
            // leaves the request's default.
            if (n > 0 && n <= 65536) request.sectorsPerCluster = static_cast<std::uint32_t>(n);
        }
    }
    return request;
}

// Returns false only when no mode page is found. A volume that cannot be scanned returns true
// after refuse() has told the user.
bool ScanPage::initPage() {
    tree_->initCheckTree();
    tree_->setSmartCheckBox(true);
    outputFolder_->hide();
    backButton()->setEnabled(false);
    // Set before the scan starts and cleared by onScanFinished, so busy() turns away search and
    // save for the whole scan.
    scanInProgress = true;

    list_->setColumnCount(kListColumns);
    list_->setHeaderLabels({QStringLiteral("File(s) List"), QStringLiteral("Creation Time"),
                            QStringLiteral("Access Time"), QStringLiteral("Modification Time"), QStringLiteral("Size"),
                            QStringLiteral("Attribute"), QStringLiteral("State")});
    list_->init();
    // The widths in pixels of the seven columns in their logical order, before the header texts
    // and time width can widen them.
    const int widths[] = {80, 90, 90, 90, 80, 70, 110};
    // At least wide enough for a whole time text in this font.
    const int timeWidth = list_->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000  00:00 AM")) + 12;
    for (int c = 0; c < kListColumns; ++c) {
        const int title = list_->fontMetrics().horizontalAdvance(list_->headerItem()->text(c)) + 16;
        // Each column takes the widest of its default, its title plus 16 pixels, and for the three
        // time columns a full sample time text plus 12.
        list_->setColumnWidth(c, std::max({widths[c], title, c >= 1 && c <= 3 ? timeWidth : 0}));
        list_->headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The state (live, deleted, and whether a deleted file's data are still there) is shown
    // beside the name.
    list_->header()->moveSection(list_->header()->visualIndex(kStateColumn), 1);
    list_->headerItem()->setToolTip(kStateColumn, QStringLiteral("Live or deleted, and whether a deleted file's data "
                                                                 "are still there (see the legend below)"));

    RecoveryModePage* mode = modePage();
    // With no mode page there is no volume to scan; the scan is not started.
    if (mode == nullptr) return false;
    volume = mode->volume;
    if (AdvancedInputPage* advanced = advancedPage()) copyAdvancedLists(advanced);
    volumeData_->setText(qs(volume.displayName.empty() ? volume.locator : volume.displayName));
    recoveryMode = mode->recoveryMode;
    advancedBox_->hide();

    family = familyOf(volume.fileSystemKind());
    if (family == Family::None) {
        refuse(QStringLiteral("not a valid drive."), QStringLiteral("Not a valid Drive .Go back"), true);
        // Back is enabled so the user can choose another volume; the scan is never started.
        return true;
    }
    FileReadSeek* reader = app().reader();
    if (reader == nullptr) {
        refuse(QStringLiteral("Please Restart the program to re begin necessary initialization..."), QString(), false);
        return true;
    }
    if (const char* selected = wizardTexts(family).selected) setStatus(QString::fromLatin1(selected));
    // A whole volume is opened by its locator before the request takes the reader; a device reader
    // is used as it is.
    if (app().selection.isVolume) reader->open(toUtf8(volume.locator));

    ScanRequest request = makeRequest(reader);
    // An unlocked volume is read through its decrypting source, kept while the page lives.
    volumeSource_ = mode->volumeSource;
    if (volumeSource_) request.reader = volumeSource_.get();
    state_ = State::Scanning;
    work_ = Work::Scan;
    // beforeScan is a static hook, empty by default, that sees the page just before the worker
    // starts.
    if (beforeScan) beforeScan(this);
    // The request is captured by value. The lambda runs on the worker thread, where completeScan
    // finishes the session before the page sees it.
    worker_->start([this, request] {
        ScanOutcome outcome = runVolumeScan(request, *host_, *results_);
        if (outcome.session) completeScan(*outcome.session, *results_, *host_);
        // The page takes the session once the worker has ended: the tree's queued changes,
        // played meanwhile on the page's thread, look at session_.
        scanned_ = std::move(outcome.session);
        refusal_ = std::move(outcome.refusal);
    });
    return true;
}

// Marks the page refused, so no scan ends it; Back is enabled only when the user can fix the
// problem by going back.
void ScanPage::refuse(const QString& message, const QString& status, bool allowBack) {
    state_ = State::Refused;
    showNotice(this, message);
    if (allowBack) backButton()->setEnabled(true);
    if (!status.isEmpty()) setStatus(status);
}

// Runs on the page's thread after every worker job. work_ is read and reset first, so a job
// started from the handlers below sets its own kind.
void ScanPage::onWorkerFinished() {
    const Work work = work_;
    work_ = Work::None;
    // Only a scan fills scanned_, so searches and saves, which leave it empty, keep the current
    // session.
    if (scanned_) session_ = std::move(scanned_);
    // A leave that waited for this job now goes ahead, and none of the finish handlers run.
    if (leavePending()) {
        workerEnded();
        return;
    }
    // After beforeLeaving the page is going away, and no message or state change is made.
    if (leaving_) return;
    if (work == Work::Scan) onScanFinished();
    if (work == Work::Search) onSearchFinished();
    if (work == Work::Save) onSaveFinished();
    // fillGallery cleared the gallery while the job ran; it is filled again now that records can
    // be read.
    refreshGallery();
}

// The outcome depends on the family: some have their own end text, a refusal leaves the controls
// as they are, and a success shows the results.
void ScanPage::onScanFinished() {
    const FamilyWizardTexts& texts = wizardTexts(family);
    // A scan counts as completed only with a session and no refusal. A family with its own end may
    // still have a session alongside a refusal.
    const bool completed = session_ != nullptr && !refusal_;
    // Beside the family's own words, what the parser found wrong with the volume.
    if (refusal_ && refusal_->reason)
        setStatus(QString::fromStdString(refusal_->text) + QStringLiteral("  ") +
                  QString::fromStdString(refusal_->reason->text()));
    // Here the state depends only on whether a session came back, so a refused HFS+ scan with a
    // session is still Done.
    if (texts.ownScanEnd) {
        // An HFS+ scan ends with its own status line ("Work Done." or "Work Aborted....").
        state_ = session_ ? State::Done : State::Refused;
        colourTree();
        backButton()->setEnabled(true);
        setThreadControlsVisible(false);
    } else if (!completed) {
        // The volume failed its format check (the parser has said so): the controls stay.
        state_ = State::Refused;
        backButton()->setEnabled(true);
    } else {
        state_ = State::Done;
        backButton()->setEnabled(true);
        colourTree();
        // The keyboard starts in the tree, at its root: the arrows go through the volume, Space
        // ticks (the whole volume, at the root) and Enter saves what is ticked.
        if (tree_->currentItem() == nullptr && tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
        tree_->setFocus(Qt::OtherFocusReason);
        showNotice(this, QString::fromLatin1(kScanDone));
        setStatus(QString::fromLatin1(kScanDone));
        setThreadControlsVisible(false);
    }
    // Cleared on every path, including refusal, so busy() then depends only on the worker and the
    // session.
    scanInProgress = false;
    emit scanEnded();
}

// Empty by default, and initPage calls it only when set.
std::function<void(ScanPage*)> ScanPage::beforeScan;

// Static and replaceable, so the folder can be chosen without a dialog; chooseFolder treats an
// empty result as no choice.
std::function<QString(QWidget*)> ScanPage::folderChooser = [](QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Please choose a folder."));
};

QString ScanPage::outputFolder() const { return outputFolder_->text(); }

// Also true when there is no session, for example after a refused scan, with the same "other
// process" notice.
bool ScanPage::busy() {
    if (scanInProgress || worker_->running() || !session_) {
        showNotice(this, QString::fromLatin1(kOtherProcess));
        return true;
    }
    return false;
}

// While busy, only the thread controls are active. The tree, search, save, export and Back are
// disabled, so no second job or tick change can start.
void ScanPage::setBusyControls(bool isBusy) {
    setThreadControlsVisible(isBusy);
    for (QPushButton* b : {pause_, resume_, stop_}) b->setEnabled(isBusy);
    tree_->setEnabled(!isBusy);
    intactOnly_->setEnabled(!isBusy);
    search_->setEnabled(!isBusy);
    save_->setEnabled(!isBusy);
    export_->setEnabled(!isBusy);
    backButton()->setEnabled(!isBusy);
}

// ---- The results tree and the file list ----

bool ScanPage::openItem(QTreeWidgetItem* item, bool redForDeleted) {
    // Returns false, with nothing read, for no item, no session, a running worker, an invalid
    // record or a file; otherwise true, even if the folder had been opened before.
    if (item == nullptr || !session_ || worker_->running()) return false;
    const ItemData record = tree_->itemData(item);
    if (!session_->isValid(record) || !session_->isFolder(record)) return false;
    const int before = item->childCount();
    // A folder not read yet holds a single placeholder child with this text; the children read
    // later take its place.
    const bool hadPlaceholder = before > 0 && item->child(0)->text(0) == QLatin1String("..DUMY..");
    // The folder's state before its children come: each child inserted unchecked counts
    // against it.
    const CheckItemState* d = tree_->itemState(item);
    const bool checked = d != nullptr && d->checked;
    openFolder(*session_, *results_, results_->treeItem(item), redForDeleted);
    // New children take the opened folder's own check state (the list's boxes showed it
    // already: they need not follow each).
    if (hadPlaceholder || before == 0) {
        // bulkChecking_ stops the tree's checkboxClicked handler from syncing the list once per
        // child; the list's boxes already show the folder's state.
        bulkChecking_ = true;
        if (checked)
            for (int i = 0; i < item->childCount(); ++i) tree_->setCheck(item->child(i), true);
        bulkChecking_ = false;
    }
    // A folder that already had real children keeps their own ticks; only a first opening passes
    // the folder's tick down.
    return true;
}

void ScanPage::colourTreeItem(QTreeWidgetItem* item) {
    if (!session_ || item == nullptr) return;
    const ItemData record = tree_->itemData(item);
    if (!session_->isValid(record)) return;
    // A top-level item has no parent, and 0 is passed as its folder.
    const ItemData folder = item->parent() != nullptr ? tree_->itemData(item->parent()) : 0;
    EntryState state;
    {
        const SessionGuard guard(*sessionLock_);
        state = entryState(*session_, record, folder);
    }
    // What the parser drew red stays deleted (an advanced scan's "ORPHAN ENTRY" gathers what
    // lost its folder); its data's state shows where it is known.
    if (state.state == FileState::Live && tree_->itemTextColor(item) == kDeletedTextColor)
        state.state = FileState::Deleted;
    tree_->setItemTextColor(item, fileStateTreeColor(state.state));
}

void ScanPage::colourTree() {
    // What the scan drew: its deleted entries in red, whatever their data's state.
    for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) colourTreeItem(*it);
}

// Adds one file row. details chooses between the full row with times, size, attributes and state,
// and a names-only row that keeps the state and size for the filter.
void ScanPage::addRow(const QString& name, ItemData record, ItemData folder, const QVariant& treeItem, bool details) {
    const int row = list_->insertItem(list_->itemCount(), name);
    QTreeWidgetItem* r = list_->topLevelItem(row);
    r->setData(0, kRowTreeItemRole, treeItem);
    r->setData(0, kRowRecordRole, static_cast<qulonglong>(record));
    r->setData(0, kRowKindRole, static_cast<int>(fileKindOf(name)));
    // The row's box shows its tree item's.
    if (QTreeWidgetItem* item = results_->widgetItem(treeItem.toULongLong());
        item != nullptr && (tree_->stateImage(item) & 3) == kStateChecked)
        r->setCheckState(0, Qt::Checked);
    // The lock is held to the end of the function, through every session read below.
    const SessionGuard guard(*sessionLock_);
    const EntryState state = entryState(*session_, record, folder);
    if (!details) {
        // Only the names are shown; the filter still knows the state and size.
        r->setData(kStateColumn, CheckList::kSortRole, static_cast<int>(state.state));
        list_->setSortKey(row, 4, static_cast<qlonglong>(std::min<std::uint64_t>(session_->size(record), INT64_MAX)));
        r->setHidden(!filterTakes(r));
        return;
    }
    // rowTexts gives creation, access and modification time and then the attributes, in the order
    // of the list's columns 1, 2, 3 and 5.
    const auto texts = session_->rowTexts(record);
    list_->setItemText(row, 1, QString::fromStdString(texts[0]));
    list_->setItemText(row, 2, QString::fromStdString(texts[1]));
    list_->setItemText(row, 3, QString::fromStdString(texts[2]));
    list_->setItemText(row, 4, QString::fromStdString(session_->sizeText(record)));
    list_->setItemText(row, 5, QString::fromStdString(texts[3]));
    setRowSortKeys(list_, row, session_->size(record));
    showState(r, state);
    r->setHidden(!filterTakes(r));
}

// Sets the state text and sort value and colours the whole row. A state without a colour clears
// the foreground, so a reused row returns to the default colour.
void ScanPage::showState(QTreeWidgetItem* row, const EntryState& s) {
    row->setText(kStateColumn, fileStateText(s));
    row->setData(kStateColumn, CheckList::kSortRole, static_cast<int>(s.state));
    const QColor color = fileStateColor(s.state);
    for (int c = 0; c < kListColumns; ++c) {
        if (color.isValid())
            row->setForeground(c, color);
        else
            row->setData(c, Qt::ForegroundRole, QVariant());
    }
}

// Used for a single new row; applyFilter runs the same test over all rows.
bool ScanPage::filterTakes(const QTreeWidgetItem* row) const {
    const ListFilterChoice wanted = filter_->choice();
    if (!wanted.active()) return true;
    return wanted.accepts(static_cast<FileKind>(row->data(0, kRowKindRole).toInt()),
                        static_cast<FileState>(row->data(kStateColumn, CheckList::kSortRole).toInt()),
                        row->data(4, CheckList::kSortRole).toULongLong());
}

// Hides the rows the filter rejects, reports how many are shown out of all, and refreshes the
// gallery, which shows only rows that are not hidden.
void ScanPage::applyFilter() {
    const ListFilterChoice wanted = filter_->choice();
    int shown = 0;
    for (int i = 0; i < list_->itemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        // An inactive filter takes every row; e.g. 40 rows with 12 pictures and the filter set to
        // pictures gives 12 of 40 shown.
        const bool takes = !wanted.active() ||
                           wanted.accepts(static_cast<FileKind>(row->data(0, kRowKindRole).toInt()),
                                        static_cast<FileState>(row->data(kStateColumn, CheckList::kSortRole).toInt()),
                                        row->data(4, CheckList::kSortRole).toULongLong());
        row->setHidden(!takes);
        shown += takes ? 1 : 0;
    }
    filter_->setShown(shown, list_->itemCount());
    // The header's box follows the rows shown.
    list_->followRows();
    refreshGallery();
}

// Many model signals in one turn of the event loop, such as one rowsInserted per added row, post a
// single queued fillGallery.
void ScanPage::refreshGallery() {
    // Nothing is posted while the gallery is hidden; the galleryToggled handler fills it when it
    // is shown.
    if (galleryRefreshPosted_ || !viewSwitch_->galleryShown()) return;
    galleryRefreshPosted_ = true;
    // The flag is cleared as the queued call runs, so a change made after that point posts a new
    // refill.
    QMetaObject::invokeMethod(this, [this] {
        galleryRefreshPosted_ = false;
        fillGallery();
    }, Qt::QueuedConnection);
}

// Rebuilds the gallery from the visible list rows, in list order, and then shows the current row's
// picture.
void ScanPage::fillGallery() {
    if (leaving_ || !viewSwitch_->galleryShown()) return;
    // A worker reads the volume: the thumbnails wait for its end (onWorkerFinished fills again).
    if (!session_ || worker_->running()) {
        gallery_->clearEntries();
        return;
    }
    // Each entry's read callback keeps the raw session pointer and a share of the lock;
    // stopGallery cancels the loader before the session is replaced or freed.
    std::vector<GalleryView::Entry> entries;
    ScanSession* session = session_.get();
    auto lock = sessionLock_;
    for (int i = 0; i < list_->itemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        const auto kind = static_cast<FileKind>(row->data(0, kRowKindRole).toInt());
        // Hidden rows are skipped, and so are files that are neither pictures nor videos. Videos
        // count only when video frames can be made.
        if (row->isHidden() || (kind != FileKind::Pictures && (kind != FileKind::Video || !videoFramesAvailable()))) continue;
        const ItemData record = row->data(0, kRowRecordRole).toULongLong();
        if (!session->isValid(record) || session->saveKind(record) != SaveKind::File) continue;
        GalleryView::Entry e;
        e.key = record;
        // The name is the part after the last backslash and then the last slash, so a search
        // result's full path shows only the file name.
        e.name = row->text(0).section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
        e.size = row->data(4, CheckList::kSortRole).toULongLong();
        e.link = QVariant::fromValue(reinterpret_cast<quintptr>(row));
        if (kind == FileKind::Video) {
            // A video is read where its container points (an MP4's index may be at its end).
            e.readAt = [session, record, lock](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::size_t {
                // Unlike SessionGuard, this waits without limit, so a thumbnail read never runs
                // while the page holds the lock.
                const std::lock_guard<std::timed_mutex> hold(*lock);
                return session->read(record, offset, buffer).value_or(0);
            };
        } else {
            // Pictures are read from their start into memory, up to the limit the gallery asks
            // for.
            e.read = [session, record, lock](std::size_t limit) {
                const std::lock_guard<std::timed_mutex> hold(*lock);
                platform::OutputFile out;
                out.openMemory(limit);
                // The memory output stops at the limit, so no more of the file is extracted than
                // the thumbnail needs.
                out.setStopAtLimit(true);
                session->extract(record, out);
                return out.bytes();
            };
        }
        entries.push_back(std::move(e));
    }
    gallery_->setEntries(std::move(entries));
    gallery_->showLink(QVariant::fromValue(reinterpret_cast<quintptr>(list_->currentItem())));
}

void ScanPage::stopGallery() { gallery_->loader()->cancel(); }

namespace {
// The child of item whose record is data; index caches each item's children by record.
QTreeWidgetItem* childWithData(const CheckTree* tree, QTreeWidgetItem* item, ItemData data,
                               QHash<QTreeWidgetItem*, QHash<quint64, QTreeWidgetItem*>>& index) {
    // A folder's children are hashed on its first lookup and the hash is kept in index, so walking
    // many rows under the same folders scans each folder's children once.
    auto it = index.find(item);
    if (it == index.end()) {
        QHash<quint64, QTreeWidgetItem*> children;
        // Children with equal records overwrite one another in the hash, and the last of them is
        // found.
        for (int i = 0; i < item->childCount(); ++i) children.insert(tree->itemData(item->child(i)), item->child(i));
        it = index.insert(item, std::move(children));
    }
    // A record not found among the children gives null.
    return it->value(data, nullptr);
}
}  // namespace

// Finds the tree item of a search result by walking from the root through the row's folder records
// and then its own record. exact is true only when the file's own item was reached.
QTreeWidgetItem* ScanPage::searchRowItem(const QTreeWidgetItem* row, bool materialise, bool* exact) {
    *exact = false;
    if (!session_) return nullptr;
    QTreeWidgetItem* at = results_->widgetItem(session_->rootItem());
    if (at == nullptr) return nullptr;
    QHash<QTreeWidgetItem*, QHash<quint64, QTreeWidgetItem*>> index;
    const QVariantList folders = row->data(0, kRowFoldersRole).toList();
    const ItemData record = row->data(0, kRowRecordRole).toULongLong();
    // There is one level per folder plus one for the file. E.g. folders [A, B] and file F: A is
    // found under the root, B under A, F under B.
    for (qsizetype level = 0; level <= folders.size(); ++level) {
        const ItemData want = level < folders.size() ? folders[level].toULongLong() : record;
        // With materialise, each folder reached below the root is opened before its child is
        // looked up, so folders not read yet are read.
        if (materialise && level > 0) {
            openItem(at, true);
            // Opening may add children, so the folder's cached hash is dropped and built again by
            // the next lookup.
            index.remove(at);
        }
        QTreeWidgetItem* next = childWithData(tree_, at, want, index);
        // Without materialise, stopping at B because F has not been read returns B with exact
        // false.
        if (next == nullptr) return at;  // a folder not read yet: its own state holds for the file
        at = next;
    }
    *exact = true;
    return at;
}

// Makes each list row's box match the tree: ticked only when its item is fully checked, and
// unticked otherwise, including when no item is found.
void ScanPage::syncRowChecks() {
    if (!session_) return;
    // fillingList_ is saved and restored, so the box changes made here do not reach
    // onListItemChanged and cannot send a tick back to the tree.
    const bool was = fillingList_;
    fillingList_ = true;
    for (int i = 0; i < list_->itemCount(); ++i) {
        QTreeWidgetItem* row = list_->topLevelItem(i);
        QTreeWidgetItem* item = nullptr;
        if (searchResultsShown) {
            bool exact = false;
            item = searchRowItem(row, false, &exact);
        } else {
            item = results_->widgetItem(row->data(0, kRowTreeItemRole).toULongLong());
        }
        // A folder checked all through holds its files checked, read or not.
        const bool checked = item != nullptr && (tree_->stateImage(item) & 3) == kStateChecked;
        const Qt::CheckState want = checked ? Qt::Checked : Qt::Unchecked;
        if (row->checkState(0) != want) row->setCheckState(0, want);
    }
    fillingList_ = was;
}

// A keyboard move in the tree acts as a click on the label, so arrows browse folders and preview
// files.
void ScanPage::onTreeKeyMove(QTreeWidgetItem* item) { onLabelClicked(item); }

// A folder click lists the folder's files with their details, and a file click lists that file
// alone and previews it.
void ScanPage::onLabelClicked(QTreeWidgetItem* item) {
    if (item == nullptr || !session_ || worker_->running()) return;
    const ItemData record = tree_->itemData(item);
    if (!session_->isValid(record)) return;
    // fillingList_ stops the selection changes caused by clearing and filling the list from
    // starting previews.
    fillingList_ = true;
    if (session_->isFolder(record)) {
        // A folder has no preview: the last file's goes.
        preview_->clear();
        openItem(item, true);
        // An empty folder leaves the list as it was, and searchResultsShown keeps its value.
        if (item->childCount() > 0) {
            list_->deleteAllItems();
            searchResultsShown = false;
            for (int i = 0; i < item->childCount(); ++i) {
                QTreeWidgetItem* child = item->child(i);
                const ItemData c = tree_->itemData(child);
                if (session_->isValid(c) && !session_->isFolder(c))
                    addRow(child->text(0), c, record, static_cast<qulonglong>(results_->treeItem(child)), true);
            }
            list_->resort();
        }
    } else {
        list_->deleteAllItems();
        searchResultsShown = false;
        // The parent's record is the folder that entryState sees; a top-level file passes 0.
        const ItemData folder = item->parent() != nullptr ? tree_->itemData(item->parent()) : 0;
        addRow(item->text(0), record, folder, static_cast<qulonglong>(results_->treeItem(item)), true);
        previewRecord(record, treePath(item));
    }
    fillingList_ = false;
    applyFilter();
}

// Joins the item texts from the top level down with backslashes, e.g. root "C:", folder "Docs" and
// file "a.txt" give "C:\Docs\a.txt"; at most 1024 levels are taken.
QString ScanPage::treePath(QTreeWidgetItem* item) const {
    QStringList parts;
    // The loop stops after 1024 parts, so a deeper chain yields only the nearest 1024 names.
    for (QTreeWidgetItem* i = item; i != nullptr && parts.size() < 1024; i = i->parent()) parts.prepend(i->text(0));
    return parts.join(QLatin1Char('\\'));
}

// Previews the list's current row, except while the list is being filled or there is no session.
void ScanPage::onListSelection() {
    if (fillingList_ || !session_) return;
    QTreeWidgetItem* row = list_->currentItem();
    if (row == nullptr) return;
    const ItemData record = row->data(0, kRowRecordRole).toULongLong();
    // A search result's text is already its full path, so only folder listings look up their tree
    // item's path.
    QString path = row->text(0);
    if (!searchResultsShown) {
        // A folder listing: the path of the row's tree item.
        if (QTreeWidgetItem* item = results_->widgetItem(row->data(0, kRowTreeItemRole).toULongLong())) path = treePath(item);
    }
    previewRecord(record, path);
}

// Shows nothing unless a session exists, no worker runs, and the record is a valid file to save;
// anything else clears the preview.
void ScanPage::previewRecord(ItemData record, const QString& path) {
    if (!session_ || worker_->running() || !session_->isValid(record) || session_->saveKind(record) != SaveKind::File) {
        preview_->clear();
        return;
    }
    QString details;
    std::uint64_t size = 0;
    {
        const SessionGuard guard(*sessionLock_);
        const auto texts = session_->rowTexts(record);
        size = session_->size(record);
        // The times are put in as created texts[0], modified texts[2] and accessed texts[1],
        // matching the list's creation, access and modification columns.
        details = QStringLiteral("Size: %1 (%2 bytes)   Created: %3   Modified: %4   Accessed: %5")
                      .arg(QString::fromStdString(session_->sizeText(record)))
                      .arg(static_cast<qulonglong>(size))
                      .arg(QString::fromStdString(texts[0]), QString::fromStdString(texts[2]),
                           QString::fromStdString(texts[1]));
        const QString dataText = dataStateText(session_->recoverability(record));
        if (!dataText.isEmpty()) details += QStringLiteral("   Data: ") + dataText;
    }
    // The read callback is given to the preview, whose worker reads later on its own thread, and
    // holds the full lock while it extracts.
    ScanSession* session = session_.get();
    auto lock = sessionLock_;
    preview_->showFile(path, details, size, [session, record, lock](std::size_t limit) {
        const std::lock_guard<std::timed_mutex> hold(*lock);
        platform::OutputFile out;
        out.openMemory(limit);
        out.setStopAtLimit(true);  // the rest of the file is not read
        session->extract(record, out);
        return out.bytes();
    });
}

// Expanding reads a folder's children with redForDeleted false, where a label click passes true.
void ScanPage::onItemExpanded(QTreeWidgetItem* item) { openItem(item, false); }

// A double-clicked folder lists its files by name only. A double-clicked file is saved at once
// into the output folder.
void ScanPage::onDoubleClicked(QTreeWidgetItem* item) {
    if (item == nullptr || !session_ || worker_->running()) return;
    const ItemData record = tree_->itemData(item);
    if (!session_->isValid(record)) return;
    if (session_->isFolder(record)) {
        openItem(item, false);
        // After opening, a folder with no children leaves the list as it was.
        if (item->childCount() == 0) return;
        // fillingList_ keeps the clearing and the new rows from starting previews or sending ticks
        // to the tree.
        fillingList_ = true;
        list_->deleteAllItems();
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            const ItemData c = tree_->itemData(child);
            if (!session_->isValid(c) || session_->isFolder(c)) continue;
            addRow(child->text(0), c, record, static_cast<qulonglong>(results_->treeItem(child)), false);
        }
        list_->resort();
        fillingList_ = false;
        applyFilter();
        return;
    }
    if (session_->saveKind(record) != SaveKind::File) return;
    // The quick save: the one file, into the output folder (asked for first when there is none).
    if (outputFolder().isEmpty() && !chooseFolder()) return;
    QString message;
    // Only families whose texts ask for it get the message naming the saved file's path, shown
    // after the save.
    if (wizardTexts(family).quickSaveNamesPath) {
        const std::string path = outputFolder().toStdString() + "/" + savedName(session_->outputName(record));
        message = QString::fromStdString(format("file is dumped in path  :  %s   ", path.c_str()));
    }
    // One group with the one record. The count of 1 sets the progress range, and quick is true, so
    // the intact-only filter is not applied.
    startSave({SaveGroup{outputFolder().toStdString(), {record}}}, 1, true, message);
}

// Carries a tick made in column 0 of a row into the tree. Changes made while filling the list, or
// with no session, are ignored.
void ScanPage::onListItemChanged(QTreeWidgetItem* row, int column) {
    // fillingList_ is set wherever the page itself changes boxes, so only user ticks get past this
    // guard.
    if (fillingList_ || column != 0 || row == nullptr || !session_) return;
    const bool checked = row->checkState(0) == Qt::Checked;
    QTreeWidgetItem* item = nullptr;
    if (searchResultsShown) {
        // A search result's item: its folders are read where they were not yet.
        bool exact = false;
        // Opening folders on the way may tick their new children; bulkChecking_ keeps that from
        // syncing the whole list partway through.
        bulkChecking_ = true;
        item = searchRowItem(row, true, &exact);
        bulkChecking_ = false;
        // When the file's own item was not reached, the tree is not changed; the sync below shows
        // the state of the item that was found.
        if (!exact) item = nullptr;
    } else {
        item = results_->widgetItem(row->data(0, kRowTreeItemRole).toULongLong());
    }
    // A tick that equals the item's state already, or a row with no item, goes to the sync
    // instead.
    const CheckItemState* d = tree_->itemState(item);
    if (item != nullptr && d != nullptr && d->checked != checked)
        tree_->setCheck(item, checked);  // the rows follow the tree then
    else
        syncRowChecks();  // nothing to check in the tree: the box shows the tree's state again
}

// ---- Name search ----

void ScanPage::onSearch() {
    // Clears and refills the list with the matches to the search field, searched on the worker.
    if (busy()) return;
    stopPressed = false;
    setThreadControlsVisible(true);
    // The pattern is kept in the app's selection as UTF-16 and read back from there, so the search
    // uses the stored form.
    app().selection.searchPattern = u16(searchEdit_->text());
    // The file shown before is no longer selected.
    preview_->clear();
    // fillingList_ stops clearing the list from being seen as user changes.
    fillingList_ = true;
    list_->deleteAllItems();
    fillingList_ = false;
    searchResultsShown = true;
    const QString pattern = qs(app().selection.searchPattern);
    // An empty field searches nothing: the list stays empty and the usual finish runs at once.
    if (pattern.isEmpty()) {
        onSearchFinished();
        return;
    }
    // Names and pattern are matched as Unicode text, without regard to case.
    const QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption |
                                                     QRegularExpression::UseUnicodePropertiesOption);
    // An invalid expression returns here without a job started; the list stays cleared.
    if (!expression.isValid()) {
        showNotice(this, QStringLiteral("such characters are not allowed for search.Try again with different pattern."));
        return;
    }
    // From here the controls are disabled until onSearchFinished enables them again.
    setBusyControls(true);
    // The preview's worker and the gallery's loader are ended before the search worker reads the
    // session.
    preview_->waitForWorker();
    stopGallery();
    work_ = Work::Search;
    ScanSession* session = session_.get();
    // With Intact files only ticked, matches whose data are overwritten are skipped; an empty
    // filter lets every match through.
    const FileFilter filter = intactOnly_->isChecked() ? intactFilesOnly(*session) : FileFilter{};
    // expression and filter are captured by value, so the worker needs nothing from the widgets
    // while it runs.
    worker_->start([this, session, expression, filter] {
        const auto matches = [&expression](const std::u16string& name) { return expression.match(qs(name)).hasMatch(); };
        searchNames(*session, *results_, matches, *host_, [this, session, filter](const FoundFile& f) {
            // The filter is asked with the file's record and 0.
            if (filter && !filter(f.data, 0)) return;
            // The row's texts are read here; the list is filled on the page's thread.
            const auto texts = session->rowTexts(f.data);
            EntryState state;
            state.data = session->recoverability(f.data);
            state.state = fileStateOf(f.deleted, state.data);
            const std::uint64_t size = session->size(f.data);
            QStringList row{qs(f.path), QString::fromStdString(texts[0]), QString::fromStdString(texts[1]),
                            QString::fromStdString(texts[2]), QString::fromStdString(session->sizeText(f.data)),
                            QString::fromStdString(texts[3])};
            const ItemData record = f.data;
            const auto kind = static_cast<int>(fileKindOf(qs(session->name(f.data))));
            QVariantList folders;
            for (ItemData folder : f.folders) folders << static_cast<qulonglong>(folder);
            // Each match is posted to the page's thread as one queued call that adds one row, with
            // all its texts and keys copied into the call.
            QMetaObject::invokeMethod(
                this,
                [this, row, record, state, size, kind, folders] {
                    fillingList_ = true;
                    const int r = list_->insertItem(list_->itemCount(), row[0]);
                    for (int c = 1; c < 6; ++c) list_->setItemText(r, c, row[c]);
                    setRowSortKeys(list_, r, size);
                    QTreeWidgetItem* item = list_->topLevelItem(r);
                    item->setData(0, kRowRecordRole, static_cast<qulonglong>(record));
                    item->setData(0, kRowFoldersRole, folders);
                    item->setData(0, kRowKindRole, kind);
                    showState(item, state);
                    item->setHidden(!filterTakes(item));
                    fillingList_ = false;
                },
                Qt::QueuedConnection);
        });
    });
}

// Runs both after a worker search and at once for an empty pattern.
void ScanPage::onSearchFinished() {
    stopPressed = false;
    // The results' boxes show what the tree holds checked.
    syncRowChecks();
    applyFilter();
    // Room for the paths of the results.
    list_->resizeColumnToContents(0);
    // Example: contents needing 500 pixels give 360, 50 give 80, and 200 stay 200.
    list_->setColumnWidth(0, std::clamp(list_->columnWidth(0), 80, 360));
    list_->resort();
    showNotice(this, QStringLiteral("Searching Finished"));
    setStatus(QStringLiteral("Searching Finished"));
    setBusyControls(false);
}

// ---- Saving ----

bool ScanPage::chooseFolder() {
    // The chosen folder is always stored, even when empty, so a cancelled choice also clears any
    // previous folder.
    QString folder = folderChooser ? folderChooser(this) : QString();
    if (!folder.isEmpty()) folder = QFileInfo(folder).absoluteFilePath();
    outputFolder_->setText(folder);
    // Every save path stops when this returns false.
    if (folder.isEmpty()) {
        showNotice(this, QStringLiteral("select output folder"));
        return false;
    }
    // Writing onto the device being recovered can overwrite the very files being recovered.
    const FileReadSeek* reader = session_ ? session_->reader() : nullptr;
    // With no session reader, the reader underneath the unlocked volume is the device that is
    // checked.
    if (reader == nullptr && volumeSource_) reader = app().reader();  // the medium below an unlocked volume
    if (reader != nullptr) {
        // Returns the name of the device when the folder lies on the one being read, and is empty
        // otherwise; the user's answer decides.
        const std::string device = platform::folderOnSourceDevice(reader->path(), folder.toStdString());
        if (!device.empty() &&
            !askQuestion(this, QStringLiteral("The folder %1 lies on %2, the device being recovered: writing there can "
                                              "overwrite the very files being recovered. Save there anyway?")
                                   .arg(folder, QString::fromStdString(device)))) {
            outputFolder_->clear();
            return false;
        }
    }
    return true;
}

// Lists incomplete files first and then files that could not be written, at most 20 lines each,
// and adds notes for a full output folder and for more bytes than the volume holds. Empty when
// there are no problems.
QString saveProblemsText(const SaveResult& result) {
    // The same summary the command line gives: every incomplete file with the bytes that could
    // not be read, every file that could not be written with the reason.
    constexpr int kShown = 20;
    // Each part is added only when it applies, so an empty result joins to an empty string, which
    // the callers treat as no problems.
    QStringList lines;
    if (!result.outputFull.empty())
        lines << QStringLiteral("The output folder is full: %1 could not be completed and was removed.")
                     .arg(QString::fromStdString(result.outputFull));
    const std::uint64_t incomplete = result.incomplete();
    if (incomplete > 0) lines << QStringLiteral("%1 file(s) could not be written completely:").arg(incomplete);
    // shown counts every problem of its kind, not only those listed, so the "more" line can give
    // the rest.
    int shown = 0;
    for (const SaveProblem& p : result.problems) {
        // Problems without an error text are the incomplete files; the second pass lists those
        // with one.
        if (!p.error.empty()) continue;
        if (shown++ < kShown)
            lines << QStringLiteral("  %1 (%2 byte(s) could not be read)")
                         .arg(QString::fromStdString(p.path))
                         .arg(static_cast<qulonglong>(p.missingBytes));
    }
    // Example: 25 incomplete files list 20 and then "... and 5 more".
    if (shown > kShown) lines << QStringLiteral("  ... and %1 more").arg(shown - kShown);
    if (result.failed > 0) lines << QStringLiteral("%1 file(s) could not be written:").arg(result.failed);
    shown = 0;
    for (const SaveProblem& p : result.problems) {
        if (p.error.empty()) continue;
        if (shown++ < kShown)
            lines << QStringLiteral("  %1 (%2)").arg(QString::fromStdString(p.path), QString::fromStdString(p.error));
    }
    if (shown > kShown) lines << QStringLiteral("  ... and %1 more").arg(shown - kShown);
    if (result.beyondVolume)
        lines << QStringLiteral("The saved files hold more bytes than the volume: some of them share their data, or "
                                "come from damaged records.");
    return lines.join(QLatin1Char('\n'));
}

// Adds the ticked records below item to the group of their folder path. A fully ticked valid item
// is taken whole; a partly ticked one, or one without a valid record, is searched further.
void ScanPage::collectChecked(QTreeWidgetItem* item, const std::string& dir, std::vector<SaveGroup>& groups) {
    const int state = tree_->stateImage(item) & 3;
    // An unticked item, or state 0 with no box, adds nothing from itself or below.
    if (state == kStateUnchecked || state == 0) return;
    const ItemData record = tree_->itemData(item);
    const bool valid = session_->isValid(record);
    // A fully ticked folder is saved as one record, with everything under it, so its children are
    // not visited.
    if (state == kStateChecked && valid) {
        // Records for the same directory share one group, found by a linear search through the
        // groups.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const SaveGroup& g) { return g.dir == dir; });
        if (it == groups.end()) it = groups.insert(groups.end(), SaveGroup{dir, {}});
        it->records.push_back(record);
        return;
    }
    // Partly checked (or the root): the checked items below it, under its folder path.
    std::string childDir = dir;
    // Example: out "/out" and a partly ticked folder "Docs" give children saved under "/out/Docs".
    if (valid) childDir += "/" + savedName(session_->saveName(record));
    for (int i = 0; i < item->childCount(); ++i) collectChecked(item->child(i), childDir, groups);
}

// Builds the save groups from the tree's ticks, each rooted at the output folder.
std::vector<ScanPage::SaveGroup> ScanPage::checkedGroups() {
    std::vector<SaveGroup> groups;
    const std::string out = outputFolder().toStdString();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree_->topLevelItem(i);
        const int state = tree_->stateImage(top) & 3;
        // Only the first top-level item stands for the whole volume, and is then saved from the
        // volume's top-level records.
        if (state == kStateChecked && top == tree_->topLevelItem(0)) {
            // The whole volume.
            groups.push_back(SaveGroup{out, topLevelRecords(*session_, *results_)});
            continue;
        }
        collectChecked(top, out, groups);
    }
    return groups;
}

// Saves the ticked items. With nothing ticked it saves the children of the current tree item, when
// that is a folder that can be saved.
void ScanPage::onSave() {
    if (busy()) return;
    if (!chooseFolder()) return;
    std::vector<SaveGroup> groups = checkedGroups();
    // With nothing ticked and no folder that can be saved selected, nothing happens and no message
    // is shown.
    if (groups.empty()) {
        QTreeWidgetItem* selected = tree_->currentItem();
        const ItemData record = selected != nullptr ? tree_->itemData(selected) : 0;
        if (!session_->isSavableFolder(record)) return;
        groups.push_back(SaveGroup{outputFolder().toStdString(), session_->children(record)});
    }
    std::uint64_t count = 0, all = 0;
    // With the filter, count holds only the files that will be saved, and all holds every file, so
    // their difference is what the filter leaves out.
    const FileFilter filter = intactOnly_->isChecked() ? intactFilesOnly(*session_) : FileFilter{};
    for (const SaveGroup& g : groups) {
        count += countFiles(*session_, g.records, filter);
        // The files are counted a second time without the filter only when a filter is in use.
        if (filter) all += countFiles(*session_, g.records);
    }
    if (!askQuestion(this, QStringLiteral("number of files found inside this folder = %1 .do u want to continue dumping "
                                          "these files..?")
                               .arg(static_cast<long long>(count))))
        return;
    // Example: 10 files of which 3 are overwritten give count 7, all 10, and 3 left out, which the
    // summary reports.
    startSave(std::move(groups), count, false, QString(), filter && all > count ? all - count : 0);
}

// Writes the list of the whole volume's records in a format the user picks, through the shared
// export dialog.
void ScanPage::onExport() {
    if (busy()) return;
    const FileReadSeek* reader = session_->reader();
    const std::string source = reader != nullptr ? reader->path() : std::string();
    exportList(this, source, [this, &source](ListFormat format, std::ostream& out) {
        // The report reads every record, so it holds the session lock for the whole write.
        const SessionGuard guard(*sessionLock_);
        // The volume's offset is its start sector times the sector size; a negative start sector
        // counts as 0.
        writeReport(*session_, topLevelRecords(*session_, *results_), format, out, false,
                    {terminalSafe(source), static_cast<std::uint64_t>(std::max<std::int64_t>(volume.startSector, 0)) * kSectorSize});
    });
}

// Records what the finish handler reports, then saves the groups one after another on the worker.
void ScanPage::startSave(std::vector<SaveGroup> groups, std::uint64_t count, bool quick,
                              const QString& dumpedMessage, std::uint64_t leftOut) {
    stopPressed = false;
    quickSave_ = quick;
    saveCount_ = count;
    saveResult_ = {};
    dumpedMessage_ = dumpedMessage;
    saveFolder_ = outputFolder();
    saveLeftOut_ = leftOut;
    setBusyControls(true);
    // The progress range is the file count, capped at INT64_MAX.
    host_->setProgressRange(0, static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX)));
    host_->setProgressPos(0);
    work_ = Work::Save;
    preview_->waitForWorker();
    stopGallery();
    ScanSession* session = session_.get();
    // The quick save of one file the user picked is not filtered.
    const FileFilter filter = !quick && intactOnly_->isChecked() ? intactFilesOnly(*session) : FileFilter{};
    // groups is moved into the lambda. saveResult_ is set on the worker and read only in
    // onSaveFinished, after the job has ended.
    worker_->start([this, session, filter, groups = std::move(groups)] {
        SaveResult total;
        for (const SaveGroup& g : groups) {
            // Checked between groups: after Stop, or once the output is full, the groups left are
            // not started.
            if (host_->stopRequested() || !total.outputFull.empty()) break;
            SaveResult r = saveRecords(*session, g.records, g.dir, *host_, filter);
            total.files += r.files;
            total.written += r.written;
            total.failed += r.failed;
            total.bytes += r.bytes;
            total.mediumBytes += r.mediumBytes;
            if (!r.error.empty()) total.error = r.error;
            if (!r.outputFull.empty()) total.outputFull = r.outputFull;
            total.problems.insert(total.problems.end(), r.problems.begin(), r.problems.end());
        }
        // Compares the bytes read from the medium with the volume's size; the summary explains
        // what more than the volume means.
        total.beyondVolume = total.mediumBytes > session->volumeBytes();
        // A full output folder ends the save early, so it counts as stopped.
        total.stopped = total.stopped || !total.outputFull.empty();
        saveResult_ = std::move(total);
    });
}

// A stopped save reports how far it got; a normal save shows its full summary; a quick save shows
// only messages, and only when they have something to say.
void ScanPage::onSaveFinished() {
    setBusyControls(false);
    status2_->clear();
    // stopPressed is cleared here, so the next job starts without a stop pending.
    const bool stopped = stopPressed;
    stopPressed = false;
    if (stopped) {
        reportSave(QStringLiteral("Saving stopped: %1 of %2 files written.")
                       .arg(static_cast<qulonglong>(saveResult_.written))
                       .arg(static_cast<qulonglong>(saveCount_)));
        return;
    }
    progress_->setValue(progress_->maximum());
    // The bar is set to its maximum before any report, since skipped or failed files may not have
    // moved it.
    if (!quickSave_) {
        // The message, then the account of the save below it.
        reportSave(QStringLiteral("work done"));
        return;
    }
    // A quick save shows each part as its own message: an error, then the problems, then the path
    // of the saved file.
    if (!saveResult_.error.empty()) showNotice(this, QString::fromStdString(saveResult_.error));
    if (saveResult_.failed > 0 || saveResult_.incomplete() > 0) showNotice(this, saveProblemsText(saveResult_));
    if (!dumpedMessage_.isEmpty()) showNotice(this, dumpedMessage_);
}

// The folder is copied by value, so the Open folder button still opens the folder of this save
// later.
void ScanPage::reportSave(const QString& message) {
    const QString folder = saveFolder_;
    showReport(this, message, saveSummaryText(saveResult_, folder, saveLeftOut_), QStringLiteral("&Open folder"),
               [folder] {
                   if (folderOpener) folderOpener(folder);
               });
}

// Static and replaceable. By default it opens the folder in the platform's file manager and shows
// the error text when that fails.
std::function<void(const QString&)> ScanPage::folderOpener = [](const QString& folder) {
    std::string error;
    if (!platform::openInFileManager(folder.toStdString(), error))
        showNotice(nullptr, QStringLiteral("The folder %1 could not be opened: %2").arg(folder, QString::fromStdString(error)));
};

// The first line is the error, or a note that only folders were made, or the count and size saved;
// notes on files left out, a file cut short and the problems follow.
QString saveSummaryText(const SaveResult& result, const QString& folder, std::uint64_t leftOut) {
    QStringList lines;
    if (!result.error.empty()) {
        lines << QString::fromStdString(result.error);
    } else if (result.files == 0 && leftOut == 0) {
        lines << QStringLiteral("There was no file to save below the selection; only its folders were made in %1.").arg(folder);
    } else {
        // The byte count uses English grouping whatever the user's locale, e.g. 1234567 shows as
        // "1,234,567".
        const QString bytes = QLocale(QLocale::English).toString(static_cast<qulonglong>(result.bytes));
        lines << QStringLiteral("Saved %1 file(s), %2 (%3 bytes), into %4.")
                     .arg(static_cast<qulonglong>(result.written))
                     .arg(QString::fromStdString(formatSizeText(result.bytes)), bytes, folder);
    }
    // Files left out are reported even when none were saved, which is why the "no file" line also
    // needs leftOut to be 0.
    if (leftOut > 0)
        lines << QStringLiteral("%1 deleted file(s) were left out: their data were partly or wholly overwritten "
                                "(\"Intact files only\" is ticked).")
                     .arg(static_cast<qulonglong>(leftOut));
    if (!result.interrupted.empty())
        lines << QStringLiteral("%1 was being written when the save was stopped; it was removed, as it was not whole.")
                     .arg(QString::fromStdString(result.interrupted));
    const QString problems = saveProblemsText(result);
    if (!problems.isEmpty()) lines << problems;
    return lines.join(QLatin1Char('\n'));
}

// Returns false when no job runs. Otherwise the worker is released and every control that could
// start or steer a job is disabled.
bool ScanPage::stopWorkerFirst() {
    if (!worker_->running()) return false;
    worker_->release();
    setStatus(QStringLiteral("All thread Stopped"));
    for (QPushButton* b : {backButton(), save_, export_, search_, pause_, resume_, stop_}) b->setEnabled(false);
    return true;
}

// leaving_ is set before waiting, so status texts and onWorkerFinished no longer change the page
// while the worker ends.
void ScanPage::beforeLeaving() {
    leaving_ = true;
    worker_->stopAndWait();
}

// Enter and Escape are consumed here, and every other key goes to the wizard page.
void ScanPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the page's default button, Save; in the search field it searches, and
        // in the filter row it does nothing (the filter follows what is typed).
        event->accept();
        QWidget* focus = focusWidget();
        if (focus == searchEdit_) {
            if (search_->isEnabled()) search_->click();
            return;
        }
        // In the filter row Enter is swallowed, so typing a filter never starts a save.
        if (focus != nullptr && filter_->isAncestorOf(focus)) return;
        if (save_->isEnabled() && save_->isVisible()) save_->click();
        return;
    }
    // Escape never closes this page.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Keys other than Enter and Escape get the wizard page's usual handling.
    WizardPage::keyPressEvent(event);
}

}  // namespace corvello::ui
