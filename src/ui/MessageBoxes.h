#pragma once
// The wizard's message boxes: notices (caption "Corvello", information icon) and Yes/No
// questions (question icon). Tests install a handler that records them and answers.

#include <QString>
#include <functional>

class QMessageBox;
class QPushButton;
class QWidget;

namespace corvello::ui {

enum class MessageKind { Notice, Question };

// Returns the answer to a question (true for Yes); ignored for notices.
using MessageHandler = std::function<bool(MessageKind kind, const QString& text)>;

// Replaces the message boxes by handler (an empty handler restores them).
void setMessageHandler(MessageHandler handler);

void showNotice(QWidget* parent, const QString& text);
bool askQuestion(QWidget* parent, const QString& text);

// A notice with an account below its text and a button of its own beside OK (such as "Open
// folder"), which runs action when pressed. The handler above records the text as a notice;
// a report handler, where one is installed, sees the whole report and answers whether the
// action's button was pressed.
struct Report {
    QString text;
    QString details;
    QString actionText;  // empty: no button besides OK
};
using ReportHandler = std::function<bool(const Report& report)>;
// The box a report is shown in (caption "Corvello", information icon, OK the default button);
// action, if asked for, receives its own button. The caller owns the box.
QMessageBox* makeReportBox(QWidget* parent, const Report& report, QPushButton** action);
void setReportHandler(ReportHandler handler);
void showReport(QWidget* parent, const Report& report, const std::function<void()>& action);
inline void showReport(QWidget* parent, const QString& text, const QString& details, const QString& actionText,
                       const std::function<void()>& action) {
    showReport(parent, Report{text, details, actionText}, action);
}

}  // namespace corvello::ui
