// Runs every registered test class of the wizard's tests.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "UiTestSupport.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The pages remember their sizes: here in a folder of the run's own, never the user's.
    QTemporaryDir settings;
    for (QSettings::Format f : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(f, QSettings::UserScope, settings.path());
    // CORVELLO_UI_TEST_CLASS=ListsTest runs that class only (its functions then name themselves).
    const QByteArray only = qgetenv("CORVELLO_UI_TEST_CLASS");
    int failures = 0;
    for (const auto& make : corvello::uitest::registry()) {
        std::unique_ptr<QObject> test(make());
        if (!only.isEmpty() && only != test->metaObject()->className()) continue;
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
