#pragma once

#include "schedule.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>

// What an observer can see of the panel at the end of a schedule.
struct PanelState
{
    QList<QByteArray> lines;
    QList<QString> messages;
    bool ended = false;
    // The rest only while the window is open.
    QMap<QString, QString> texts; // entries, status, position, move captions
    QMap<QString, bool> enabled;
    QString focus;
    int axisButton = 0;
    int style = 0;
    bool stopSet = false;

    // The first difference from another state, or empty. ignoring: fields left out, by name
    // ("focus", "texts", "enabled", ...).
    QString differenceFrom(const PanelState &other, const QStringList &ignoring = {}) const;
    QString describe() const;
};

// The design's event rules of the panel and the project's departures from them, as plain code
// (numbered as in docs/behaviour.md): one thread, the waits that let events run, the lock, the
// stop and busy flags, ticks, the input held during a refresh, the deferred close. It runs a
// schedule on a clock of its own and gives what the rules say an observer sees.
class PanelModel
{
public:
    struct Timing
    {
        std::chrono::milliseconds refreshPause { 200 };
        std::chrono::milliseconds jogTick { 50 };
        std::chrono::milliseconds waitTick { 100 };
        std::chrono::milliseconds replyTimeout { 1000 };
        // A slow Motion query's reply: longer than either tick.
        std::chrono::milliseconds slowReply { 150 };
        // What the rules leave open: how long writing a line and handling one piece of input
        // take. Run with none and with these at their most, a schedule whose result differs is
        // one whose outcome the rules do not determine (whether a tick falls due among fast
        // exchanges, say).
        std::chrono::milliseconds lineCost { 0 };
        std::chrono::milliseconds inputCost { 0 };
    };

    struct Result
    {
        PanelState state;
        // Every step's anchor was met in turn, and the panel came to rest afterwards.
        bool valid = false;
        QString invalidReason;
        bool quiescent = false;
        // Anchors met after the last step was delivered, in order: where a next step may go.
        QList<Schedule::Anchor> anchorsAfterLast;
        // How many wire lines had gone out when each step was delivered.
        QList<int> linesAtStep;
        // Refreshes whose pause a stop pending when it began gave up at once: the pause has no
        // length, so no input can be placed in it.
        QList<int> pausesGivenUpAtStart;
        // How long the schedule takes on the model's clock.
        std::chrono::milliseconds duration {};
    };

    static Result run(const Schedule::Plan &plan, const Timing &timing, const QString &initialFocus,
        int axisCount = 4);
};
