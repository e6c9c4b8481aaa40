// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block, popups take the mouse.
#define QTEST_QPA_MOUSE_HANDLING

#include "motionlines.h"
#include "panelfixture.h"
#include "panelinput.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

using namespace MotionLines;

namespace {

// Runs a function at the first processing of events once the button has been disabled: a wait
// disables the close button before its first processing of events (a refresh's pause, which
// processes events too, comes before the wait).
void whenDisabled(QWidget *button, std::function<void()> function)
{
    class Watch : public QObject
    {
    public:
        explicit Watch(std::function<void()> run)
            : m_run(std::move(run))
        { }

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::EnabledChange
                && !static_cast<QWidget *>(watched)->isEnabled()) {
                watched->removeEventFilter(this);
                QTimer::singleShot(0, watched, std::move(m_run));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> m_run;
    };
    auto *watch = new Watch(std::move(function));
    watch->setParent(button);
    button->installEventFilter(watch);
}

// A modal dialog over the window, which blocks it and so takes the mouse from a held button.
bool showModalDialog(std::unique_ptr<QDialog> &dialog, QWidget *window)
{
    dialog = std::make_unique<QDialog>(window);
    dialog->setModal(true);
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog.get());
}

} // namespace

Q_DECLARE_METATYPE(Style)
Q_DECLARE_METATYPE(PeerReply)

// The motion operations on the real window, driven by mouse events, against a pty controller:
// the move commands, the entries they read, the waits for rest and what a lost release leaves.
class TestMotion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void moveStyle_data();
    void moveStyle();
    void jog_data();
    void jog();
    void pressInStepOrOriginStyle_data();
    void pressInStepOrOriginStyle();
    void moveLines_data();
    void moveLines();
    void refusedEntries_data();
    void refusedEntries();
    void stepWait_data();
    void stepWait();
    void lockedDuringWait_data();
    void lockedDuringWait();
    void stopDuringStepWait();
    void secondStop();
    void closedPort_data();
    void closedPort();
    void jogInsideStopWait();
    void releaseLostToAPortSelection();
    void releaseLostToAnotherWindow();
    void releaseLostToAModalWindow();
    void releaseLostToHiding();
    void releaseLostToAPopup();
    void releaseLostInStepStyle();
    void releaseLostInOriginReturnStyle();
    void messageBoxDuringPress();

private:
    // Holds the plus button in style and loses the hold through loss, which may change the lines
    // expected from then on; undo gives the window back. See releaseLost*.
    void loseRelease(Style style, const std::function<void(Lines &expected)> &loss,
        const std::function<void()> &undo = {});

    template <typename T = QWidget> T *control(const QString &name)
    {
        return m_panel->control<T>(name);
    }
    QPushButton *move(int index) { return m_panel->moveButton(index); }
    QTimer *timer() { return m_panel->timer(); }
    void chooseStyle(Style style) { m_panel->chooseMoveStyle(int(style)); }
    ControllerPeer &peer() { return m_panel->peer(); }
    ScriptedController &controller() { return m_panel->controller(); }
    MessageRecorder &messages() { return m_panel->messages(); }
    QT740Control &window() { return m_panel->window(); }

    std::unique_ptr<PanelFixture> m_panel;
};

void TestMotion::init()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->openConnected());
}

void TestMotion::cleanup()
{
    m_panel.reset();
}

// ---------------------------------------------------------------------------------------------

enum class Face { ButtonFace, Entry };
Q_DECLARE_METATYPE(Face)

void TestMotion::moveStyle_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::addColumn<QString>("plus");
    QTest::addColumn<QString>("minus");
    QTest::addColumn<bool>("stepEnabled");
    QTest::addColumn<Face>("stepFace");
    QTest::addColumn<bool>("orgEnabled");
    QTest::addColumn<Face>("orgFace");

    const QString plus = QStringLiteral("移動（＋）＞");
    const QString minus = QStringLiteral("＜（－）移動");
    const QString origin = QStringLiteral("原点復帰開始");
    // At start-up both boxes are coloured as a style click colours a usable box.
    QTest::newRow("before any choice") << QList<int> {} << ">>>"
                                       << "<<<" << true << Face::Entry << true << Face::Entry;
    QTest::newRow("continuous") << QList<int> { 0 } << plus << minus << false << Face::ButtonFace
                                << false << Face::ButtonFace;
    QTest::newRow("step") << QList<int> { 1 } << plus << minus << true << Face::Entry << false
                          << Face::ButtonFace;
    QTest::newRow("origin return")
        << QList<int> { 2 } << origin << origin << false << Face::ButtonFace << true << Face::Entry;
    QTest::newRow("origin return, then continuous")
        << QList<int> { 2, 0 } << plus << minus << false << Face::ButtonFace << false
        << Face::ButtonFace;
    QTest::newRow("step, then origin return") << QList<int> { 1, 2 } << origin << origin << false
                                              << Face::ButtonFace << true << Face::Entry;
}

