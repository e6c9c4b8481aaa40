#pragma once

#include "panelfixture.h"
#include "ptypeer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace StopSoak {

using Clock = std::chrono::steady_clock;

// A controller that notes each line with the moment it reached it, moves from a move command
// (a jog until its Stop command, a step or an origin return for a number of polls), and runs
// down for a few polls after the Stop command. Its polls and reads take a few ms, so that the
// operator's input meets refreshes and waits in every phase.
class SoakController
{
public:
    struct Line
    {
        QByteArray text;
        Clock::time_point at;
    };

    PeerReply answer(const QByteArray &line);
    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::atomic<bool> m_moving { false };
    std::atomic<int> m_rundown { -1 };
    std::atomic<unsigned> m_moves { 0 };
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// One stop request of the operator: when its input was delivered to the window, and what it was.
struct StopRequest
{
    Clock::time_point at;
    QString what;
    int hold = -1; // the hold it ends, or -1
};

// One press of a move button in continuous style, from its delivery to the delivery of what
// ended it (a release, Esc, a port choice).
struct Hold
{
    Clock::time_point pressed;
    Clock::time_point ended;
    bool isEnded = false;
};

// What a run found. A violation is one line of text each.
struct Report
{
    int actions = 0;
    int presetDialogs = 0;
    int messageBoxes = 0;
    int jogs = 0;
    int requests = 0; // stop requests judged (those whose jog, if any, got out)
    std::vector<double> ms; // each judged request's delivery -> Stop 0 at the controller
    QList<QString> violations; // every break of either invariant
};

// Random operator actions on the window: jogs held and ended by a release, Esc or a port choice
// (the hold lost), steps and origin returns stopped by 停止 or Esc during their wait or left to
// end, axis clicks, the preset dialog confirmed, cancelled or closed with Esc, an entry refused
// with its message box, a missing port with its box. Input goes to the window as the window
// system delivers it, through its input gate; the driver runs from a timer on the event loop,
// one action at a time: from inside a wait it only asks for a stop (from inside that stop's own
// wait, nothing), and a modal dialog is a state of its own whose only actions answer it.
class Driver : public QObject
{
public:
    struct Limits
    {
        std::chrono::milliseconds length { 0 }; // 0: no time limit
        int actions = 0; // 0: no limit
    };

    Driver(PanelFixture &fixture, const SoakController &controller, quint32 seed, Limits limits);

    void start();
    bool isFinished() const { return m_finished; }
    // Both invariants judged over the whole run; call once finished and the line is quiet.
    // strictMs: the bound of a stop's latency (a miss is a violation); 0 judges only the order.
    // With QT740_SOAK_TRACE set, every line and request is logged with its moment first.
    Report judge(double strictMs) const;

private:
    template <typename T> T *control(const char *name) const;
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    void schedule();
    void act();
    void actAtRest();
    void answerDialog(QWidget *dialog);
    void stopDuringWait();
    void endHold();
    void beginHold(QPushButton *button);
    void choosePort();
    void chooseStyle(int style);
    bool waitRunning() const;
    void request(const QString &what, int hold = -1);

    PanelFixture &m_fixture;
    const SoakController &m_controller;
    std::mt19937 m_random;
    Limits m_limits;
    Clock::time_point m_end;
    int m_depth = 0;
    bool m_finished = false;
    QPushButton *m_held = nullptr;
    int m_heldIndex = -1;
    int m_actions = 0;
    int m_presetDialogs = 0;
    std::vector<StopRequest> m_requests;
    std::vector<Hold> m_holds;
};

} // namespace StopSoak
