// The motion operations of the main window: move style, jog, step, origin return, stop and close.

#include "qt740control.h"

#include "boxbackground.h"
#include "commands.h"
#include "messagebox.h"
#include "movebutton.h"
#include "panelschedule.h"
#include "replyvalue.h"
#include "texts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <iterator>

namespace {

// One row of the entry table: the box, its bounds and the message of its refusal.
struct EntryRule
{
    const char *name;
    qint32 low;
    qint32 high;
    const QString &message;
};

// The entries a move checks, in the order it checks them.
const EntryRule kEntryTable[] = {
    { "txtLSpeed", 1, 9999, Texts::badStartSpeed },
    { "txtRate", 1, 9999, Texts::badRate },
    { "txtSpeed", 1, 999999, Texts::badDriveSpeed },
    { "txtStep", 0, 99999999, Texts::badStep },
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
    QLineEdit *const entries[] = { txtLSpeed, txtRate, txtSpeed, txtStep };
    for (int row = 0; row < rows && row < int(std::size(kEntryTable)); ++row) {
        const EntryRule &rule = kEntryTable[row];
        if (!NumberCheck(entries[row], rule.low, rule.high)) {
            MessageBox::show(this, rule.message);
            return false;
        }
    }
    return true;
}

QString QT740Control::entryRefusal(const QString &entryName, const QString &text)
{
    for (const EntryRule &rule : kEntryTable) {
        if (entryName == QLatin1String(rule.name))
            return isAdmittedEntry(text, rule.low, rule.high) ? QString() : rule.message;
    }
    return QString();
}

void QT740Control::btnMoveMouseDown(int index)
{
    bStop = false;
    continuousPress(index) = moveStyle() == Continuous;
    if (moveStyle() != Continuous)
        return;
    if (!entriesAdmitted(3))
        return;
    SendCommand(Commands::jog(iAxis, speedProfile(), Commands::buttonDirection(index)));
    Timer1->start(m_timings.jogTick);
    m_schedule->tickTimerStarted();
}

void QT740Control::btnMoveMouseUp(int index)
{
    const int style = moveStyle();
    if (style == Continuous) {
        StopAction();
        return;
    }
    if (!entriesAdmitted(4))
        return;
    if (style == Step) {
        SendCommand(Commands::step(
            iAxis, speedProfile(), txtStep->text(), Commands::buttonDirection(index)));
    } else {
        SendCommand(Commands::originMethod(iAxis, cmbOrg->currentData().toInt()));
        SendCommand(Commands::originReturn(iAxis, speedProfile()));
    }

    const auto handler = m_schedule->handler();
    // The window refuses to close from here on; a close put off before is given up with it.
    m_schedule->closeGivenUp();
    bBusy = true;
    EnableControls(false);
    RefreshDisplay();
    Timer1->start(m_timings.waitTick);
    m_schedule->tickTimerStarted();
    WaitMotion();
    bBusy = false;
    EnableControls(true);
    Timer1->stop();
    RefreshDisplay();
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
    m_schedule->lostHoldStopQueued();
    QMetaObject::invokeMethod(
        this, [this] { runPendingStops(); }, Qt::QueuedConnection);
}

// Runs the stops of lost holds still pending; true when there were any.
bool QT740Control::runPendingStops()
{
    if (!m_schedule->hasLostHoldStop())
        return false;
    while (const auto lostHoldStop = m_schedule->takeLostHoldStop())
        StopAction();
    return true;
}

// The control of this window under a pointer event, or none. A control may have a window of
// its own (under X11 the move buttons get one once a modal window has been shown), which then
// takes the pointer events over it in its own coordinates: the event's window is mapped to its
// widget first.
QWidget *QT740Control::inputTarget(QWindow *window, QPointF position) const
{
    QWidget *owner = nullptr;
    if (window == windowHandle()) {
        owner = const_cast<QT740Control *>(this);
    } else {
        const QList<QWidget *> children = findChildren<QWidget *>();
        const auto found = std::find_if(children.begin(), children.end(),
            [window](const QWidget *child) { return child->windowHandle() == window; });
        if (found != children.end() && (*found)->window() == this)
            owner = *found;
    }
    if (!owner)
        return nullptr;
    QWidget *at = owner->childAt(position.toPoint());
    return at ? at : owner;
}

// What reaches the panel's windows while its input is held back, and is a stop request, goes on
// at once: the release of a move button held in continuous style, and a click of the stop or the
// close button (its press, which only puts the button down, and its release). A release is
// judged by the hold or the button it ends, never by where it is delivered: the window system
// gives it to the window that took the press, or to one of its controls' own windows. Esc is a
// shortcut and is taken before the window sees the key. A press or a release of a move button
// is a move, which a stop drops.
InputGate::Kind QT740Control::inputKind(QWindow *window, const QEvent *event) const
{
    const auto isMoveButton = [this](const QWidget *widget) {
        return std::find(btnMove.begin(), btnMove.end(), widget) != btnMove.end();
    };
    const bool moveHeld = std::any_of(
        btnMove.begin(), btnMove.end(), [](const MoveButton *button) { return button->isHeld(); });
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (btnStop->isDown() || btnClose->isDown())
            return InputGate::Kind::StopRequest;
        if (moveHeld && mouse->buttons() == Qt::NoButton && moveStyle() == Continuous)
            return InputGate::Kind::StopRequest;
        return moveHeld || isMoveButton(inputTarget(window, mouse->position()))
            ? InputGate::Kind::Move
            : InputGate::Kind::Other;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        const QWidget *target = inputTarget(window, mouse->position());
        if ((target == btnStop || target == btnClose) && target->isEnabled())
            return InputGate::Kind::StopRequest;
        return isMoveButton(target) ? InputGate::Kind::Move : InputGate::Kind::Other;
    }
    default:
        return InputGate::Kind::Other;
    }
}