// The style table, and what the lock and unlock of a port selection leave of it: the step entry
// is enabled in every style and keeps its background, the origin list is touched only in
// origin-return style.
void TestMotion::moveStyle()
{
    QFETCH(QList<int>, choices);
    QFETCH(QString, plus);
    QFETCH(QString, minus);
    QFETCH(bool, stepEnabled);
    QFETCH(Face, stepFace);
    QFETCH(bool, orgEnabled);
    QFETCH(Face, orgFace);

    for (const int choice : choices)
        chooseStyle(Style(choice));
    auto *step = control<QLineEdit>(QStringLiteral("txtStep"));
    auto *org = control<QComboBox>(QStringLiteral("cmbOrg"));

    const auto checkFace = [](QWidget *box, Face face, bool list) {
        const QPalette system = QApplication::palette(box);
        const QPalette palette = box->palette();
        const QColor expected = face == Face::ButtonFace
            ? system.color(QPalette::Active, QPalette::Button)
            : system.color(QPalette::Active, QPalette::Base);
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            QCOMPARE(palette.color(group, QPalette::Base), expected);
            if (list)
                QCOMPARE(palette.color(group, QPalette::Button), expected);
        }
    };

    const auto checkStyle = [&](bool afterUnlock) {
        QCOMPARE(move(0)->text(), plus);
        QCOMPARE(move(1)->text(), minus);
        QCOMPARE(step->isEnabled(), afterUnlock || stepEnabled);
        checkFace(step, stepFace, false);
        QCOMPARE(org->isEnabled(), orgEnabled);
        checkFace(org, orgFace, true);
    };
    checkStyle(false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(peer().lines().isEmpty()); // a style choice sends nothing

    // Choosing the port again locks and unlocks the panel.
    choosePort(window(), 0);
    QTRY_COMPARE(peer().lines(), (Lines { "*IDN?", "CONTA?" }));
    checkStyle(true);
}

// ---------------------------------------------------------------------------------------------

void TestMotion::jog_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("releaseOver");
    QTest::addColumn<QByteArray>("jogLine");

    const QByteArray cw = "Axis1" + kProfile + ":GO CWJ";
    const QByteArray ccw = "Axis1" + kProfile + ":GO CCWJ";
    QTest::newRow("plus, left button") << 0 << Qt::LeftButton << QString() << cw;
    QTest::newRow("minus, left button") << 1 << Qt::LeftButton << QString() << ccw;
    QTest::newRow("plus, right button") << 0 << Qt::RightButton << QString() << cw;
    QTest::newRow("minus, middle button") << 1 << Qt::MiddleButton << QString() << ccw;
    QTest::newRow("plus, let go over the stop button")
        << 0 << Qt::LeftButton << QStringLiteral("btnStop") << cw;
    QTest::newRow("minus, let go over the plus button")
        << 1 << Qt::RightButton << QStringLiteral("btnMove_0") << ccw;
    QTest::newRow("plus, let go outside the window")
        << 0 << Qt::LeftButton << QStringLiteral("outside") << cw;
}

