/*
 * Holds the display and the accessibility connection that all cases of one executable share, and
 * sets them up and checks them once before the first case.
 */
#include "endtoend.h"

#include "paneldriver.h"

#include <QFile>
#include <QStandardPaths>

namespace EndToEnd {

// Built on first use and kept until the process ends.
VirtualDisplay &display()
{
    static VirtualDisplay instance;
    return instance;
}

AccessibilityBus &accessibility()
{
    static AccessibilityBus instance;
    return instance;
}

void endCase(PanelDriver &panel)
{
    // Runs even after a failure, because it also ends the panel and logs the evidence.
    const bool ended = panel.finish();
    if (!QTest::currentTestFailed())
        QVERIFY2(ended, "the panel did not end with status 0 through its close button");
}

bool prepare(QString *error)
{
    for (const char *tool : { "xdotool", "import" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            *error = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return false;
        }
    }
    if (!QFile::exists(QStringLiteral(QT740_PANEL_BINARY))) {
        *error = QStringLiteral("the panel program %1 is not built")
                     .arg(QStringLiteral(QT740_PANEL_BINARY));
        return false;
    }
    // The display must be up first: it supplies the session bus address used next.
    if (!display().start(error))
        return false;
    if (!accessibility().connectTo(display().sessionBusAddress(), error))
        return false;
    PanelDriver::setArtifactDir(QStringLiteral(QT740_E2E_ARTIFACT_DIR));
    return !PanelDriver::controlPlaces().isEmpty();
}

} // namespace EndToEnd
