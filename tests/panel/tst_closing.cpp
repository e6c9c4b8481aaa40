// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block, popups take the mouse.
#define QTEST_QPA_MOUSE_HANDLING

#include "motionlines.h"
#include "movebutton.h"
#include "panelfixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace MotionLines;

Q_DECLARE_METATYPE(PeerReply)

namespace {

// Records how many lines had come when the window was hidden.
class HideWatch : public QObject
{
public:
    HideWatch(QWidget *window, const ControllerPeer &peer)
        : m_peer(peer)
    {
        window->installEventFilter(this);
    }
    int linesAtHide = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && linesAtHide < 0)
            linesAtHide = int(m_peer.lines().size());
        return false;
    }

private:
    const ControllerPeer &m_peer;
};

} // namespace

// Closing the real window: the close button's stop, and a close from the title bar while
// handlers still run beneath the event processing of a wait.
class TestClosing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closeButton_data();
    void closeButton();
    void closeDuringAStopsOwnWait();
    void closeAfterAStopNestedInAStepWait();
    void closeGivenUpWhenAStepWaitBeginsMeanwhile();
    void closeRefusedDuringAStepWait();
    void closeButtonStaysDisabledInNestedWaits();
    void closeFromTitleBarDuringAHeldJog();

private:
    // Asks for a close from the title bar, noting the answer and whether the window stayed.
    void requestClose();
    // Runs action under the application's own event loop, which ends when the window closes,
    // and checks that the window never closed, nor the program ended, while a handler still ran
    // beneath the event processing: the handler of handlerButton (the stop button's click or a
    // move button's release) has returned before the window goes, if it goes at all.
    void closeBeneathHandlers(const std::function<void()> &action, QPushButton *handlerButton,
        const Lines &expected, bool closes);

    template <typename T = QWidget> T *control(const QString &name)
    {
        return m_panel->control<T>(name);
    }
    QPushButton *move(int index) { return m_panel->moveButton(index); }
    void chooseStepStyle() { m_panel->chooseMoveStyle(int(Style::Step)); }
    void stepByClick()
    {
        QTest::mousePress(move(0), Qt::LeftButton);
        QTest::mouseRelease(move(0), Qt::LeftButton);
    }
    ControllerPeer &peer() { return m_panel->peer(); }
    ScriptedController &controller() { return m_panel->controller(); }
    QT740Control &window() { return m_panel->window(); }

    std::unique_ptr<PanelFixture> m_panel;
    bool m_closeAccepted = true;
    bool m_visibleAfterRequest = false;
};

void TestClosing::init()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->openConnected());
    m_closeAccepted = true;
    m_visibleAfterRequest = false;
}

void TestClosing::cleanup()
{
    m_panel.reset();
}

void TestClosing::requestClose()
{
    m_closeAccepted = m_panel->closeFromTitleBar();
    m_visibleAfterRequest = window().isVisible();
}

void TestClosing::closeButton_data()
{
    QTest::addColumn<QList<PeerReply>>("replies");
    QTest::addColumn<int>("polls");
    QTest::newRow("nothing moving") << QList<PeerReply> {} << 1;
    QTest::newRow("moving") << QList<PeerReply> { { "1\r" }, { "0.5\r" }, { "0\r" } } << 3;
}

// The close button stops and waits for rest, then closes the window and the port.
void TestClosing::closeButton()
{
    QFETCH(QList<PeerReply>, replies);
    QFETCH(int, polls);
    controller().script(replies);
    HideWatch watch(&window(), peer());
    QTest::mouseClick(control(QStringLiteral("btnClose")), Qt::LeftButton);
    const Lines expected = Lines { "Stop 0" } + motionQueries(polls) + refresh(1);
    QCOMPARE(peer().lines(), expected);
    QCOMPARE(watch.linesAtHide, int(expected.size()));
    QVERIFY(!window().isVisible());
    QVERIFY(!window().isPortOpen());
}

