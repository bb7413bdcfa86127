#include "ui/WizardPage.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QSplitter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ProgramPath.h"
#include "ui/WizardApp.h"
#include "ui/MessageBoxes.h"
#include "ui/PageParts.h"

namespace corvello::ui {

namespace {

QPushButton* imageButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setToolTip(text);
    b->setAutoDefault(false);
    b->setMinimumWidth(90);
    return b;
}

}  // namespace

WizardPage::WizardPage(QWidget* parent, int pageId, const QString& heading, bool hasBack)
    : QDialog(parent), pageId_(pageId) {
    setWindowTitle(QString::fromLatin1(kApplicationTitle));
    setModal(false);
    // The page grows with its window (maximise included): its lists take the room.
    setSizeGripEnabled(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* banner = new QLabel(heading, this);
    banner->setObjectName(QStringLiteral("pageHeading"));
    QFont f = banner->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    banner->setFont(f);
    banner->setContentsMargins(16, 12, 16, 12);
    banner->setAutoFillBackground(true);
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x79));
    pal.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(pal);
    outer->addWidget(banner);

    body_ = new QVBoxLayout;
    body_->setContentsMargins(16, 12, 16, 8);
    body_->setSpacing(6);
    outer->addLayout(body_, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(16, 8, 16, 12);
    buttons_->setSpacing(8);
    outer->addLayout(buttons_);

    help_ = new QToolButton(this);
    help_->setText(QStringLiteral("Help"));
    help_->setToolTip(QStringLiteral("Help"));
    help_->setPopupMode(QToolButton::InstantPopup);
    help_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    help_->setMinimumWidth(90);
    auto* menu = new QMenu(help_);
    menu->addAction(QStringLiteral("Help"), this, [this] { WizardApp::showHelp(this); });
    menu->addAction(QStringLiteral("Software Webpage"), this,
                    [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebPageUrl))); });
    menu->addAction(QStringLiteral("About"), this, [this] {
        CQuillmarkAboutDlg about(this);
        about.exec();
    });
    help_->setMenu(menu);
    buttons_->addWidget(help_);
    buttons_->addStretch(1);

    // The hidden "EXIT" button carries the OK command.
    exit_ = new QPushButton(QStringLiteral("EXIT"), this);
    exit_->setAutoDefault(false);
    exit_->setProperty("noMnemonic", true);
    exit_->hide();
    connect(exit_, &QPushButton::clicked, this, &WizardPage::accept);

    if (hasBack) {
        back_ = imageButton(QStringLiteral("Back"), this);
        buttons_->addWidget(back_);
        connect(back_, &QPushButton::clicked, this, &WizardPage::goBack);
    }
    next_ = imageButton(QStringLiteral("Next"), this);
    buttons_->addWidget(next_);
    // Enter goes on to the next page.
    next_->setDefault(true);
    resize(openingSize());
}

WizardPage::~WizardPage() = default;

WizardApp& WizardPage::app() const { return *WizardApp::instance(); }

WizardPage* WizardPage::parentPage() const { return qobject_cast<WizardPage*>(parentWidget()); }

bool WizardPage::showNextPage(WizardPage* page, int parentId) {
    page->parentPageId = parentId;
    if (!page->initPage()) {
        delete page;
        return false;
    }
    page->moveWithin(pos());
    // A maximised wizard stays maximised from page to page.
    if (isMaximized()) page->setWindowState(page->windowState() | Qt::WindowMaximized);
    page->show();
    hide();
    return true;
}

bool WizardPage::openStep(const std::function<WizardPage*(WizardPage*, int)>& factory,
                          const QString& unavailableText) {
    if (!factory) {
        showNotice(this, unavailableText);
        return false;
    }
    WizardPage* page = factory(this, pageId_);
    return page != nullptr && showNextPage(page, pageId_);
}

void WizardPage::goBack() {
    if (leaving_) return;
    if (stopWorkerFirst()) {
        if (pending_ == Pending::None) pending_ = Pending::Back;
        return;
    }
    pending_ = Pending::None;
    leaving_ = true;
    beforeLeaving();
    if (WizardPage* parent = parentPage()) {
        parent->moveWithin(pos());
        if (isMaximized()) parent->setWindowState(parent->windowState() | Qt::WindowMaximized);
        parent->show();
    }
    hide();
    deleteLater();
}

bool WizardPage::askToClose() {
    if (pending_ == Pending::End) return true;  // already ending once the worker has stopped
    if (!askQuestion(this, QStringLiteral("Do you want to Close Application ?"))) return false;
    endApplication();
    return true;
}

void WizardPage::endApplication() {
    if (stopWorkerFirst()) {
        pending_ = Pending::End;
        return;
    }
    pending_ = Pending::None;
    beforeLeaving();
    rememberWindow();
    app().endProcess(0);
}

void WizardPage::workerEnded() {
    const Pending pending = pending_;
    if (pending == Pending::Back)
        goBack();
    else if (pending == Pending::End)
        endApplication();
}

void WizardPage::reject() { askToClose(); }

void WizardPage::accept() {
    if (pending_ == Pending::End) return;
    endApplication();
}

void WizardPage::closeEvent(QCloseEvent* event) {
    // The application ends through endProcess; the page itself stays until then.
    event->ignore();
    askToClose();
}

void WizardPage::showEvent(QShowEvent* event) {
    shown_.start();
    if (!restored_) restoreWindow();
    if (!keyboardReady_) prepareKeyboard();
    QDialog::showEvent(event);
    if (WizardApp* a = WizardApp::instance()) a->setVisiblePage(this);
}

