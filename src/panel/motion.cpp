// The motion operations of the main window: move style, jog, step, origin return, stop and close.

#include "qt740control.h"

#include "boxbackground.h"
#include "commands.h"
#include "handlerqueue.h"
#include "messagebox.h"
#include "movebutton.h"
#include "texts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <chrono>
#include <iterator>

namespace {

constexpr std::chrono::milliseconds kJogRefresh { 50 };
constexpr std::chrono::milliseconds kWaitRefresh { 100 };

enum MoveStyle { Continuous = 0, Step = 1, OriginReturn = 2 };

// One row of the entry table: the box, its bounds and the message of its refusal.
struct EntryRule
{
    QLineEdit *entry;
    qint32 low;
    qint32 high;
    const QString &message;
};

} // namespace

int QT740Control::moveStyle() const
{
    return m_moveStyleGroup->checkedId();
}

void QT740Control::optMoveStyleClick(int index)
{
    if (index < Continuous || index > OriginReturn)
        return;
    const bool origin = index == OriginReturn;
    btnMove[0]->setText(origin ? Texts::originStart : Texts::plusMove);
    btnMove[1]->setText(origin ? Texts::originStart : Texts::minusMove);
    txtStep->setEnabled(index == Step);
    setBoxBackground(txtStep, index == Step ? BoxBackground::Entry : BoxBackground::ButtonFace);
    cmbOrg->setEnabled(origin);
    setBoxBackground(cmbOrg, origin ? BoxBackground::Entry : BoxBackground::ButtonFace);
}

SpeedProfile QT740Control::speedProfile() const
{
    return { txtLSpeed->text(), txtRate->text(), txtSpeed->text() };
}

// Checks the first rows of the entry table in order; only the first refusal is reported.
bool QT740Control::entriesAdmitted(int rows)
{
    const EntryRule table[] = {
        { txtLSpeed, 1, 9999, Texts::badStartSpeed },
        { txtRate, 1, 9999, Texts::badRate },
        { txtSpeed, 1, 999999, Texts::badDriveSpeed },
        { txtStep, 0, 99999999, Texts::badStep },
    };
    for (int row = 0; row < rows && row < int(std::size(table)); ++row) {
        const EntryRule &rule = table[row];
        if (!NumberCheck(rule.entry, rule.low, rule.high)) {
            MessageBox::show(this, rule.message);
            return false;
        }
    }
    return true;
}

void QT740Control::btnMoveMouseDown(int index)
{
    if (m_waitingHandlers->defer(true, [this, index] { btnMoveMouseDown(index); }))
        return;
    bStop = false;
    continuousPress(index) = moveStyle() == Continuous;
    if (moveStyle() != Continuous)
        return;
    if (!entriesAdmitted(3))
        return;
    SendCommand(Commands::jog(iAxis, speedProfile(), index));
    Timer1->start(kJogRefresh);
}

void QT740Control::btnMoveMouseUp(int index)
{
    const int style = moveStyle();
    if (style == Continuous) {
        StopAction();
        return;
    }
    if (m_waitingHandlers->defer(true, [this, index] { btnMoveMouseUp(index); }))
        return;
    if (!entriesAdmitted(4))
        return;
    if (style == Step) {
        SendCommand(Commands::step(iAxis, speedProfile(), txtStep->text(), index));
    } else {
        SendCommand(Commands::originMethod(iAxis, cmbOrg->currentData().toInt()));
        SendCommand(Commands::originReturn(iAxis, speedProfile()));
    }

    handlerBegins();
    // The window refuses to close from here on; a close put off before is given up with it.
    m_closePending = false;
    bBusy = true;
    EnableControls(false);
    RefreshDisplay();
    Timer1->start(kWaitRefresh);
    WaitMotion();
    bBusy = false;
    EnableControls(true);
    Timer1->stop();
    RefreshDisplay();
    handlerReturns();
}

// A hold that ended without its release is treated as that release, but only to stop: a lost
// release never starts a step or an origin return. The stop action runs from the event loop, as
// a release would, not from inside whatever took the mouse away (a control being disabled, a
// modal box being shown); a close waits for it from now on. Until it has run, no tick and no
// refresh goes before it.
void QT740Control::btnMoveHoldLost(int index)
{
    if (!continuousPress(index) && moveStyle() != Continuous)
        return;
    handlerBegins();
    ++m_pendingStops;
    QMetaObject::invokeMethod(
        this, [this] { runPendingStops(); }, Qt::QueuedConnection);
}

// Runs the stops of lost holds still pending; true when there were any.
bool QT740Control::runPendingStops()
{
    if (m_pendingStops == 0)
        return false;
    while (m_pendingStops > 0) {
        --m_pendingStops;
        StopAction();
        handlerReturns();
    }
    return true;
}

// A stop goes before whatever a refresh still had to do: a refresh in its pause or between two
// exchanges is given up, and the moves that waited for it are dropped.
void QT740Control::stopRequestArrives()
{
    ++m_stopActionsBegun;
    if (m_pauseLoop)
        m_pauseLoop->quit();
    m_waitingHandlers->setHolding(false);
    m_waitingHandlers->dropMoves();
}

void QT740Control::btnStopClick()
{
    StopAction();
}

void QT740Control::btnCloseClick()
{
    StopAction();
    close();
}

void QT740Control::StopAction()
{
    stopRequestArrives();
    handlerBegins();
    SendCommand(Commands::stop());
    WaitMotion();
    bStop = true;
    bBusy = false;
    Timer1->stop();
    RefreshDisplay();
    handlerReturns();
}

void QT740Control::WaitMotion()
{
    ++m_runningWaits;
    btnClose->setEnabled(false);
    for (;;) {
        // Other handlers run here, nested, and to their end: a stop, a monitor tick, an axis
        // button, and whatever the lock leaves usable.
        QCoreApplication::processEvents();
        if (bStop)
            break;
        if (!SendCommand(Commands::motionQuery()))
            break;
        QByteArray reply;
        if (!ReceiveReply(&reply))
            break;
        if (Replies::motion(reply) == 0.0)
            break;
    }
    // A wait nested in another leaves the close button to the outer one.
    if (--m_runningWaits == 0)
        btnClose->setEnabled(true);
}

void QT740Control::handlerBegins()
{
    ++m_runningHandlers;
}

// The window closes only after the last running motion handler has returned, from the event
// loop rather than from inside that handler.
void QT740Control::handlerReturns()
{
    if (--m_runningHandlers == 0 && m_closePending)
        QMetaObject::invokeMethod(this, &QT740Control::closeDeferred, Qt::QueuedConnection);
}

void QT740Control::closeDeferred()
{
    // A handler that began meanwhile asks again when it returns, a refresh when it ends.
    if (!m_closePending || m_runningHandlers > 0 || m_waitingHandlers->isHolding())
        return;
    m_closePending = false;
    close();
}
