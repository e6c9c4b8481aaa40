#pragma once

#include "commands.h"
#include "inputgate.h"
#include "serialport.h"
#include "timings.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class MoveButton;
class PanelSchedule;
class QButtonGroup;
class QComboBox;
class QEvent;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;
class QWindow;

// The operator panel's main window: it owns the controls, the serial port, the timer and the
// panel state, and every handler of the panel runs as one of its members on its one thread.
class QT740Control : public QWidget
{
    Q_OBJECT

public:
    // Builds the controls and runs the Load event, which connects to COM1; any connection
    // message is shown before the window is.
    explicit QT740Control(QWidget *parent = nullptr);
    // The same with other timings than the manual's (a test's, all scaled by one factor).
    explicit QT740Control(const Timings &timings, QWidget *parent = nullptr);
    ~QT740Control() override;

    // The range and form check of an entry (numbercheck.h). On refusal the entry gets the
    // focus with its whole text selected.
    bool NumberCheck(QLineEdit *ctlText, qint32 lLow, qint32 lHigh);

    // The panel state, for inspection.
    qint16 currentAxis() const { return iAxis; }
    qint16 currentPort() const { return iPort; }
    bool isBusy() const { return bBusy; }
    bool isStopSet() const { return bStop; }
    bool isPortOpen() const { return m_port.isOpen(); }
    // The controller of the last connection that succeeded: its identity reply and axis count;
    // empty and 0 while none has.
    QByteArray identity() const { return m_identity; }
    int axisCount() const { return m_axisCount; }
    // The refusal message of an entry's text, by the entry's object name (txtLSpeed, txtRate,
    // txtSpeed, txtStep), as a move would give it; empty when the text is admitted or the name
    // is no entry's.
    static QString entryRefusal(const QString &entryName, const QString &text);
    // A refresh is in its pause before the first query.
    bool isRefreshPausing() const;
    // Operator input held back until the panel is free to take it, in events.
    qsizetype heldInputCount() const;

    // Called instead of ending the process when the Identity query cannot be written; the
    // program ends at once with this exit status. Tests replace it.
    static std::function<void(int status)> &exitProgram();

signals:
    // A refresh's pause has begun, and it is about to run out: moments a test or a benchmark
    // may act at.
    void refreshPauseBegan();
    void refreshPauseRunningOut();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void Load();
    void EnableControls(bool enabled);
    void keepFocusFromEntries();
    void giveFocusBack();

    // Controller link
    bool SendCommand(const QByteArray &text);
    bool ReceiveReply(QByteArray *reply);
    void cmbPortClick(int index);
    void ConnectController(qint16 port);
    // The window system destroyed the window from outside: a close that cannot be refused.
    void windowLost();

    // Status and position monitor
    void optAxisClick(int index);
    void RefreshDisplay();
    void ShowStatus();
    qint32 GetPosition();
    void monitorTick();
    bool refreshPause();
    bool refreshGoesOn();

    // Motion operations
    // The move styles, by the index of their option button.
    enum MoveStyle { Continuous = 0, Step = 1, OriginReturn = 2 };
    void optMoveStyleClick(int index);
    void btnMoveMouseDown(int index);
    void btnMoveMouseUp(int index);
    void WaitMotion();
    void takeWhatCameMeanwhile();
    int moveStyle() const;
    void btnMoveHoldLost(int index);
    bool entriesAdmitted(int rows);
    SpeedProfile speedProfile() const;

    // Stop and close
    void btnStopClick();
    void btnCloseClick();
    void StopAction();
    bool runPendingStops();
    void closeDue();
    // What a piece of the operator's input is, for the gate that holds it back.
    InputGate::Kind inputKind(QWindow *window, const QEvent *event) const;
    QWidget *inputTarget(QWindow *window, QPointF position) const;

    // Position preset
    void btnSetPositionClick();
    void SetPosition(qint32 value);

    // Controls, named as the operator's manual names them; the button groups that give a
    // group's handler its index are the panel's own.
    std::array<QPushButton *, 6> optAxis {};
    QButtonGroup *m_axisGroup = nullptr;
    QPushButton *btnClose = nullptr;
    QLineEdit *txtLSpeed = nullptr;
    QLineEdit *txtRate = nullptr;
    QLineEdit *txtSpeed = nullptr;
    QComboBox *cmbPort = nullptr;
    QLineEdit *txtPosition = nullptr;
    QPushButton *btnSetPosition = nullptr;
    QLineEdit *txtStatus = nullptr;
    std::array<QRadioButton *, 3> optMoveStyle {};
    QButtonGroup *m_moveStyleGroup = nullptr;
    QLineEdit *txtStep = nullptr;
    QComboBox *cmbOrg = nullptr;
    std::array<MoveButton *, 2> btnMove {};
    QPushButton *btnStop = nullptr;
    QTimer *Timer1 = nullptr;
    // Esc: the stop key of the main window.
    QShortcut *m_stopKey = nullptr;

    SerialPort m_port;
    QByteArray m_identity;
    int m_axisCount = 0;
    // The reply wait, the refresh's pause and the ticks' intervals.
    const Timings m_timings;

    // Panel state
    qint16 iAxis = 0;
    qint16 iPort = 0;
    bool bBusy = false;
    bool bStop = false;

    // Who may act when: refreshes, stops, running handlers, the close and the monitor's tick.
    PanelSchedule *m_schedule = nullptr;
    // The operator's input while a refresh holds the line, or a stop got ahead of it.
    InputGate *m_inputGate = nullptr;
    // Whether each move button's current or last press came in continuous style, by its
    // direction.
    bool &continuousPress(int index)
    {
        return m_continuousPress[Commands::buttonDirection(index) == Direction::Cw ? 0 : 1];
    }
    std::array<bool, 2> m_continuousPress {};
    // The control that had the focus when the lock took it, to have it back after the unlock.
    QPointer<QWidget> m_focusBeforeLock;
};
