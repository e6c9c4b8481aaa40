// The panel's modal windows destroyed by another client: the preset dialog is then cancelled and
// a message box answered with its OK, the window beneath takes input again and the handler that
// opened the destroyed window goes on as after that answer.

#include "displaytools.h"
#include "endtoend.h"
#include "paneldriver.h"
#include "ptypeer.h"
#include "texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString kDialog = QStringLiteral("dialog");
// The title of every message box: the application's name.
const QString kBoxTitle = QStringLiteral("QT740Control");

bool hasPresetLine(const QList<QByteArray> &lines)
{
    // "Axis1:Position 25" presets the counter; "Axis1:Position?" only reads it.
    return std::any_of(lines.begin(), lines.end(),
        [](const QByteArray &line) { return line.contains(":Position "); });
}

} // namespace

class TestModalWindows : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void presetDialogDestroyed_data();
    void presetDialogDestroyed();
    void refusalBoxDestroyed_data();
    void refusalBoxDestroyed();
    void presetRefusalBoxDestroyed();
    void presetDialogDestroyedBeneathItsBox();
    void connectionBoxDestroyed_data();
    void connectionBoxDestroyed();

private:
    // Starts the panel on a controller that answers the identity query with this reply (none
    // when it is empty); false when the program did not start.
    bool start(const QByteArray &identity = "KORVEN,QT740,0,1.00\r");
    bool startAndShow();
    // Destroys the shown window of this title as another client of the display does; false when
    // no such window was shown.
    bool destroyWindow(const QString &title);
    // A click of 停止 reaches the main window: "Stop 0" is the first line after it.
    void stopAnswers();
    // Whether the panel program has the controller's line open.
    bool panelHoldsLine();

    std::unique_ptr<ControllerPeer> m_controller;
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestModalWindows::cleanup()
{
    if (QTest::currentTestFailed() && m_controller)
        qInfo("lines: %s", m_controller->lines().join(" | ").constData());
    // The close button must end the program: nothing is left modal.
    EndToEnd::endCase(m_panel);
    m_controller.reset();
}

bool TestModalWindows::start(const QByteArray &identity)
{
    m_controller = std::make_unique<ControllerPeer>([identity](const QByteArray &line) {
        if (line == "*IDN?")
            return PeerReply(identity);
        return ControllerPeer::standardReply(line);
    });
    return m_panel.startWithPort(m_controller->devicePath());
}

bool TestModalWindows::startAndShow()
{
    return start() && m_panel.waitForWindow();
}

bool TestModalWindows::destroyWindow(const QString &title)
{
    const DisplayTools tools(EndToEnd::display());
    const QString pattern = QLatin1Char('^') + title + QLatin1Char('$');
    const QDeadlineTimer deadline(10000);
    QString window;
    while ((window = tools.windowsNamed(pattern, true).value(0)).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    tools.destroyWindow(window);
    return true;
}

void TestModalWindows::stopAnswers()
{
    const qsizetype mark = m_controller->lines().size();
    m_panel.click(QStringLiteral("btnStop"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_controller->lines().mid(mark).value(0), QByteArray("Stop 0"), 10000);
}

bool TestModalWindows::panelHoldsLine()
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(m_panel.processId());
    const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
    const QString line = m_controller->slavePath();
    return std::any_of(entries.begin(), entries.end(), [&](const QString &entry) {
        return QFile::symLinkTarget(fds + QLatin1Char('/') + entry) == line;
    });
}

void TestModalWindows::presetDialogDestroyed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("entry as opened") << QString();
    QTest::newRow("new position typed") << QStringLiteral("-2500");
}

// A cancel: no preset goes out.
void TestModalWindows::presetDialogDestroyed()
{
    QFETCH(QString, typed);
    QVERIFY(startAndShow());
    QVERIFY(m_panel.openPresetDialog());
    if (!typed.isEmpty())
        QVERIFY(m_panel.typeNewPosition(typed));

    QVERIFY(destroyWindow(Texts::presetTitle));
    QTRY_VERIFY(!m_panel.shownWindow(kDialog));
    stopAnswers();
    QVERIFY(!hasPresetLine(m_controller->lines()));
}

