#pragma once

#include "messagerecorder.h"
#include "portmap.h"
#include "qt740control.h"
#include "scriptedcontroller.h"

#include <QByteArray>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTest>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// A close from a window's title bar: the window system's close request to the window. Gives
// whether the window took it.
bool closeFromTitleBar(QWidget *window);

// Runs a function on the panel's thread, from another one (the peer's).
void onPanelThread(std::function<void()> function);

// The main window of one test on a pseudo-terminal controller: the controller, the recorder of
// message boxes, the window, and the port map, which is as it was before once the fixture goes.
// COM1 leads to the controller unless mapped elsewhere before the window is built.
class PanelFixture
{
public:
    explicit PanelFixture(ControllerPeer::Responder responder = {});
    ~PanelFixture();
    PanelFixture(const PanelFixture &) = delete;
    PanelFixture &operator=(const PanelFixture &) = delete;

    ScriptedController &controller() { return m_controller; }
    ControllerPeer &peer() { return m_controller.peer; }
    MessageRecorder &messages() { return *m_messages; }
    // Real message boxes from now on, for a test of what the window system does with one.
    void showRealMessageBoxes() { m_messages.reset(); }

    // What COM n opens: a device path or any other value of the port map.
    void mapPort(int number, const QString &device);
    // COM n leads to the controller: the one place that says how the window finds it.
    void mapPortToController(int number = 1);

    // The timings of the windows built from now on (the manual's until then).
    void setTimings(const Timings &timings) { m_timings = timings; }

    // Builds the window, whose Load connects to COM1 before it is shown; a window built before
    // goes first.
    QT740Control &createWindow();
    // Shows the window (built now when there is none) and activates it; false when it never
    // became active.
    [[nodiscard]] bool showWindow();
    // Shows the window, connected with no message, and forgets the lines of the connection;
    // false otherwise.
    [[nodiscard]] bool openConnected();
    void destroyWindow() { m_window.reset(); }
    QT740Control &window() { return *m_window; }

    // The window's control of that object name, with a warning when there is none.
    template <typename T = QWidget> T *control(const QString &name) const
    {
        T *found = m_window->findChild<T *>(name);
        if (!found)
            qWarning("no control %s", qPrintable(name));
        return found;
    }

    QPushButton *moveButton(int index) const
    {
        return control<QPushButton>(QStringLiteral("btnMove_%1").arg(index));
    }
    QTimer *timer() const { return control<QTimer>(QStringLiteral("Timer1")); }
    // Clicks the move style's option button (0 continuous, 1 step, 2 origin return). Inline,
    // and the only mouse event here: a test may have QTest deliver mouse events through the
    // window (QTEST_QPA_MOUSE_HANDLING), and the library must not bring a second way.
    void chooseMoveStyle(int style)
    {
        auto *option = control<QRadioButton>(QStringLiteral("optMoveStyle_%1").arg(style));
        QVERIFY(option);
        QTest::mouseClick(option, Qt::LeftButton);
        QVERIFY(option->isChecked());
    }

    // A close from the window's title bar; gives whether the window took it.
    bool closeFromTitleBar() { return ::closeFromTitleBar(m_window.get()); }

private:
    ScriptedController m_controller;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QT740Control> m_window;
    Timings m_timings;
    std::array<std::optional<QByteArray>, PortMap::kPortCount> m_savedMap;
};
