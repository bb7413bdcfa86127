/*
 * Routes the wizard's notices, questions and reports either to installed handlers, kept in
 * function-local statics, or to modal QMessageBoxes.
 */
#include "ui/MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace corvello::ui {

namespace {
MessageHandler& handler() {
    static MessageHandler h;
    return h;
}
ReportHandler& reportHandler() {
    static ReportHandler h;
    return h;
}
}  // namespace

void setMessageHandler(MessageHandler h) { handler() = std::move(h); }
void setReportHandler(ReportHandler h) { reportHandler() = std::move(h); }

void showNotice(QWidget* parent, const QString& text) {
    if (handler()) {
        handler()(MessageKind::Notice, text);
        return;
    }
    QMessageBox::information(parent, QStringLiteral("Corvello"), text);
}

bool askQuestion(QWidget* parent, const QString& text) {
    // With a handler set, no box is shown and the handler's answer is returned.
    if (handler()) return handler()(MessageKind::Question, text);
    return QMessageBox::question(parent, QStringLiteral("Corvello"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}


void showReport(QWidget* parent, const Report& report, const std::function<void()>& action) {
    // Either handler suppresses the box. The message handler gets the text as a notice, and the
    // action runs only when the report handler answers true.
    if (handler() || reportHandler()) {
        if (handler()) handler()(MessageKind::Notice, report.text);
        if (reportHandler() && reportHandler()(report) && action) action();
        return;
    }
    QPushButton* extra = nullptr;
    // The extra button is asked for only when there is an action. The box is deleted when this
    // returns, and the action runs only if that button closed it.
    const std::unique_ptr<QMessageBox> box(makeReportBox(parent, report, action ? &extra : nullptr));
    box->exec();
    if (extra != nullptr && box->clickedButton() == extra) action();
}

QMessageBox* makeReportBox(QWidget* parent, const Report& report, QPushButton** action) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvello"), report.text, QMessageBox::Ok, parent);
    box->setInformativeText(report.details);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Cleared first, so the caller sees null when the report has no action text.
    if (action != nullptr) *action = nullptr;
    if (!report.actionText.isEmpty() && action != nullptr)
        *action = box->addButton(report.actionText, QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

}  // namespace corvello::ui