void TestModalWindows::refusalBoxDestroyed_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("step amount") << QStringLiteral("txtStep") << QStringLiteral("1.5")
                                 << Texts::badStep;
    QTest::newRow("drive speed") << QStringLiteral("txtSpeed") << QStringLiteral("0")
                                 << Texts::badDriveSpeed;
}

// A step refused for its entry: as after OK, nothing goes out and the entry holds its text
// selected for typing over.
void TestModalWindows::refusalBoxDestroyed()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QVERIFY(startAndShow());
    m_panel.click(QStringLiteral("optMoveStyle_1"));
    m_panel.typeInto(entry, text);
    QTRY_COMPARE(m_panel.text(entry), text);
    const qsizetype mark = m_controller->lines().size();
    m_panel.click(QStringLiteral("btnMove_0"));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel.messageBoxText(), std::optional<QString>(message), 10000);

    QVERIFY(destroyWindow(kBoxTitle));
    QTRY_VERIFY(!m_panel.messageBoxText());
    QCOMPARE(m_panel.selection(entry), std::make_pair(0, int(text.size())));
    stopAnswers();
    QCOMPARE(m_controller->lines().mid(mark).value(0), QByteArray("Stop 0"));
}

// The box of a refused new position, over the dialog: as after OK, the dialog stays open with
// its entry selected and answers its buttons.
void TestModalWindows::presetRefusalBoxDestroyed()
{
    QVERIFY(startAndShow());
    QVERIFY(m_panel.openPresetDialog());
    QVERIFY(m_panel.typeNewPosition(QStringLiteral("100000000")));
    QVERIFY(m_panel.clickDialogButton(Texts::ok));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_panel.messageBoxText(), std::optional<QString>(Texts::badNewPosition), 10000);

    QVERIFY(destroyWindow(kBoxTitle));
    QTRY_VERIFY(!m_panel.messageBoxText());
    QVERIFY(m_panel.shownWindow(kDialog));
    const auto entry = m_panel.elementOf(kDialog, QStringLiteral("text"));
    QVERIFY(entry);
    QCOMPARE(EndToEnd::accessibility().selection(m_panel.applicationName(), entry->path),
        std::make_pair(0, 9));
    QVERIFY(m_panel.clickDialogButton(Texts::cancel));
    QTRY_VERIFY(!m_panel.shownWindow(kDialog));
    stopAnswers();
    QVERIFY(!hasPresetLine(m_controller->lines()));
}

// The dialog destroyed while its refusal box is shown: a cancel once the box is answered.
void TestModalWindows::presetDialogDestroyedBeneathItsBox()
{
    QVERIFY(startAndShow());
    QVERIFY(m_panel.openPresetDialog());
    QVERIFY(m_panel.typeNewPosition(QStringLiteral("100000000")));
    QVERIFY(m_panel.clickDialogButton(Texts::ok));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_panel.messageBoxText(), std::optional<QString>(Texts::badNewPosition), 10000);

    QVERIFY(destroyWindow(Texts::presetTitle));
    QTRY_VERIFY(!m_panel.shownWindow(kDialog));
    QVERIFY(m_panel.messageBoxText());
    QVERIFY(m_panel.answerMessageBox());
    QTRY_VERIFY(!m_panel.messageBoxText());
    stopAnswers();
    QVERIFY(!hasPresetLine(m_controller->lines()));
}

void TestModalWindows::connectionBoxDestroyed_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("message");
    QTest::newRow("no controller") << QByteArray() << Texts::noController(1);
    QTest::newRow("another device") << QByteArray("ACME,DMM,0,2.0\r") << Texts::wrongDevice(1);
}

// The connection message of the start, shown before the window is: as after OK, the port is
// closed and the window comes up.
void TestModalWindows::connectionBoxDestroyed()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, message);
    QVERIFY(start(identity));
    QTRY_COMPARE_WITH_TIMEOUT(m_panel.messageBoxText(), std::optional<QString>(message), 10000);
    QVERIFY(panelHoldsLine());
    QVERIFY(!m_panel.isWindowMapped());

    QVERIFY(destroyWindow(kBoxTitle));
    QVERIFY(m_panel.waitForWindow());
    QVERIFY(!m_panel.messageBoxText());
    QVERIFY(!panelHoldsLine());
    QCOMPARE(m_controller->lines(), QList<QByteArray> { "*IDN?" });
}

QT740_E2E_MAIN(TestModalWindows)

#include "tst_e2e_modal.moc"
