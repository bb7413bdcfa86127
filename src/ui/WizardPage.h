#pragma once
// What every wizard page shares: the title "Corvello", the Help menu, Back and Next, the close
// question, and the page chain. A later page is a child of the page before it and is shown
// while its creator is hidden; Back shows the creator again and destroys the page.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSettings;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace corvello::ui {

class WizardApp;

// The resource numbers of the pages, by which a page tells who created it.
enum PageId : int {
    kDriveTreePage = 130,
    kVolumeListPage = 134,
    kVolumeInformationPage = 135,
    kRecoveryModePage = 136,
    kScanPage = 139,
    kRawRecoveryPage = 151,
    kPartitionScanModePage = 152,
    kAdvancedInputPage = 153,
};

class WizardPage : public QDialog {
    Q_OBJECT
public:
    // heading: the line at the top of the page; hasBack: every page but the first.
    WizardPage(QWidget* parent, int pageId, const QString& heading, bool hasBack);
    ~WizardPage() override;

    int pageId() const { return pageId_; }
    int parentPageId = 0;  // the creator's page id
    WizardPage* parentPage() const;

    // The page's opening; false when the page cannot be shown.
    virtual bool initPage() { return true; }

    // The size a page opens with when none is remembered.
    static constexpr QSize kDefaultSize{640, 480};

    // Where window sizes and splitter positions are kept between runs.
    static std::unique_ptr<QSettings> windowSettings();
    // Writes the page's size, whether it is maximised, and its splitters' positions.
    void rememberWindow() const;
    // The size the page opens with: the remembered one, else its default; never larger than
    // the screen's free area, the window manager's frame around it included.
    QSize openingSize() const;
    // What the window manager's frame adds to a page's size (as the page before shows it).
    QSize frameAllowance() const;
    // Moves the page to wanted (a frame position), or as near as keeps it whole on the screen.
    void moveWithin(QPoint wanted);

    QPushButton* nextButton() const { return next_; }
    QPushButton* backButton() const { return back_; }
    QToolButton* helpButton() const { return help_; }

    // Shows page (already constructed as a child of this one) after its opening, hides this
    // one. Returns false (and deletes page) when its opening fails.
    bool showNextPage(WizardPage* page, int parentId);
    // Goes on to a later step through its factory (WizardApp); while that step does not exist
    // yet, says so with unavailableText and stays.
    bool openStep(const std::function<WizardPage*(WizardPage*, int)>& factory, const QString& unavailableText);

public slots:
    // Back: shows the parent again and destroys this page.
    virtual void goBack();
    // Close box, Escape and Cancel: asks "Do you want to Close Application ?".
    void reject() override;
    // The OK command: ends the application without asking.
    void accept() override;

protected:
    // Clean-up before the page goes (Back) or the application ends (close, OK).
    virtual void beforeLeaving() {}
    // A page whose worker still runs asks it to stop here and answers true; it calls
    // workerEnded() once the worker has ended, and the Back, close or OK that was asked for
    // goes on then. The page stays responsive meanwhile.
    virtual bool stopWorkerFirst() { return false; }
    void workerEnded();
    // A Back, close or OK waits for the worker.
    bool leavePending() const { return pending_ != Pending::None; }
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    // A page larger than the default opens with this size (the remembered one wins).
    void setDefaultSize(QSize size);
    // The splitter's position is remembered under its object name.
    void rememberSplitter(QSplitter* splitter);
    QVBoxLayout* body() const { return body_; }
    QHBoxLayout* buttonRow() const { return buttons_; }
    WizardApp& app() const;

private:
    bool askToClose();
    void endApplication();
    QString settingsKey(const QString& what) const;
    void restoreWindow();

    enum class Pending { None, Back, End };
    Pending pending_ = Pending::None;

    int pageId_;
    QVBoxLayout* body_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QToolButton* help_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* exit_ = nullptr;
    bool leaving_ = false;
    // The first showing: mnemonics and the Tab order.
    void prepareKeyboard();

    QSize defaultSize_ = kDefaultSize;
    std::vector<QSplitter*> splitters_;
    bool restored_ = false;
    bool keyboardReady_ = false;
    QElapsedTimer shown_;  // since the page was last shown (the window manager places it then)
};

// The maker's pages the Help menu opens.
inline constexpr const char* kHelpUrl = "https://www.quillmark.com/corvello/guide/";
inline constexpr const char* kWebPageUrl = "https://www.quillmark.com/corvello/";
inline constexpr const char* kSupportMail = "support@quillmark.com";

// The About dialog of the Help menu.
class CQuillmarkAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuillmarkAboutDlg(QWidget* parent);
};

}  // namespace corvello::ui