void QT740Control::btnStopClick()
{
    StopAction();
}

void QT740Control::btnCloseClick()
{
    // Stop requests that come during the stop wait below do not nest in it.
    m_schedule->closeAsked();
    StopAction();
    close();
}

// A stop goes before whatever a refresh still had to do, and before the moves held back: a
// refresh in its pause or between two exchanges is given up, the held moves are dropped, and the
// rest of the held input waits until this action has returned, so that its lines follow the
// Stop command. Beyond a few nested stop actions, and once a close is on its way, a stop
// request only sends the Stop command again: the window thread's stack stays bounded, and the
// close waits for one stop wait at most.
void QT740Control::StopAction()
{
    if (m_inputGate->dropMoves()) {
        // A release dropped: its hold ends without it (outside continuous style this starts
        // nothing).
        for (MoveButton *button : btnMove) {
            if (button->isHeld() && !continuousPress(button->index()))
                button->cancelHold();
        }
    }
    const auto stop = m_schedule->stop(m_inputGate->hasHeld());
    SendCommand(Commands::stop());
    if (!stop)
        return;
    WaitMotion();
    bStop = true;
    bBusy = false;
    Timer1->stop();
    RefreshDisplay();
}

// The close button is disabled for the length of the outermost wait (waitingChanged).
void QT740Control::WaitMotion()
{
    const auto wait = m_schedule->wait();
    for (;;) {
        // Other handlers run here, nested, and to their end: a stop, a monitor tick, an axis
        // button, and whatever the lock leaves usable. Input held behind a stop meets the
        // window here, as it is now.
        {
            const auto eventPoint = m_schedule->waitEventPoint();
            takeWhatCameMeanwhile();
        }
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
}

// The events of a wait's event point, before its poll: all that is pending, and what comes while
// the handlers run here is pending too (rule 2). The toolkit's one pass takes only what was there
// when it began, so the point takes another pass after one that met the operator's input or took
// the tick (whose refresh lasts long enough for input to come), and while input held in a
// refresh that ran here is still to be handed on, a lost hold's stop waits, or a tick that
// waited for that input is due and none has run here yet. Pointer moves and
// the line's own notices do not count: they may come without end.
void QT740Control::takeWhatCameMeanwhile()
{
    for (;;) {
        const quint64 input = m_inputGate->inputSeen();
        const bool ticked = m_schedule->hasTickedAtEventPoint();
        QCoreApplication::processEvents();
        const bool more = m_inputGate->inputSeen() != input
            || m_schedule->hasTickedAtEventPoint() != ticked
            || (m_schedule->isTickQueued() && !m_schedule->hasTickedAtEventPoint())
            || (m_inputGate->hasHeld() && !m_inputGate->isHolding())
            || m_schedule->hasLostHoldStop() || m_schedule->takeTickBehindStop();
        if (!more)
            break;
    }
}

qsizetype QT740Control::heldInputCount() const
{
    return m_inputGate->heldCount();
}

// The window closes only after the last running handler has returned and no refresh holds the
// line, from the event loop rather than from inside that handler.
void QT740Control::closeDue()
{
    close();
}