void TestMotion::jog()
{
    QFETCH(int, index);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, releaseOver);
    QFETCH(QByteArray, jogLine);

    QPushButton *pressed = move(index);
    QTest::mousePress(pressed, button);
    QCOMPARE(linesAfter(peer(), 1), Lines { jogLine });
    QVERIFY(pressed->isDown());
    QVERIFY(timer()->isActive());
    QCOMPARE(timer()->interval(), 50);
    QVERIFY(!window().isStopSet());

    QPoint at = pressed->rect().center();
    if (releaseOver == QLatin1String("outside")) {
        at = pressed->mapFrom(&window(), QPoint(window().width() + 40, 10));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("outside target window"));
    } else if (!releaseOver.isEmpty()) {
        QWidget *over = control(releaseOver);
        at = pressed->mapFrom(&window(), over->geometry().center());
    }
    QTest::mouseRelease(pressed, button, {}, at);

    QCOMPARE(peer().lines(), (Lines { jogLine, "Stop 0", "MotionAll?" } + refresh(1)));
    QVERIFY(!pressed->isDown());
    QVERIFY(!timer()->isActive());
    QVERIFY(window().isStopSet());
    QVERIFY(messages().texts.isEmpty());
}

// A second mouse button pressed during a hold belongs to it: the hold ends with the last button.
// ---------------------------------------------------------------------------------------------

void TestMotion::pressInStepOrOriginStyle_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<Lines>("command");
    QTest::newRow("step") << Style::Step << Lines { "Axis1" + kProfile + ":Pulse 100:Go CW" };
    QTest::newRow("origin return")
        << Style::Origin << Lines { "Axis1:Memsw0 1", "Axis1" + kProfile + ":GO ORG" };
}

// The press clears the stop flag and does nothing more; the move starts at the release.
void TestMotion::pressInStepOrOriginStyle()
{
    QFETCH(Style, style);
    QFETCH(Lines, command);
    chooseStyle(style);
    QTest::mouseClick(control(QStringLiteral("btnStop")), Qt::LeftButton);
    QVERIFY(window().isStopSet());
    peer().clear();

    QTest::mousePress(move(0), Qt::LeftButton);
    QVERIFY(!window().isStopSet());
    QVERIFY(!timer()->isActive());
    QVERIFY(peer().lines().isEmpty());
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QCOMPARE(peer().lines(), command + refresh(1) + motionQueries(1) + refresh(1));
    QVERIFY(messages().texts.isEmpty());
}

void TestMotion::moveLines_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<int>("axis");
    QTest::addColumn<int>("index");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("startSpeed");
    QTest::addColumn<QString>("stepAmount");
    QTest::addColumn<int>("originEntry");
    QTest::addColumn<Lines>("command");

    QTest::newRow("step, plus, the entries as they start")
        << Style::Step << 1 << 0 << Qt::LeftButton << "100"
        << "100" << 0
        << Lines { "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 100:Go CW" };
    QTest::newRow("step, minus, axis 3, 2500")
        << Style::Step << 3 << 1 << Qt::LeftButton << "100"
        << "2500" << 0
        << Lines { "Axis3:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 2500:Go CCW" };
    QTest::newRow("step of 0, right button")
        << Style::Step << 1 << 0 << Qt::RightButton << "100"
        << "0" << 0
        << Lines { "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 0:Go CW" };
    QTest::newRow("blanks around the start speed are sent")
        << Style::Step << 1 << 1 << Qt::MiddleButton << " 100 "
        << "100" << 0
        << Lines { "Axis1:Unit 0:Selsp 0:LSpeed0  100 :Rate0 100:FSpeed0 1000:Pulse 100:Go CCW" };
    QTest::newRow("leading zeros are sent")
        << Style::Step << 1 << 0 << Qt::LeftButton << "100"
        << "007" << 0
        << Lines { "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:Pulse 007:Go CW" };
    QTest::newRow("origin return ORG 12, plus")
        << Style::Origin << 1 << 0 << Qt::LeftButton << "100"
        << "100" << 11
        << Lines { "Axis1:Memsw0 12",
               "Axis1:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO ORG" };
    QTest::newRow("origin return ORG 4, minus, axis 2")
        << Style::Origin << 2 << 1 << Qt::RightButton << "100"
        << "100" << 3
        << Lines { "Axis2:Memsw0 4",
               "Axis2:Unit 0:Selsp 0:LSpeed0 100:Rate0 100:FSpeed0 1000:GO ORG" };
}

