#include "qt740control.h"

#include "boxbackground.h"
#include "captionfit.h"
#include "commands.h"
#include "connection.h"
#include "exitstop.h"
#include "layout.h"
#include "messagebox.h"
#include "movebutton.h"
#include "numbercheck.h"
#include "panelschedule.h"
#include "portcombobox.h"
#include "portreport.h"
#include "serialline.h"
#include "texts.h"
#include "windowhints.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace {

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QLineEdit *makeEntry(
    QWidget *parent, const char *name, const QString &text, Qt::Alignment alignment)
{
    auto *entry = new QLineEdit(text, parent);
    entry->setObjectName(QLatin1String(name));
    entry->setAlignment(alignment | Qt::AlignVCenter);
    return entry;
}

// A frame drawn with its line through the middle of its caption, above the first row of controls
// inside it.
QGroupBox *makeFrame(QWidget *parent, const char *name, const QString &caption)
{
    auto *frame = new QGroupBox(caption, parent);
    frame->setObjectName(QLatin1String(name));
    if (QStyle *style = CaptionFit::frameStyle(); style != frame->style())
        frame->setStyle(style);
    return frame;
}

// A read-only field on the system's button-face colour.
QLineEdit *makeField(QWidget *parent, const char *name, Qt::Alignment alignment)
{
    QLineEdit *field = makeEntry(parent, name, QString(), alignment);
    field->setReadOnly(true);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    field->setPalette(palette);
    return field;
}

// A screen reader announces the control by its label, without the colon that ends the label on
// the screen; without a name it would take the frame's title or nothing.
void nameAfter(QWidget *control, const QLabel *label)
{
    QString name = label->text();
    if (name.endsWith(QStringLiteral("：")))
        name.chop(1);
    control->setAccessibleName(name);
}

} // namespace

std::function<void(int)> &QT740Control::exitProgram()
{
    static std::function<void(int)> exit = [](int status) { std::exit(status); };
    return exit;
}

QT740Control::QT740Control(QWidget *parent)
    : QT740Control(Timings(), parent)
{ }

