#pragma once

#include "accessibilitybus.h"
#include "paneldriver.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

// What every end-to-end test executable shares: one virtual display with its session and
// accessibility buses, started before the first case and ended with the executable.
namespace EndToEnd {

VirtualDisplay &display();
AccessibilityBus &accessibility();

// Starts the display and the buses and checks that the programs under test exist; false with
// the reason otherwise. A missing tool is a failure, never a skipped test.
bool prepare(QString *error);

// Every case's cleanup: ends the panel's run, and fails the case when the panel did not end
// cleanly (unless the case failed already).
void endCase(PanelDriver &panel);

template <typename TestObject> int run(int argc, char *argv[])
{
    // This process only drives and reads the panel: it shows nothing itself.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString error;
    if (!prepare(&error)) {
        std::fprintf(stderr, "FAIL! end-to-end environment: %s\n", qPrintable(error));
        return 1;
    }
    TestObject test;
    const int status = QTest::qExec(&test, argc, argv);
    display().stop();
    return status;
}

} // namespace EndToEnd

#define QT740_E2E_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return EndToEnd::run<TestObject>(argc, argv);                                              \
    }
