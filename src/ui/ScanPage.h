#pragma once
// The scan page: parses the chosen volume on a worker with the parser of its file system and
// the recovery mode chosen before, shows the progress, and fills the results tree; Pause,
// Resume and Stop act on the running scan.
// (VolumeScanDlg in the original design.)

#include <QColor>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "common/VolumeRecord.h"
#include "scan/SaveWalk.h"
#include "scan/ScanOutcome.h"
#include "scan/Scan.h"
#include "scan/ScanRequest.h"
#include "scan/ScanSession.h"
#include "ui/FileStates.h"
#include "ui/WizardPage.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidgetItem;

namespace corvello::ui {

// What a save wrote (kept apart from the save walk's own record).
// The summary shown after a save: incomplete and unwritten files, each named.
QString saveProblemsText(const SaveResult& result);
// The whole account of a save below its closing message: what was written (files, bytes, the
// folder), the files left out by "Intact files only", and what could not be saved and why.
QString saveSummaryText(const SaveResult& result, const QString& folder, std::uint64_t leftOut);

// What the preview tells of a deleted file's data ("intact", "partly overwritten (40%)",
// "overwritten"; empty when it cannot be told, as for live files).
QString dataStateText(const Recoverability& r);

class CheckList;
class CheckTree;
class GalleryView;
class ResultsViewSwitch;
class ListFilter;
class StateLegend;
class PreviewPane;
class PageWorker;
class RecoveryModePage;
class QtResultTree;
class QtScanHost;
class AdvancedInputPage;

class ScanPage : public WizardPage {
    Q_OBJECT
public:
    enum class State { Starting, Scanning, Done, Refused };

    explicit ScanPage(WizardPage* parent);
    ~ScanPage() override;

    bool initPage() override;

    int recoveryMode = -1;        // 1 standard, 2 advanced, 3 deep
    VolumeRecord volume;          // the volume being scanned
    Family family = Family::None;  // the parser family chosen for it
    bool scanInProgress = false;  // set from the start until the scan has ended
    bool stopPressed = false;     // Stop was pressed during the current work (cleared when a search or save starts)
    bool searchResultsShown = false;  // the list shows search results (their check boxes stay out of the tree)

    // Asks the user for the output folder ("Please choose a folder."); tests replace it.
    static std::function<QString(QWidget* parent)> folderChooser;
    // Called with the page right before its scan's worker starts (tests hold the worker's gate
    // there, so that a Pause click lands before the first poll however the threads run).
    static std::function<void(ScanPage*)> beforeScan;
    // Opens a folder in the desktop's file manager ("Open folder" after a save); tests replace it.
    static std::function<void(const QString& folder)> folderOpener;
    QString outputFolder() const;

    // Item data role of the file list's rows: the tree item (as the results tree numbers it) of
    // a folder listing, or the record of a search result.
    static constexpr int kRowTreeItemRole = 0x0100;
    static constexpr int kRowRecordRole = 0x0101;
    // A search result's folder records from the top level down (a list of numbers), by which
    // its check box finds its tree item; and every row's file kind.
    static constexpr int kRowFoldersRole = 0x0102;
    static constexpr int kRowKindRole = 0x0103;
    // The file list's columns; the last is the file's state (live, deleted, and whether a
    // deleted file's data are still there), shown beside its name. Its sort key is the
    // FileState.
    static constexpr int kListColumns = 7;
    static constexpr int kStateColumn = 6;

    State state() const { return state_; }
    bool workerRunning() const;
    // The finished scan's records (null before the end or when the scan was refused).
    ScanSession* session() const { return session_.get(); }
    // The host the page's workers report to and wait at (tests hold a worker at its gate).
    QtScanHost* scanHost() const { return host_; }
    QtResultTree* results() const { return results_; }
    RecoveryModePage* modePage() const;
    AdvancedInputPage* advancedPage() const;