// The lines of a step or origin return and its wait: the command, a refresh, the polls until
// rest, a last refresh.
void TestMotion::moveLines()
{
    QFETCH(Style, style);
    QFETCH(int, axis);
    QFETCH(int, index);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, startSpeed);
    QFETCH(QString, stepAmount);
    QFETCH(int, originEntry);
    QFETCH(Lines, command);

    if (axis != 1) {
        QTest::mouseClick(control(QStringLiteral("optAxis_%1").arg(axis - 1)), Qt::LeftButton);
        QCOMPARE(window().currentAxis(), qint16(axis));
    }
    chooseStyle(style);
    control<QLineEdit>(QStringLiteral("txtLSpeed"))->setText(startSpeed);
    control<QLineEdit>(QStringLiteral("txtStep"))->setText(stepAmount);
    control<QComboBox>(QStringLiteral("cmbOrg"))->setCurrentIndex(originEntry);
    peer().clear();

    QTest::mousePress(move(index), button);
    QTest::mouseRelease(move(index), button);

    QCOMPARE(peer().lines(), command + refresh(axis) + motionQueries(1) + refresh(axis));
    QVERIFY(messages().texts.isEmpty());
    QVERIFY(!window().isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(control(QStringLiteral("btnClose"))->isEnabled());
    QVERIFY(move(0)->isEnabled() && move(1)->isEnabled());
}

// ---------------------------------------------------------------------------------------------

void TestMotion::refusedEntries_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<QStringList>("entries"); // start speed, rate, drive speed, step amount
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("marked");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("jog, start speed 0")
        << Style::Continuous << QStringList { "0", "100", "1000", "100" }
        << QStringLiteral("初速度が不正です") << "txtLSpeed" << QByteArray();
    QTest::newRow("jog, start speed 10000")
        << Style::Continuous << QStringList { "10000", "100", "1000", "100" }
        << QStringLiteral("初速度が不正です") << "txtLSpeed" << QByteArray();
    QTest::newRow("jog, empty rate")
        << Style::Continuous << QStringList { "100", "", "1000", "100" }
        << QStringLiteral("加減速レートが不正です") << "txtRate" << QByteArray();
    QTest::newRow("jog, drive speed 1000000")
        << Style::Continuous << QStringList { "100", "100", "1000000", "100" }
        << QStringLiteral("駆動速度が不正です") << "txtSpeed" << QByteArray();
    QTest::newRow("jog, rate and drive speed both wrong: only the first")
        << Style::Continuous << QStringList { "100", "1.5", "abc", "100" }
        << QStringLiteral("加減速レートが不正です") << "txtRate" << QByteArray();
    QTest::newRow("jog does not look at the step amount")
        << Style::Continuous << QStringList { "100", "100", "1000", "abc" } << QString()
        << QString() << "Axis1" + kProfile + ":GO CWJ";
    QTest::newRow("step, amount 100000000")
        << Style::Step << QStringList { "100", "100", "1000", "100000000" }
        << QStringLiteral("移動量が不正です") << "txtStep" << QByteArray();
    QTest::newRow("step, start speed and amount both wrong: only the first")
        << Style::Step << QStringList { "0", "100", "1000", "-1" }
        << QStringLiteral("初速度が不正です") << "txtLSpeed" << QByteArray();
    QTest::newRow("step, the highest values pass")
        << Style::Step << QStringList { "9999", "9999", "999999", "99999999" } << QString()
        << QString()
        << QByteArray("Axis1:Unit 0:Selsp 0:LSpeed0 9999:Rate0 9999:FSpeed0 999999:Pulse "
                      "99999999:Go CW");
    QTest::newRow("origin return, wrong step amount in its disabled entry")
        << Style::Origin << QStringList { "100", "100", "1000", "12abc" }
        << QStringLiteral("移動量が不正です") << QString() << QByteArray();
    QTest::newRow("origin return, drive speed 0")
        << Style::Origin << QStringList { "100", "100", "0", "100" }
        << QStringLiteral("駆動速度が不正です") << "txtSpeed" << QByteArray();
}

