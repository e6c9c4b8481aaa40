// The status and position monitor of the main window.

#include "qt740control.h"

#include "commands.h"
#include "handlerqueue.h"
#include "statusbits.h"
#include "texts.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

// Every refresh starts with this pause; it also keeps refreshes below five a second.
constexpr std::chrono::milliseconds kRefreshPause { 200 };

} // namespace

void QT740Control::optAxisClick(int index)
{
    if (m_waitingHandlers->defer(false, [this, index] { optAxisClick(index); }))
        return;
    iAxis = qint16(index + 1);
    RefreshDisplay();
}

// No line is written between a query of the refresh and its reply, and no other refresh or
// handler runs while it still has lines to send. A stop asked for in its pause or between two
// of its exchanges is the one exception: it goes out at once and the refresh is given up, its
// remaining queries unsent (the stop's own refresh and the last one show the state).
void QT740Control::RefreshDisplay()
{
    const quint32 outerMark = std::exchange(m_refreshMark, m_stopActionsBegun);
    if (refreshPause()) {
        ShowStatus();
        if (refreshGoesOn())
            txtPosition->setText(QString::number(GetPosition()));
    }
    m_refreshMark = outerMark;
    takeDueTick();
    if (m_closePending && m_runningHandlers == 0 && !m_waitingHandlers->isHolding())
        QMetaObject::invokeMethod(this, &QT740Control::closeDeferred, Qt::QueuedConnection);
}

// The timer's tick. A stop still pending goes first. A tick that falls due while a refresh holds
// the line is taken once that refresh has ended, as a timer that was kept waiting would tick at
// once; the timer's own next tick, should it come first, takes its place: one tick at most.
void QT740Control::monitorTick()
{
    if (runPendingStops())
        return;
    if (m_waitingHandlers->isHolding()) {
        m_tickDue = true;
        return;
    }
    m_tickQueued = false;
    RefreshDisplay();
}

void QT740Control::takeDueTick()
{
    if (!m_tickDue || m_waitingHandlers->isHolding())
        return;
    m_tickDue = false;
    m_tickQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_tickQueued && Timer1->isActive())
                monitorTick();
            m_tickQueued = false;
        },
        Qt::QueuedConnection);
}

// The 200 ms pause before the first query. It waits on the event loop, every handler but a stop
// waiting for the refresh, so that a stop need not wait for the pause; false when a stop began
// meanwhile and the refresh is given up.
bool QT740Control::refreshPause()
{
    if (runPendingStops())
        return false;
    QEventLoop pause;
    QEventLoop *outerPause = std::exchange(m_pauseLoop, &pause);
    const bool wasHolding = m_waitingHandlers->isHolding();
    m_waitingHandlers->setHolding(true);
    QTimer::singleShot(kRefreshPause, Qt::PreciseTimer, &pause, &QEventLoop::quit);
    pause.exec();
    m_pauseLoop = outerPause;
    m_waitingHandlers->setHolding(wasHolding);
    // A hold lost at the last moment of the pause.
    runPendingStops();
    return !stopBegunSinceRefresh();
}

// Between two exchanges of a refresh: a stop asked for during the exchange before goes out now
// (other handlers wait). False when the refresh is given up.
bool QT740Control::refreshGoesOn()
{
    if (stopBegunSinceRefresh() || runPendingStops())
        return false;
    const bool wasHolding = m_waitingHandlers->isHolding();
    m_waitingHandlers->setHolding(true);
    QCoreApplication::processEvents();
    m_waitingHandlers->setHolding(wasHolding);
    // A hold lost meanwhile has its stop queued: it goes now, not after the refresh.
    runPendingStops();
    return !stopBegunSinceRefresh();
}

void QT740Control::ShowStatus()
{
    QByteArray reply;
    // Sends one status query and collects its reply; shows the error text when either fails.
    const auto query = [&](int registerNumber) {
        // The first query follows the pause; before the others a stop may give the refresh up.
        if (registerNumber != 3 && !refreshGoesOn())
            return false;
        if (!SendCommand(Commands::statusQuery(iAxis, registerNumber))) {
            txtStatus->setText(Texts::sendError);
            return false;
        }
        if (!ReceiveReply(&reply)) {
            txtStatus->setText(Texts::receiveError);
            return false;
        }
        return true;
    };

    if (!query(3))
        return;
    if ((Replies::sb3(reply) & StatusBits::kSb3Selectable) == 0) {
        txtStatus->setText(Texts::axisNotSelectable);
        return;
    }
    if (!query(1))
        return;
    const qint16 sb1 = Replies::sb1(reply);
    if (sb1 & StatusBits::kSb1Moving) {
        txtStatus->setText(Texts::moving);
        return;
    }
    if (sb1 & StatusBits::kSb1OriginDetected) {
        txtStatus->setText(Texts::originDetected);
        return;
    }
    if ((sb1 & StatusBits::kSb1AnyLimit) == 0) {
        txtStatus->setText(Texts::stopped);
        return;
    }
    if (!query(2))
        return;
    const qint16 sb2 = Replies::sb2(reply);
    if ((sb2 & StatusBits::kSb2NoStage) == StatusBits::kSb2NoStage)
        txtStatus->setText(Texts::stageNotConnected);
    else if (sb2 & StatusBits::kSb2CwLimit)
        txtStatus->setText(Texts::cwLimit);
    else if (sb2 & StatusBits::kSb2CcwLimit)
        txtStatus->setText(Texts::ccwLimit);
    else if (sb2 & StatusBits::kSb2CwSoftLimit)
        txtStatus->setText(Texts::cwSoftLimit);
    else if (sb2 & StatusBits::kSb2CcwSoftLimit)
        txtStatus->setText(Texts::ccwSoftLimit);
}

qint32 QT740Control::GetPosition()
{
    SendCommand(Commands::positionQuery(iAxis));
    QByteArray reply;
    if (!ReceiveReply(&reply))
        return 0;
    return Replies::position(reply);
}