    CheckTree* tree() const { return tree_; }
    CheckList* fileList() const { return list_; }
    // The pictures of the list as thumbnails, and the switch between the two.
    GalleryView* gallery() const { return gallery_; }
    ResultsViewSwitch* viewSwitch() const { return viewSwitch_; }
    // The preview of the file selected in the tree or the list.
    PreviewPane* preview() const { return preview_; }
    // The filter row over the list, and the legend of the states' colours.
    ListFilter* listFilter() const { return filter_; }
    StateLegend* stateLegend() const { return legend_; }
    QLineEdit* volumeData() const { return volumeData_; }
    QLineEdit* searchEdit() const { return searchEdit_; }
    QPushButton* searchButton() const { return search_; }
    // Search and Save leave out deleted files whose data are not all there.
    QCheckBox* intactOnlyBox() const { return intactOnly_; }
    QPushButton* saveButton() const { return save_; }
    // "Export list...": the scanned volume's entries as CSV or DFXML.
    QPushButton* exportButton() const { return export_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* statusText() const { return status_; }
    QLabel* sizeText() const { return status2_; }
    QComboBox* hiddenTfsList() const { return tfs_; }
    QComboBox* hiddenClusterList() const { return spc_; }
    QComboBox* hiddenHeapList() const { return heap_; }

public slots:
    void onSave();
    void onExport();
    void onSearch();
    // The tree's events: a click on an item's label, an item expanded, a double-click.
    void onLabelClicked(QTreeWidgetItem* item);
    void onItemExpanded(QTreeWidgetItem* item);
    void onDoubleClicked(QTreeWidgetItem* item);

signals:
    // The scan has ended (completed, refused or stopped) and the page is ready again.
    void scanEnded();

protected:
    bool stopWorkerFirst() override;
    void beforeLeaving() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStatus(const QString& text);
    void onWorkerFinished();
    void onScanFinished();
    void onSearchFinished();
    void onSaveFinished();
    // Inserts the children of a folder item (its placeholder replaced); true for a folder.
    bool openItem(QTreeWidgetItem* item, bool redForDeleted);
    void addRow(const QString& name, ItemData record, ItemData folder, const QVariant& treeItem, bool details);
    void showState(QTreeWidgetItem* row, const EntryState& s);
    // Gives a tree item the colour of its state (after the scan; every item then shown too).
    void colourTreeItem(QTreeWidgetItem* item);
    void colourTree();
    // Shows only the rows the filter takes (one row, or all of them).
    bool filterTakes(const QTreeWidgetItem* row) const;
    void applyFilter();
    // The check boxes of the rows follow the tree: a row of a folder listing shows its tree
    // item's box; a search result shows its item's, or, while its folder is not read yet, its
    // folder's.
    void syncRowChecks();
    // The tree item of a search result: found along its folders, reading those not read yet
    // when materialise is set; else the deepest of its folders the tree holds (null: none).
    QTreeWidgetItem* searchRowItem(const QTreeWidgetItem* row, bool materialise, bool* exact);
    // A keyboard move in the tree: as a click on the new item's label.
    void onTreeKeyMove(QTreeWidgetItem* item);
    // Shows a file record in the preview (path as the tree or the search shows it).
    void previewRecord(ItemData record, const QString& path);
    void onListSelection();
    QString treePath(QTreeWidgetItem* item) const;
    void onListItemChanged(QTreeWidgetItem* row, int column);
    bool busy();
    bool chooseFolder();
    // What Save writes: the checked items, or the children of the selected savable folder.
    struct SaveGroup {
        std::string dir;
        std::vector<ItemData> records;
    };
    std::vector<SaveGroup> checkedGroups();
    void collectChecked(QTreeWidgetItem* item, const std::string& dir, std::vector<SaveGroup>& groups);
    void startSave(std::vector<SaveGroup> groups, std::uint64_t count, bool quick, const QString& dumpedMessage,
                   std::uint64_t leftOut = 0);
    // The closing message of a save, with its summary and "Open folder".
    void reportSave(const QString& message);
    void setBusyControls(bool busy);
    void refuse(const QString& message, const QString& status, bool allowBack);
    void setThreadControlsVisible(bool visible);
    // The gallery shows the pictures among the rows the list shows (on the next turn of the
    // event loop, once for many changes; not while a worker reads the volume).
    void refreshGallery();
    void fillGallery();
    // Stops the thumbnails' reads before a worker reads the volume.
    void stopGallery();
    void copyAdvancedLists(AdvancedInputPage* from);
    ScanRequest makeRequest(FileReadSeek* reader) const;

    QLineEdit* volumeData_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    QPushButton* search_ = nullptr;
    QCheckBox* intactOnly_ = nullptr;
    CheckTree* tree_ = nullptr;
    CheckList* list_ = nullptr;
    GalleryView* gallery_ = nullptr;
    ResultsViewSwitch* viewSwitch_ = nullptr;
    bool galleryRefreshPosted_ = false;
    PreviewPane* preview_ = nullptr;
    ListFilter* filter_ = nullptr;
    StateLegend* legend_ = nullptr;
    // Held by the preview's reads on its worker and by the page's own reads of the records, so
    // that the two never run in the parser at once.
    std::shared_ptr<std::timed_mutex> sessionLock_;
    QProgressBar* progress_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* status2_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* export_ = nullptr;
    QGroupBox* advancedBox_ = nullptr;
    QComboBox* tfs_ = nullptr;
    QComboBox* spc_ = nullptr;
    QComboBox* heap_ = nullptr;
    QLineEdit* outputFolder_ = nullptr;

    QtScanHost* host_ = nullptr;
    QtResultTree* results_ = nullptr;
    PageWorker* worker_ = nullptr;
    // The unlocked volume the session reads, if it is one: it goes after the session.
    std::shared_ptr<ByteSource> volumeSource_;
    std::unique_ptr<ScanSession> session_;
    std::unique_ptr<ScanSession> scanned_;  // the scan worker's result, until it has ended
    std::optional<Refusal> refusal_;        // why the last scan's volume was refused
    std::int64_t maxCandidates_ = 3;
    std::optional<std::vector<std::int64_t>> foundTables_, foundHeaps_;
    State state_ = State::Starting;
    enum class Work { None, Scan, Search, Save } work_ = Work::None;
    bool fillingList_ = false;
    bool bulkChecking_ = false;  // many tree items are being checked: the rows follow once, after
    // The save that runs: what it counted, what it wrote, what it tells at the end.
    std::uint64_t saveCount_ = 0;
    SaveResult saveResult_;
    QString dumpedMessage_;
    QString saveFolder_;
    std::uint64_t saveLeftOut_ = 0;  // files "Intact files only" left out of the save
    bool quickSave_ = false;
    bool leaving_ = false;
};

}  // namespace corvello::ui