// Continuous style checks at the press, the other styles at the release; the first refused entry
// is marked and reported, and nothing is sent. A refused jog press still leaves its release the
// stop action.
void TestMotion::refusedEntries()
{
    QFETCH(Style, style);
    QFETCH(QStringList, entries);
    QFETCH(QString, message);
    QFETCH(QString, marked);
    QFETCH(QByteArray, command);

    chooseStyle(style);
    const char *names[] = { "txtLSpeed", "txtRate", "txtSpeed", "txtStep" };
    for (int i = 0; i < 4; ++i)
        control<QLineEdit>(QLatin1String(names[i]))->setText(entries[i]);
    peer().clear();

    QTest::mousePress(move(0), Qt::LeftButton);
    if (style == Style::Continuous) {
        QCOMPARE(messages().texts, message.isEmpty() ? QStringList() : QStringList { message });
        QCOMPARE(linesAfter(peer(), command.isEmpty() ? 0 : 1),
            command.isEmpty() ? Lines() : Lines { command });
        QCOMPARE(timer()->isActive(), !command.isEmpty());
    } else {
        QVERIFY(messages().texts.isEmpty());
    }
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QCOMPARE(messages().texts, message.isEmpty() ? QStringList() : QStringList { message });
    if (!marked.isEmpty()) {
        auto *entry = control<QLineEdit>(marked);
        QCOMPARE(QApplication::focusWidget(), entry);
        QCOMPARE(entry->selectedText(), entry->text());
    }
    const Lines sent = peer().lines();
    if (style == Style::Continuous) {
        const Lines stop = Lines { "Stop 0", "MotionAll?" } + refresh(1);
        QCOMPARE(sent, command.isEmpty() ? stop : Lines { command } + stop);
    } else if (command.isEmpty()) {
        QVERIFY(sent.isEmpty());
        QVERIFY(!window().isBusy());
    } else {
        QCOMPARE(sent, Lines { command } + refresh(1) + motionQueries(1) + refresh(1));
    }
}

// ---------------------------------------------------------------------------------------------

void TestMotion::stepWait_data()
{
    QTest::addColumn<QList<PeerReply>>("replies");
    QTest::addColumn<int>("polls");
    QTest::newRow("0.4 keeps the wait going")
        << QList<PeerReply> { { "0.4\r" }, { "0.4\r" }, { "0\r" } } << 3;
    QTest::newRow("a tiny value keeps it going")
        << QList<PeerReply> { { "1E-300\r" }, { "0\r" } } << 2;
    QTest::newRow("-0 ends it") << QList<PeerReply> { { "3\r" }, { "-0\r" } } << 2;
    QTest::newRow("a reply without a number ends it")
        << QList<PeerReply> { { "0.4\r" }, { "busy\r" } } << 2;
    QTest::newRow("a missing reply ends it") << QList<PeerReply> { {} } << 1;
}

void TestMotion::stepWait()
{
    QFETCH(QList<PeerReply>, replies);
    QFETCH(int, polls);
    chooseStyle(Style::Step);
    controller().script(replies);
    QTest::mousePress(move(0), Qt::LeftButton);
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QCOMPARE(peer().lines(),
        Lines { "Axis1" + kProfile + ":Pulse 100:Go CW" } + refresh(1) + motionQueries(polls)
            + refresh(1));
    QVERIFY(messages().texts.isEmpty());
    QVERIFY(!window().isBusy());
}

void TestMotion::lockedDuringWait_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<Lines>("command");
    QTest::newRow("step") << Style::Step << Lines { "Axis1" + kProfile + ":Pulse 100:Go CW" };
    QTest::newRow("origin return")
        << Style::Origin << Lines { "Axis1:Memsw0 1", "Axis1" + kProfile + ":GO ORG" };
}