void WizardPage::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // A window manager may place a new window where its foot, with the page's buttons, lies
    // below the screen's edge; in the moments after it is shown, the page moves back in.
    if (!isVisible() || !shown_.isValid() || shown_.elapsed() > 2000 || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* s = screen();
    const QRect frame = frameGeometry();
    if (s == nullptr || frame.size() == size()) return;  // the frame is not known yet
    const QRect room = s->availableGeometry();
    if (room.contains(frame) || frame.width() > room.width() || frame.height() > room.height()) return;
    moveWithin(frame.topLeft());
}

void WizardPage::hideEvent(QHideEvent* event) {
    // A page is hidden when the next one opens and when Back leaves it.
    if (!event->spontaneous()) rememberWindow();
    QDialog::hideEvent(event);
}

void WizardPage::prepareKeyboard() {
    keyboardReady_ = true;
    QList<QWidget*> body, foot;
    for (int i = 0; i < buttons_->count(); ++i)
        if (QWidget* w = buttons_->itemAt(i)->widget()) foot << w;
    // The buttons at the foot choose their letters first: Back, Next, Save keep their initials.
    assignMnemonics(this, foot);
    // Tab goes through the page as it reads, top to bottom, and ends in the buttons at its foot,
    // left to right (they were made first, with the page's frame).
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if (!isAncestorOf(w) || foot.contains(w) || (w->focusPolicy() & Qt::TabFocus) == 0) continue;
        if (!body.contains(w)) body << w;
    }
    QWidget* previous = nullptr;
    for (QWidget* w : body + foot) {
        if (previous != nullptr) setTabOrder(previous, w);
        previous = w;
    }
}

// ---- Window size and splitter positions between runs ----

std::unique_ptr<QSettings> WizardPage::windowSettings() {
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    return std::make_unique<QSettings>(organisation.isEmpty() ? QStringLiteral("Corvello") : organisation,
                                       application.isEmpty() ? QStringLiteral("Corvello") : application);
}

QString WizardPage::settingsKey(const QString& what) const {
    return QStringLiteral("pages/%1/%2").arg(pageId_).arg(what);
}

QSize WizardPage::openingSize() const {
    QSize size = windowSettings()->value(settingsKey(QStringLiteral("size"))).toSize();
    if (!size.isValid() || size.isEmpty()) size = defaultSize_;
    // Never larger than the screen's free area (a high scale factor makes the screen small),
    // with the window manager's frame around it: else the foot of the page, with its buttons,
    // would lie below the screen's edge.
    if (const QScreen* s = screen()) {
        const QSize room = s->availableGeometry().size() - frameAllowance();
        if (room.isValid() && !room.isEmpty()) size = size.boundedTo(room);
    }
    return size.expandedTo(minimumSizeHint());
}

void WizardPage::moveWithin(QPoint wanted) {
    // Where the page before stood, but so that the whole window, frame included, stays on the
    // screen: a taller page would otherwise reach below its edge.
    if (const QScreen* s = screen()) {
        const QRect room = s->availableGeometry();
        const QSize outer = size() + frameAllowance();
        if (room.isValid() && !room.isEmpty()) {
            wanted.setX(std::max(room.left(), std::min(wanted.x(), room.right() + 1 - outer.width())));
            wanted.setY(std::max(room.top(), std::min(wanted.y(), room.bottom() + 1 - outer.height())));
        }
    }
    move(wanted);
}

QSize WizardPage::frameAllowance() const {
    // The page before this one shows the frame the window manager draws; the first page
    // allows for a title bar and borders.
    if (const QWidget* before = parentWidget(); before != nullptr && before->isVisible()) {
        const QSize frame = before->frameGeometry().size() - before->geometry().size();
        if (frame.width() >= 0 && frame.height() > 0) return frame;
    }
    const int border = 4;
    return {2 * border, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 2 * border + 4};
}

void WizardPage::setDefaultSize(QSize size) {
    defaultSize_ = size;
    resize(openingSize());
}

void WizardPage::rememberSplitter(QSplitter* splitter) {
    if (splitter != nullptr && std::find(splitters_.begin(), splitters_.end(), splitter) == splitters_.end())
        splitters_.push_back(splitter);
}

void WizardPage::restoreWindow() {
    restored_ = true;
    const auto settings = windowSettings();
    for (QSplitter* s : splitters_) {
        const QByteArray state = settings->value(settingsKey(QStringLiteral("splitter-") + s->objectName())).toByteArray();
        if (!state.isEmpty()) s->restoreState(state);
    }
    if (settings->value(settingsKey(QStringLiteral("maximized")), false).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void WizardPage::rememberWindow() const {
    const auto settings = windowSettings();
    const bool maximised = isMaximized() || isFullScreen();
    // A maximised window keeps the size it returns to.
    const QSize size = maximised && normalGeometry().isValid() ? normalGeometry().size() : this->size();
    if (size.isValid() && !size.isEmpty()) settings->setValue(settingsKey(QStringLiteral("size")), size);
    settings->setValue(settingsKey(QStringLiteral("maximized")), maximised);
    for (const QSplitter* s : splitters_)
        settings->setValue(settingsKey(QStringLiteral("splitter-") + s->objectName()), s->saveState());
}

CQuillmarkAboutDlg::CQuillmarkAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Corvello"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<b>Corvello</b> %1").arg(QString::fromLatin1(platform::programVersion())), this);
    auto* text = new QLabel(QStringLiteral("Recovers files from disks, memory cards, USB sticks and disk images.\n"
                                           "The medium is only ever read, never written."),
                            this);
    auto* web = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kWebPageUrl)), this);
    auto* mail =
        new QLabel(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(QString::fromLatin1(kSupportMail)), this);
    web->setOpenExternalLinks(true);
    mail->setOpenExternalLinks(true);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(web);
    layout->addWidget(mail);
    layout->addWidget(ok);
}

}  // namespace corvello::ui
