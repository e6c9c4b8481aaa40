/*
 * Leads the panel to a pseudo-terminal through the QT740_COM environment variables, which have to
 * be set before the window is built. The constructor saves their values and maps COM1,
 * createWindow builds a window with the current timings, and openConnected goes through showWindow
 * before it checks the port and the recorded messages. The destructor puts the environment back.
 */
#include "panelfixture.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace {

QByteArray portVariable(int number)
{
    return "QT740_COM" + QByteArray::number(number);
}

} // namespace

PanelFixture::PanelFixture(ControllerPeer::Responder responder)
    : m_controller(std::move(responder))
    , m_messages(std::make_unique<MessageRecorder>())
{
    // Ports count from 1 and slots from 0, so QT740_COM1 is kept in m_savedMap[0]. An unset
    // variable leaves its slot without a value, which the destructor tells apart from a variable
    // set to empty.
    for (int number = 1; number <= int(m_savedMap.size()); ++number) {
        const QByteArray name = portVariable(number);
        if (qEnvironmentVariableIsSet(name.constData()))
            m_savedMap[size_t(number - 1)] = qgetenv(name.constData());
    }
    if (!peer().isValid())
        qWarning("the controller's pseudo-terminal did not open");
    mapPortToController();
}

PanelFixture::~PanelFixture()
{
    m_window.reset();
    for (int number = 1; number <= int(m_savedMap.size()); ++number) {
        const QByteArray name = portVariable(number);
        const std::optional<QByteArray> &saved = m_savedMap[size_t(number - 1)];
        if (saved)
            qputenv(name.constData(), *saved);
        else
            qunsetenv(name.constData());
    }
}

void PanelFixture::mapPort(int number, const QString &device)
{
    qputenv(portVariable(number).constData(), device.toLocal8Bit());
}

void PanelFixture::mapPortToController(int number)
{
    mapPort(number, peer().devicePath());
}

QT740Control &PanelFixture::createWindow()
{
    // The old window goes before the new one is constructed; the assignment alone would have both
    // alive for a moment.
    m_window.reset();
    m_window = std::make_unique<QT740Control>(m_timings);
    return *m_window;
}

bool PanelFixture::showWindow()
{
    if (!m_window)
        createWindow();
    m_window->show();
    m_window->activateWindow();
    return QTest::qWaitForWindowActive(m_window.get());
}

bool PanelFixture::openConnected()
{
    if (!showWindow()) {
        qWarning("the main window never became active");
        return false;
    }
    if (!m_window->isPortOpen()) {
        qWarning("COM1 did not open");
        return false;
    }
    // m_messages is null once a test has asked for real message boxes.
    if (m_messages && !m_messages->texts.isEmpty()) {
        qWarning("the connection said %s", qPrintable(m_messages->texts.join(u' ')));
        return false;
    }
    peer().clear();
    return true;
}

bool closeFromTitleBar(QWidget *window)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::sendEvent(window->windowHandle(), &event);
    return event.isAccepted();
}

void onPanelThread(std::function<void()> function)
{
    // Queued, so the caller does not wait: the function runs when the event loop of qApp's thread
    // gets to it.
    QMetaObject::invokeMethod(qApp, std::move(function), Qt::QueuedConnection);
}