// During the wait the panel is locked but for the stop button, the axis buttons and the speed
// entries; the window refuses to close; another axis can be chosen without ending the wait.
void TestMotion::lockedDuringWait()
{
    QFETCH(Style, style);
    QFETCH(Lines, command);
    chooseStyle(style);
    controller().script({ { "1\r" }, { "1\r" }, { "0\r" } });
    QTest::mousePress(move(0), Qt::LeftButton);

    QMap<QString, bool> enabled;
    bool busy = false;
    bool closeAccepted = true;
    bool visible = false;
    bool timerRunning = false;
    int interval = 0;
    bool probed = false;
    whenDisabled(control(QStringLiteral("btnClose")), [&] {
        const QStringList names = { "cmbPort", "optMoveStyle_0", "optMoveStyle_1", "optMoveStyle_2",
            "txtStep", "btnMove_0", "btnMove_1", "btnSetPosition", "cmbOrg", "btnStop", "btnClose",
            "optAxis_0", "optAxis_3", "txtLSpeed", "txtRate", "txtSpeed" };
        for (const QString &name : names)
            enabled[name] = control(name)->isEnabled();
        busy = window().isBusy();
        timerRunning = timer()->isActive();
        interval = timer()->interval();
        closeAccepted = m_panel->closeFromTitleBar();
        visible = window().isVisible();
        QTest::mouseClick(control(QStringLiteral("optAxis_1")), Qt::LeftButton);
        probed = true;
    });
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QVERIFY(probed);

    for (const char *name : { "cmbPort", "optMoveStyle_0", "optMoveStyle_1", "optMoveStyle_2",
             "txtStep", "btnMove_0", "btnMove_1", "btnSetPosition", "cmbOrg", "btnClose" })
        QVERIFY2(!enabled.value(QLatin1String(name)), name);
    for (const char *name :
        { "btnStop", "optAxis_0", "optAxis_3", "txtLSpeed", "txtRate", "txtSpeed" })
        QVERIFY2(enabled.value(QLatin1String(name)), name);
    QVERIFY(busy);
    QVERIFY(timerRunning);
    QCOMPARE(interval, 100);
    QVERIFY(!closeAccepted);
    QVERIFY(visible);

    // The axis button's refresh fell between two complete exchanges of the wait, which went on
    // polling, with the monitor's ticks refreshing the new axis between the polls.
    const Lines sent = peer().lines();
    const Lines start = command + refresh(1) + refresh(2);
    QCOMPARE(sent.mid(0, start.size()), start);
    QCOMPARE(sent.mid(sent.size() - 3), refresh(2));
    Lines between = sent.mid(start.size(), sent.size() - start.size() - 3);
    QCOMPARE(between.count("MotionAll?"), 3);
    between.removeAll("MotionAll?");
    QCOMPARE(between.size() % 3, 0);
    for (qsizetype i = 0; i < between.size(); i += 3)
        QCOMPARE(between.mid(i, 3), refresh(2));
    QCOMPARE(window().currentAxis(), qint16(2));
    QVERIFY(window().isVisible());
    QVERIFY(!window().isBusy());
    for (const char *name : { "cmbPort", "optMoveStyle_1", "btnMove_0", "btnMove_1",
             "btnSetPosition", "btnClose", "txtStep" })
        QVERIFY2(control(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(control(QStringLiteral("cmbOrg"))->isEnabled(), style == Style::Origin);
    QVERIFY(!timer()->isActive());

    // After the move the same close goes through, and closes the port.
    QVERIFY(m_panel->closeFromTitleBar());
    QVERIFY(!window().isVisible());
    QVERIFY(!window().isPortOpen());
}

// A stop during a step wait goes out between two polls, waits for rest, and the step wait then
// ends without another poll; the display is refreshed twice.
void TestMotion::stopDuringStepWait()
{
    chooseStyle(Style::Step);
    // Moving until the Stop command has come.
    std::atomic<bool> stopped { false };
    controller().script({ { "1\r" } });
    controller().setHook([this, &stopped](const QByteArray &line, int polls) {
        if (line == "Stop 0")
            stopped = true;
        if (line == "MotionAll?" && polls == 1)
            onPanelThread(
                [this] { QTest::mouseClick(control(QStringLiteral("btnStop")), Qt::LeftButton); });
    });
    QTest::mousePress(move(0), Qt::LeftButton);
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QVERIFY(stopped);
    QCOMPARE(peer().lines(),
        (Lines { "Axis1" + kProfile + ":Pulse 100:Go CW" } + refresh(1)
            + Lines { "MotionAll?", "Stop 0", "MotionAll?" } + refresh(1) + refresh(1)));
    QVERIFY(window().isStopSet());
    QVERIFY(!window().isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(move(0)->isEnabled());
    QVERIFY(control(QStringLiteral("btnClose"))->isEnabled());
}

// A second stop with no press between sends the Stop command but polls no more.
void TestMotion::secondStop()
{
    QWidget *stop = control(QStringLiteral("btnStop"));
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(peer().lines(), (Lines { "Stop 0", "MotionAll?" } + refresh(1)));
    peer().clear();
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(peer().lines(), Lines { "Stop 0" } + refresh(1));
    QVERIFY(window().isStopSet());
}

// ---------------------------------------------------------------------------------------------

void TestMotion::closedPort_data()
{
    QTest::addColumn<Style>("style");
    QTest::addColumn<QString>("control"); // what is pressed and let go
    QTest::newRow("step release") << Style::Step << "btnMove_0";
    QTest::newRow("origin-return release") << Style::Origin << "btnMove_1";
    QTest::newRow("jog release") << Style::Continuous << "btnMove_0";
    QTest::newRow("stop button") << Style::Step << "btnStop";
}

// With the port closed nothing is reported; every wait ends after one processing of events.
void TestMotion::closedPort()
{
    QFETCH(Style, style);
    QFETCH(QString, control);
    m_panel->destroyWindow();
    m_panel->mapPort(1, QStringLiteral("/nonexistent/qt740-com1"));
    QVERIFY(m_panel->showWindow());
    QVERIFY(!window().isPortOpen());
    QCOMPARE(messages().texts,
        QStringList { QStringLiteral(
            "COM1がありません\n/nonexistent/qt740-com1 というデバイスはありません") });
    messages().clear();
    chooseStyle(style);

    QWidget *target = this->control(control);
    QWidget *close = this->control(QStringLiteral("btnClose"));
    QTest::mousePress(target, Qt::LeftButton);
    if (style == Style::Continuous) {
        QVERIFY(timer()->isActive()); // the jog was not written, the timer runs all the same
        QCOMPARE(timer()->interval(), 50);
    }
    int passes = 0; // processings of events that found a wait running
    bool busy = false;
    std::function<void()> probe = [&] {
        if (!close->isEnabled()) {
            ++passes;
            busy = busy || window().isBusy();
            QTimer::singleShot(0, &window(), probe);
        }
    };
    whenDisabled(close, probe);
    QTest::mouseRelease(target, Qt::LeftButton);

    QCOMPARE(passes, 1);
    QCOMPARE(busy, target->objectName() != QLatin1String("btnStop") && style != Style::Continuous);
    QVERIFY(close->isEnabled());
    QVERIFY(!window().isBusy());
    QVERIFY(!timer()->isActive());
    QVERIFY(messages().texts.isEmpty());
    QCOMPARE(this->control<QLineEdit>(QStringLiteral("txtStatus"))->text(),
        QStringLiteral("送信エラー発生"));
}

void TestMotion::jogInsideStopWait()
{
    controller().script({ { "1\r" }, { "1\r" }, { "0\r" } });
    controller().setHook([&](const QByteArray &line, int polls) {
        if (line != "MotionAll?")
            return;
        if (polls == 1)
            onPanelThread([&] { QTest::mousePress(move(1), Qt::LeftButton); });
        if (polls == 2)
            onPanelThread([&] { QTest::mouseRelease(move(1), Qt::LeftButton); });
    });
    QTest::mouseClick(control(QStringLiteral("btnStop")), Qt::LeftButton);
    QCOMPARE(peer().lines(),
        (Lines { "Stop 0", "MotionAll?", "Axis1" + kProfile + ":GO CCWJ", "MotionAll?", "Stop 0",
             "MotionAll?" }
            + refresh(1) + refresh(1)));
    QVERIFY(window().isStopSet());
    QVERIFY(!timer()->isActive());
    QVERIFY(!move(1)->isDown());
    QVERIFY(control(QStringLiteral("btnClose"))->isEnabled());
}

// ---------------------------------------------------------------------------------------------

// A hold that ends without its release is taken as the release, once: in continuous style the
// stop action runs; in the other styles nothing starts. The real release, should it still come,
// does nothing more.
void TestMotion::loseRelease(Style style, const std::function<void(Lines &expected)> &loss,
    const std::function<void()> &undo)
{
    chooseStyle(style);
    peer().clear();
    const bool stops = style == Style::Continuous;
    const QByteArray jog = "Axis1" + kProfile + ":GO CWJ";
    QPushButton *plus = move(0);
    QTest::mousePress(plus, Qt::LeftButton);
    QVERIFY(plus->isDown());
    Lines expected = stops ? Lines { jog } : Lines {};
    QCOMPARE(linesAfter(peer(), int(expected.size())), expected);
    if (stops)
        expected += Lines { "Stop 0", "MotionAll?" } + refresh(1);

    loss(expected);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(peer().lines(), expected);
    QVERIFY(!plus->isDown());
    QCOMPARE(window().isStopSet(), stops);
    QVERIFY(!timer()->isActive());

    if (undo)
        undo();
    if (!window().isVisible()) {
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
    }
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QTest::mouseRelease(plus, Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(peer().lines(), expected);
    QVERIFY(messages().texts.isEmpty());
}

// Chosen from the keyboard while the mouse holds the button; COM2 has a controller of its own.
// The jogging axis is stopped on its own line before that line is closed; the stop action of
// the lost release follows on the new line, as a release would have.
void TestMotion::releaseLostToAPortSelection()
{
    ControllerPeer second;
    m_panel->mapPort(2, second.devicePath());
    loseRelease(Style::Continuous, [&](Lines &expected) {
        auto *port = control<QComboBox>(QStringLiteral("cmbPort"));
        port->setFocus();
        QTest::keyClick(port, Qt::Key_Down);
        QCOMPARE(window().currentPort(), qint16(2));
        expected = Lines { expected.first(), "Stop 0" };
        QTRY_COMPARE(
            second.lines(), Lines({ "*IDN?", "CONTA?", "Stop 0", "MotionAll?" }) + refresh(1));
    });
}

void TestMotion::releaseLostToAnotherWindow()
{
    auto other = std::make_unique<QWidget>();
    loseRelease(
        Style::Continuous,
        [&](Lines &) {
            other->show();
            other->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(other.get()));
        },
        [&] { other.reset(); });
}

void TestMotion::releaseLostToAModalWindow()
{
    std::unique_ptr<QDialog> dialog;
    loseRelease(
        Style::Continuous, [&](Lines &) { QVERIFY(showModalDialog(dialog, &window())); },
        [&] { dialog.reset(); });
}

void TestMotion::releaseLostToHiding()
{
    loseRelease(Style::Continuous, [&](Lines &) { window().hide(); });
}

// The popup is opened from the keyboard while the mouse holds the button, and takes the
// release.
void TestMotion::releaseLostToAPopup()
{
    loseRelease(Style::Continuous, [&](Lines &) {
        auto *port = control<QComboBox>(QStringLiteral("cmbPort"));
        port->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::mouseRelease(move(0), Qt::LeftButton);
        if (QApplication::activePopupWidget())
            port->hidePopup();
    });
}

void TestMotion::releaseLostInStepStyle()
{
    std::unique_ptr<QDialog> dialog;
    loseRelease(
        Style::Step, [&](Lines &) { QVERIFY(showModalDialog(dialog, &window())); },
        [&] { dialog.reset(); });
}

void TestMotion::releaseLostInOriginReturnStyle()
{
    auto other = std::make_unique<QWidget>();
    loseRelease(
        Style::Origin,
        [&](Lines &) {
            other->show();
            other->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(other.get()));
        },
        [&] { other.reset(); });
}

// A real message box over a refused jog press takes the mouse, so the release never reaches the
// button: the box's blocking of the window ends the hold, whose stop runs once.
void TestMotion::messageBoxDuringPress()
{
    m_panel->showRealMessageBoxes();
    control<QLineEdit>(QStringLiteral("txtLSpeed"))->setText(QStringLiteral("0"));
    QString shown;
    QObject context;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &context, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && peer().lines().size() >= 5) {
            shown = box->text();
            box->accept();
        }
    });
    poll.start(10);
    QTest::mousePress(move(0), Qt::LeftButton);
    poll.stop();

    QCOMPARE(shown, QStringLiteral("初速度が不正です"));
    const Lines expected = Lines { "Stop 0", "MotionAll?" } + refresh(1);
    QCOMPARE(peer().lines(), expected);
    QVERIFY(!move(0)->isDown());
    QVERIFY(window().isStopSet());
    QTest::mouseRelease(move(0), Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(peer().lines(), expected);
    QVERIFY(!timer()->isActive());
}

QTEST_MAIN(TestMotion)
#include "tst_motion.moc"
