#pragma once
// What the wizard's tests share: a registry of test classes, a prepared machine (block-device
// folder, device nodes and mount table around the fixture disks), a record of the message
// boxes, and rendering a page to PNG.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "device/DriveEnumeration.h"
#include "ui/MessageBoxes.h"

class QWidget;

namespace corvello::uitest {

std::vector<std::function<QObject*()>>& registry();

#define CORVELLO_UI_TEST(Class)                                      \
    static const bool Class##Registered = [] {                       \
        ::corvello::uitest::registry().push_back([] { return static_cast<QObject*>(new Class); }); \
        return true;                                                 \
    }()

QString fixture(const QString& name);

// A machine with one disk ("ACME Corvello Test Disk", the mbr-disk fixture) and one mounted
// volume (a FAT32 volume mounted at <root>/media/STICK).
struct FakeMachine {
    FakeMachine();
    QTemporaryDir dir;
    SystemRoots roots;
    QString mountPoint;
};

// Records the message boxes and answers questions with `answer`. A report (a notice with an
// account below it and a button of its own) is recorded as a notice of its text, and whole in
// reports; its button is pressed when pressReportAction is set.
struct MessageLog {
    MessageLog();
    ~MessageLog();
    QStringList notices;
    QStringList questions;
    QList<ui::Report> reports;
    bool answer = true;
    bool pressReportAction = false;
};

// Whether the window's smallest size fits a 1400x900 screen at scale factor 2 (700x450 logical
// pixels); why not, in why.
bool fitsSmallScreen(const QWidget* window, QString* why);

// Renders widget to <screenshot dir>/<name>.png; returns the path.
QString renderToPng(QWidget* widget, const QString& name);

}  // namespace corvello::uitest
