// The status and position monitor of the main window.

#include "qt740control.h"

#include "commands.h"
#include "panelschedule.h"
#include "statusbits.h"
#include "texts.h"

#include <QButtonGroup>
#include <QLineEdit>

namespace {

// The status register a refresh queries first.
constexpr int kFirstRegister = 3;

} // namespace

void QT740Control::optAxisClick(int index)
{
    iAxis = qint16(index + 1);
    RefreshDisplay();
}

bool QT740Control::isRefreshPausing() const
{
    return m_schedule->isPausing();
}

// No line is written between a query of the refresh and its reply, and no other refresh or
// handler runs while it still has lines to send: the operator's input waits for its end. A stop
// asked for in its pause or between two of its exchanges is the one exception: it goes out at
// once and the refresh is given up, its remaining queries unsent (the stop's own refresh and the
// last one show the state).
void QT740Control::RefreshDisplay()
{
    const auto refresh = m_schedule->refresh();
    if (!refreshPause())
        return;
    ShowStatus();
    if (refreshGoesOn())
        txtPosition->setText(QString::number(GetPosition()));
}

// The timer's tick, and a tick that fell due while the line was held or input waited, taken
// from the event loop afterwards. A stop still pending goes first.
void QT740Control::monitorTick()
{
    if (m_schedule->hasLostHoldStop()) {
        // The tick stays due: the stop's wait takes it before its first poll, as a wait takes
        // every pending event.
        m_schedule->tickPutBehindStop();
        runPendingStops();
        return;
    }
    const auto tick = m_schedule->tick(m_inputGate->hasHeld());
    if (!tick)
        return;
    RefreshDisplay();
}

// The 200 ms pause before the first query. It waits on the event loop with the operator's input
// held back, so that a stop need not wait for the pause; false when a stop began meanwhile and
// the refresh is given up.
bool QT740Control::refreshPause()
{
    if (runPendingStops())
        return false;
    m_schedule->pause(m_timings.refreshPause);
    // A hold lost at the last moment of the pause.
    runPendingStops();
    return !m_schedule->isRefreshGivenUp();
}

// Between two exchanges of a refresh: a stop asked for during the exchange before goes out now.
// False when the refresh is given up.
bool QT740Control::refreshGoesOn()
{
    if (m_schedule->isRefreshGivenUp() || runPendingStops())
        return false;
    m_schedule->betweenExchanges();
    // A hold lost meanwhile has its stop queued: it goes now, not after the refresh.
    runPendingStops();
    return !m_schedule->isRefreshGivenUp();
}

void QT740Control::ShowStatus()
{
    QByteArray reply;
    // Sends one status query and collects its reply; shows the error text when either fails.
    const auto query = [&](int registerNumber) {
        // The first query follows the pause; before the others a stop may give the refresh up.
        if (registerNumber != kFirstRegister && !refreshGoesOn())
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

    if (!query(kFirstRegister))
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