QT740Control::QT740Control(const Timings &timings, QWidget *parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_timings(timings)
{
    setWindowTitle(Texts::windowTitle);
    setFont(Layout::panelFont());
    buildControls();
    setFixedSize(Layout::pixels(Layout::kClientWidth), Layout::pixels(Layout::kClientHeight));
    Layout::placeOnScreen(
        this, QPoint(Layout::pixels(Layout::kClientLeft), Layout::pixels(Layout::kClientTop)));
    WindowHints::skipTaskbar(this);
    PortReport::reportTraceFailures(m_port);
    WindowHints::watchDestruction(this, [this] { windowLost(); });
    // The last stop, written when the program is ended from outside, goes to the line the port
    // holds at that moment, and to none once the port has let it go.
    m_port.setHandleObserver(&ExitStop::setLine);
    Load();
}

QT740Control::~QT740Control()
{
    // The port closes with the window.
    ExitStop::setLine(-1);
    // Destruction hides the move buttons; a hold ended that way must not call into a window
    // that is going away.
    for (MoveButton *button : btnMove)
        disconnect(button, nullptr, this, nullptr);
}

void QT740Control::buildControls()
{
    m_axisGroup = new QButtonGroup(this);
    m_axisGroup->setExclusive(true);
    for (int i = 0; i < int(optAxis.size()); ++i) {
        auto *button = new QPushButton(Texts::axisNames[i], this);
        button->setObjectName(QStringLiteral("optAxis_%1").arg(i));
        button->setCheckable(true);
        button->setAutoDefault(false);
        m_axisGroup->addButton(button, i);
        optAxis[size_t(i)] = button;
    }
    optAxis[0]->setChecked(true);

    btnClose = new QPushButton(Texts::close, this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);

    // Frames and labels are not kept: nothing refers to them once they are built, and the
    // layout finds them by their names as it finds every control.
    QGroupBox *Frame2 = makeFrame(this, "Frame2", Texts::frameSpeed);
    QLabel *Label4 = makeLabel(Frame2, "Label4", Texts::startSpeedLabel);
    txtLSpeed = makeEntry(Frame2, "txtLSpeed", QStringLiteral("100"), Qt::AlignRight);
    makeLabel(Frame2, "Label8", Texts::pulsesPerSecond);
    QLabel *Label5 = makeLabel(Frame2, "Label5", Texts::rateLabel);
    txtRate = makeEntry(Frame2, "txtRate", QStringLiteral("100"), Qt::AlignRight);
    makeLabel(Frame2, "Label2", Texts::milliseconds);
    QLabel *Label6 = makeLabel(Frame2, "Label6", Texts::driveSpeedLabel);
    txtSpeed = makeEntry(Frame2, "txtSpeed", QStringLiteral("1000"), Qt::AlignRight);
    makeLabel(Frame2, "Label9", Texts::pulsesPerSecond);

    QGroupBox *Frame1 = makeFrame(this, "Frame1", Texts::frameLine);
    makeLabel(Frame1, "Label1", Texts::portLabel);
    cmbPort = new PortComboBox(Frame1);
    cmbPort->setObjectName(QStringLiteral("cmbPort"));
    cmbPort->setEditable(false);
    for (int port = 1; port <= PortMap::kPortCount; ++port)
        cmbPort->addItem(QStringLiteral("COM%1").arg(port), port);

    QLabel *Label11 = makeLabel(this, "Label11", Texts::positionLabel);
    txtPosition = makeField(this, "txtPosition", Qt::AlignRight);
    btnSetPosition = new QPushButton(Texts::setPosition, this);
    btnSetPosition->setObjectName(QStringLiteral("btnSetPosition"));
    btnSetPosition->setAutoDefault(false);
    QLabel *Label12 = makeLabel(this, "Label12", Texts::statusLabel);
    txtStatus = makeField(this, "txtStatus", Qt::AlignHCenter);

    QGroupBox *Frame3 = makeFrame(this, "Frame3", Texts::frameMethod);
    m_moveStyleGroup = new QButtonGroup(this);
    m_moveStyleGroup->setExclusive(true);
    const QString styleCaptions[3]
        = { Texts::continuousMove, Texts::stepMove, Texts::originReturn };
    for (int i = 0; i < int(optMoveStyle.size()); ++i) {
        auto *button = new QRadioButton(styleCaptions[i], Frame3);
        button->setObjectName(QStringLiteral("optMoveStyle_%1").arg(i));
        m_moveStyleGroup->addButton(button, i);
        optMoveStyle[size_t(i)] = button;
    }
    optMoveStyle[Continuous]->setChecked(true);
    txtStep = makeEntry(Frame3, "txtStep", QStringLiteral("100"), Qt::AlignRight);
    makeLabel(Frame3, "Label10", Texts::pulses);
    cmbOrg = new QComboBox(Frame3);
    cmbOrg->setObjectName(QStringLiteral("cmbOrg"));
    cmbOrg->setEditable(false);
    for (int method = 1; method <= 12; ++method)
        cmbOrg->addItem(QStringLiteral("ORG %1").arg(method), method);
    // Both start usable; coloured as a style click colours a usable box, so that a lock draws
    // them alike before and after the first style click.
    setBoxBackground(txtStep, BoxBackground::Entry);
    setBoxBackground(cmbOrg, BoxBackground::Entry);

    const QString moveCaptions[2] = { Texts::plusInitial, Texts::minusInitial };
    for (int i = 0; i < int(btnMove.size()); ++i) {
        auto *button = new MoveButton(i, this);
        button->setObjectName(QStringLiteral("btnMove_%1").arg(i));
        button->setText(moveCaptions[i]);
        btnMove[size_t(i)] = button;
    }
    btnStop = new QPushButton(Texts::stop, this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setAutoDefault(false);

    nameAfter(txtLSpeed, Label4);
    nameAfter(txtRate, Label5);
    nameAfter(txtSpeed, Label6);
    nameAfter(txtPosition, Label11);
    nameAfter(txtStatus, Label12);
    txtStep->setAccessibleName(Texts::stepAmountName);
    btnMove[0]->setAccessibleDescription(Texts::plusDescription);
    btnMove[1]->setAccessibleDescription(Texts::minusDescription);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    m_stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_stopKey->setObjectName(QStringLiteral("stopKey"));
    m_stopKey->setContext(Qt::WindowShortcut);
    m_stopKey->setAutoRepeat(false);
    m_schedule = new PanelSchedule(this);
    m_schedule->setTickTimer(Timer1);
    m_schedule->setBusyFlag(&bBusy);
    m_inputGate = new InputGate(
        [this](QWindow *window, const QEvent *event) { return inputKind(window, event); }, this);

    Layout::placeControls(this);
    Layout::setTabOrder(this);

    connect(cmbPort, &QComboBox::activated, this, &QT740Control::cmbPortClick);
    connect(m_axisGroup, &QButtonGroup::idClicked, this, &QT740Control::optAxisClick);
    connect(Timer1, &QTimer::timeout, this, &QT740Control::monitorTick);
    connect(btnSetPosition, &QPushButton::clicked, this, &QT740Control::btnSetPositionClick);
    connect(m_moveStyleGroup, &QButtonGroup::idClicked, this, &QT740Control::optMoveStyleClick);
    for (MoveButton *button : btnMove) {
        connect(button, &MoveButton::mouseDown, this, &QT740Control::btnMoveMouseDown);
        connect(button, &MoveButton::mouseUp, this, &QT740Control::btnMoveMouseUp);
        connect(button, &MoveButton::holdLost, this, &QT740Control::btnMoveHoldLost);
    }
    connect(btnStop, &QPushButton::clicked, this, &QT740Control::btnStopClick);
    connect(btnClose, &QPushButton::clicked, this, &QT740Control::btnCloseClick);
    connect(m_stopKey, &QShortcut::activated, this, &QT740Control::btnStopClick);

    connect(m_schedule, &PanelSchedule::inputHoldChanged, m_inputGate, &InputGate::setHolding);
    connect(m_inputGate, &InputGate::handedOn, m_schedule, &PanelSchedule::inputHandedOn);
    connect(m_schedule, &PanelSchedule::tickDue, this, &QT740Control::monitorTick);
    // A wait nested in another leaves the close button to the outer one.
    connect(m_schedule, &PanelSchedule::waitingChanged, this,
        [this](bool waiting) { btnClose->setEnabled(!waiting); });
    connect(m_schedule, &PanelSchedule::closeDue, this, &QT740Control::closeDue);
    connect(m_schedule, &PanelSchedule::pauseBegan, this, &QT740Control::refreshPauseBegan);
    connect(
        m_schedule, &PanelSchedule::pauseRunningOut, this, &QT740Control::refreshPauseRunningOut);
}

void QT740Control::Load()
{
    bStop = false;
    bBusy = false;
    iAxis = 1;
    cmbOrg->setCurrentIndex(0);
    // Choosing the entry from code runs the same handler as the operator's choice.
    cmbPort->setCurrentIndex(0);
    cmbPortClick(0);
}

void QT740Control::closeEvent(QCloseEvent *event)
{
    // A move button still held would never see its release: its hold ends now, and the stop
    // that follows runs before the window closes. While bBusy refuses the close, the lock has
    // every move button disabled, so none is held then.
    for (MoveButton *button : btnMove)
        button->cancelHold();
    // Refused while bBusy is set. Handlers still running beneath the event processing need the
    // window, and so does a refresh with lines still to send: the close waits until they have
    // returned.
    if (!m_schedule->closeArrives()) {
        event->ignore();
        return;
    }
    if (m_port.isOpen())
        m_port.close();
    event->accept();
}

// Nothing is left to close the window by, and a wait running beneath could go on for ever: the
// axis is stopped, the port closed and the program ended at once, whatever runs beneath.
void QT740Control::windowLost()
{
    SendCommand(Commands::stop());
    if (m_port.isOpen())
        m_port.close();
    exitProgram()(EXIT_SUCCESS);
}

void QT740Control::EnableControls(bool enabled)
{
    if (!enabled)
        keepFocusFromEntries();
    cmbPort->setEnabled(enabled);
    for (QRadioButton *button : optMoveStyle)
        button->setEnabled(enabled);
    txtStep->setEnabled(enabled);
    for (MoveButton *button : btnMove)
        button->setEnabled(enabled);
    btnSetPosition->setEnabled(enabled);
    if (optMoveStyle[OriginReturn]->isChecked())
        cmbOrg->setEnabled(enabled);
    if (enabled)
        giveFocusBack();
}

// The toolkit moves the focus off a control that is disabled, to the next one in the tab order,
// an entry with its text selected, where a key typed during the lock would replace the entry.
// The focus stays with the window instead, where a typed key changes nothing.
void QT740Control::keepFocusFromEntries()
{
    QWidget *focus = focusWidget();
    if (!focus || focus == this || m_focusBeforeLock)
        return;
    const QWidget *locked[] = { cmbPort, optMoveStyle[0], optMoveStyle[1], optMoveStyle[2], txtStep,
        btnMove[0], btnMove[1], btnSetPosition, cmbOrg };
    if (std::find(std::begin(locked), std::end(locked), focus) == std::end(locked))
        return;
    m_focusBeforeLock = focus;
    setFocus(Qt::OtherFocusReason);
}

// After the lock the focus is back on the control that had it, unless it went elsewhere meanwhile.
void QT740Control::giveFocusBack()
{
    QPointer<QWidget> control = std::exchange(m_focusBeforeLock, nullptr);
    if (control && control->isEnabled() && focusWidget() == this)
        control->setFocus(Qt::OtherFocusReason);
}

bool QT740Control::SendCommand(const QByteArray &text)
{
    return sendLine(m_port, text);
}

bool QT740Control::ReceiveReply(QByteArray *reply)
{
    return receiveReply(m_port, reply, m_timings.replyTimeout);
}

void QT740Control::cmbPortClick(int index)
{
    // A jog still held ends with this choice, but its stop action runs only once this handler has
    // returned, on the newly chosen line: stop the axis on the line it was started on first.
    for (MoveButton *button : btnMove) {
        if (button->isHeld() && continuousPress(button->index())) {
            SendCommand(Commands::stop());
            break;
        }
    }
    EnableControls(false);
    iPort = qint16(index + 1);
    ConnectController(iPort);
    EnableControls(true);
}

void QT740Control::ConnectController(qint16 port)
{
    const auto report = [this, port](ConnectOutcome outcome) {
        switch (outcome) {
        case ConnectOutcome::IdentityNotWritten:
            MessageBox::show(this, Texts::identityNotWritten);
            break;
        case ConnectOutcome::NoIdentityReply:
            MessageBox::show(this, Texts::noController(port));
            break;
        case ConnectOutcome::WrongDevice:
            MessageBox::show(this, Texts::wrongDevice(port));
            break;
        case ConnectOutcome::PortMissing:
            // The box keeps its first line and adds the reason and its fix; standard error
            // gets the same for a log.
            PortReport::printOpenFailure(port, m_port.lastOpenFailure());
            MessageBox::show(this, PortReport::boxText(port, m_port.lastOpenFailure()));
            break;
        case ConnectOutcome::Connected:
            break;
        }
    };
    const ConnectResult result = runConnection(m_port, port, report, m_timings.replyTimeout);
    if (result.outcome == ConnectOutcome::IdentityNotWritten) {
        exitProgram()(EXIT_FAILURE);
        return;
    }
    if (result.outcome != ConnectOutcome::Connected) {
        m_identity.clear();
        m_axisCount = 0;
        return;
    }
    m_identity = result.identity;
    m_axisCount = result.axisCount;
    for (int i = 0; i < int(optAxis.size()); ++i)
        optAxis[size_t(i)]->setEnabled(i < result.axisCount);
}

bool QT740Control::NumberCheck(QLineEdit *ctlText, qint32 lLow, qint32 lHigh)
{
    return checkEntry(ctlText, lLow, lHigh);
}