void TestClosing::closeBeneathHandlers(const std::function<void()> &action,
    QPushButton *handlerButton, const Lines &expected, bool closes)
{
    HideWatch watch(&window(), peer());
    bool actionReturned = false;
    // Connected after the panel's own handlers, so run once they have returned.
    bool handlerReturned = false;
    bool returnedBeforeLastWindow = false;
    QObject context;
    const auto markReturn = [&] { handlerReturned = true; };
    if (auto *moveButton = qobject_cast<MoveButton *>(handlerButton))
        connect(moveButton, &MoveButton::mouseUp, &context, markReturn);
    else
        connect(handlerButton, &QPushButton::clicked, &context, markReturn);
    int linesAtLastWindow = -1;
    connect(qApp, &QGuiApplication::lastWindowClosed, &context, [&] {
        returnedBeforeLastWindow = handlerReturned;
        linesAtLastWindow = int(peer().lines().size());
    });
    QTimer::singleShot(0, &context, [&] {
        action();
        actionReturned = true;
        // Time for a close put off until now to come through.
        QTimer::singleShot(300, &context, [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(20000, &context, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    controller().setHook({});

    QVERIFY(actionReturned);
    QVERIFY(!m_closeAccepted);
    QVERIFY(m_visibleAfterRequest);
    QCOMPARE(peer().lines(), expected);
    QCOMPARE(window().isVisible(), !closes);
    QCOMPARE(window().isPortOpen(), !closes);
    if (closes) {
        QVERIFY(returnedBeforeLastWindow);
        QCOMPARE(linesAtLastWindow, int(expected.size()));
        QCOMPARE(watch.linesAtHide, int(expected.size()));
    } else {
        QCOMPARE(watch.linesAtHide, -1);
        QVERIFY(m_panel->closeFromTitleBar()); // nothing left running: it closes
    }
}

// A close from the title bar during a stop's own wait is put off until the stop has returned.
void TestClosing::closeDuringAStopsOwnWait()
{
    auto *stop = control<QPushButton>(QStringLiteral("btnStop"));
    controller().script({ { "1\r" }, { "1\r" }, { "0\r" } });
    controller().setHook([this](const QByteArray &line, int polls) {
        if (line == "MotionAll?" && polls == 1)
            onPanelThread([this] { requestClose(); });
    });
    closeBeneathHandlers([stop] { QTest::mouseClick(stop, Qt::LeftButton); }, stop,
        Lines { "Stop 0" } + motionQueries(3) + refresh(1), true);
}

// A stop nested in a step wait clears bBusy; a close asked for after it has returned into the
// step wait waits for the step wait to finish.
void TestClosing::closeAfterAStopNestedInAStepWait()
{
    chooseStepStyle();
    auto *stop = control<QPushButton>(QStringLiteral("btnStop"));
    controller().script({ { "1\r" }, { "0\r" } });
    controller().setHook([this, stop](const QByteArray &line, int polls) {
        if (line == "MotionAll?" && polls == 1) {
            onPanelThread([this, stop] {
                QTest::mouseClick(stop, Qt::LeftButton);
                // The stop has returned into the step wait; bBusy is false.
                requestClose();
            });
        }
    });
    const QByteArray step = "Axis1" + kProfile + ":Pulse 100:Go CW";
    closeBeneathHandlers([this] { stepByClick(); }, move(0),
        Lines { step } + refresh(1) + Lines { "MotionAll?", "Stop 0", "MotionAll?" } + refresh(1)
            + refresh(1),
        true);
}

// A close put off during a stop's wait is given up when a step wait has begun meanwhile.
void TestClosing::closeGivenUpWhenAStepWaitBeginsMeanwhile()
{
    chooseStepStyle();
    auto *stop = control<QPushButton>(QStringLiteral("btnStop"));
    controller().script({ { "1\r" }, { "0\r" }, { "0\r" } });
    controller().setHook([this](const QByteArray &line, int polls) {
        if (line == "MotionAll?" && polls == 1) {
            onPanelThread([this] {
                requestClose();
                stepByClick();
            });
        }
    });
    const QByteArray step = "Axis1" + kProfile + ":Pulse 100:Go CW";
    closeBeneathHandlers([stop] { QTest::mouseClick(stop, Qt::LeftButton); }, stop,
        Lines { "Stop 0", "MotionAll?", step } + refresh(1) + Lines { "MotionAll?" } + refresh(1)
            + Lines { "MotionAll?" } + refresh(1),
        false);
}

// During a step wait a close is refused, not put off.
void TestClosing::closeRefusedDuringAStepWait()
{
    chooseStepStyle();
    controller().script({ { "1\r" }, { "0\r" } });
    controller().setHook([this](const QByteArray &line, int polls) {
        if (line == "MotionAll?" && polls == 1)
            onPanelThread([this] { requestClose(); });
    });
    const QByteArray step = "Axis1" + kProfile + ":Pulse 100:Go CW";
    closeBeneathHandlers([this] { stepByClick(); }, move(0),
        Lines { step } + refresh(1) + motionQueries(2) + refresh(1), false);
}

// A wait nested in another leaves the close button disabled until the outer wait has ended.
void TestClosing::closeButtonStaysDisabledInNestedWaits()
{
    chooseStepStyle();
    QWidget *close = control(QStringLiteral("btnClose"));
    // The stop wait polls once, the step wait inside it once, then the stop wait twice more.
    controller().script({ { "1\r" }, { "0\r" }, { "1\r" }, { "0\r" } });
    controller().setHook([&](const QByteArray &line, int polls) {
        if (line == "MotionAll?" && polls == 1) {
            onPanelThread([&] {
                QTest::mousePress(move(0), Qt::LeftButton);
                QTest::mouseRelease(move(0), Qt::LeftButton);
            });
        }
    });
    // Every change of the close button's state, and the number of lines sent when it came back.
    QList<bool> changes;
    int linesAtEnable = -1;
    class Watch : public QObject
    {
    public:
        std::function<void()> changed;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::EnabledChange)
                changed();
            return false;
        }
    } watch;
    watch.changed = [&] {
        changes.append(close->isEnabled());
        if (close->isEnabled())
            linesAtEnable = int(peer().lines().size());
    };
    close->installEventFilter(&watch);

    QTest::mouseClick(control(QStringLiteral("btnStop")), Qt::LeftButton);
    close->removeEventFilter(&watch);

    const QByteArray step = "Axis1" + kProfile + ":Pulse 100:Go CW";
    const Lines expected = Lines { "Stop 0", "MotionAll?", step } + refresh(1)
        + Lines { "MotionAll?" } + refresh(1) + motionQueries(2) + refresh(1);
    QCOMPARE(peer().lines(), expected);
    // Disabled once, enabled once after the last poll of the outer wait.
    QCOMPARE(changes, (QList<bool> { false, true }));
    QCOMPARE(linesAtEnable, int(expected.size()) - 3);
}

// Nothing but the close button is locked during a stop's own wait: a jog can start and stop
// inside it, and the stop that ends the jog ends the outer wait too.

// A close from the title bar while a jog is held ends the hold, as a lost release: the stop
// action runs once, then the window closes.
void TestClosing::closeFromTitleBarDuringAHeldJog()
{
    QPushButton *plus = move(0);
    QTest::mousePress(plus, Qt::LeftButton);
    QVERIFY(plus->isDown());
    const Lines jog = Lines { "Axis1" + kProfile + ":GO CWJ" };
    QCOMPARE(linesAfter(peer(), 1), jog);

    QVERIFY(!m_panel->closeFromTitleBar()); // put off until the stop is done
    const Lines expected = jog + Lines { "Stop 0", "MotionAll?" } + refresh(1);
    QTRY_COMPARE(peer().lines(), expected);
    QVERIFY(!plus->isDown());
    QVERIFY(window().isStopSet());
    QVERIFY(!m_panel->timer()->isActive());
    QTRY_VERIFY(!window().isVisible());
    QVERIFY(!window().isPortOpen());
}

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"
