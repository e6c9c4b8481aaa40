#pragma once

#include "serialport.h"

#include <QWidget>

#include <array>
#include <functional>

class HandlerQueue;
class MoveButton;
struct SpeedProfile;
class QButtonGroup;
class QComboBox;
class QEventLoop;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;

// The operator panel's main window: it owns the controls, the serial port, the timer and the
// panel state, and every handler of the panel runs as one of its members on its one thread.
class QT740Control : public QWidget
{
    Q_OBJECT

public:
    // Builds the controls and runs the Load event, which connects to COM1; any connection
    // message is shown before the window is.
    explicit QT740Control(QWidget *parent = nullptr);
    ~QT740Control() override;

    // The range and form check of an entry, shared with the preset dialog. On refusal the
    // entry gets the focus with its whole text selected.
    bool NumberCheck(QLineEdit *ctlText, qint32 lLow, qint32 lHigh);

    // The panel state, for inspection.
    qint16 currentAxis() const { return iAxis; }
    qint16 currentPort() const { return iPort; }
    bool isBusy() const { return bBusy; }
    bool isStopSet() const { return bStop; }
    bool isPortOpen() const { return m_port.isOpen(); }
    // A refresh is in its pause before the first query.
    bool isRefreshPausing() const { return m_pauseLoop != nullptr; }

    // Called instead of ending the process when the Identity query cannot be written; the
    // program ends at once with this exit status. Tests replace it.
    static std::function<void(int status)> &exitProgram();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void Load();
    void EnableControls(bool enabled);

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
    void takeDueTick();
    bool refreshPause();
    bool refreshGoesOn();
    bool stopBegunSinceRefresh() const { return m_stopActionsBegun != m_refreshMark; }

    // Motion operations
    void optMoveStyleClick(int index);
    void btnMoveMouseDown(int index);
    void btnMoveMouseUp(int index);
    void btnStopClick();
    void btnCloseClick();
    void StopAction();
    void WaitMotion();
    int moveStyle() const;
    void btnMoveHoldLost(int index);
    bool entriesAdmitted(int rows);
    SpeedProfile speedProfile() const;
    void handlerBegins();
    void handlerReturns();
    void closeDeferred();
    void stopRequestArrives();
    bool runPendingStops();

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

    // Panel state
    qint16 iAxis = 0;
    qint16 iPort = 0;
    bool bBusy = false;
    bool bStop = false;

    // Motion handlers that have not yet returned (a close waits for them), waits running, and a
    // close asked for while handlers were still running beneath the event processing.
    int m_runningHandlers = 0;
    int m_runningWaits = 0;
    bool m_closePending = false;

    // A stop asked for while a refresh pauses or is between two exchanges goes out at once and
    // gives that refresh up; meanwhile every other handler of the operator's waits.
    HandlerQueue *m_waitingHandlers = nullptr;
    QEventLoop *m_pauseLoop = nullptr; // the pause being waited out, if any
    quint32 m_stopActionsBegun = 0;
    quint32 m_refreshMark = 0; // m_stopActionsBegun when the running refresh began
    // Stops of lost holds not yet run; they run before any tick or refresh does.
    int m_pendingStops = 0;
    // A tick fell due while a refresh held the line; one is queued to take it.
    bool m_tickDue = false;
    bool m_tickQueued = false;
    // Whether each move button's current or last press came in continuous style: index 0 is the
    // plus button, any other index the minus button.
    bool &continuousPress(int index) { return m_continuousPress[index == 0 ? 0 : 1]; }
    std::array<bool, 2> m_continuousPress {};
};
