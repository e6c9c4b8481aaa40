#pragma once

#include "remoteserver.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <vector>

// One connected client: its socket, the lines read and not yet handled, its share of the request
// rate, its hold, and what it waits for.
struct RemoteServer::Client
{
    struct Wait
    {
        QJsonValue id;
        QDeadlineTimer deadline;
    };

    QPointer<QLocalSocket> socket;
    WindowDriver::Owner owner = 0;
    QByteArray buffer;
    bool discarding = false;
    std::deque<QByteArray> lines;
    bool takeQueued = false;
    double tokens = 0;
    QElapsedTimer refill;
    qint64 droppedRequests = 0;
    // The operator stopped while this client was connected: it moves nothing any more.
    bool stoppedByOperator = false;
    // Its hold of a move button, renewed by the client; its press taken by the window or not yet.
    QPointer<MoveButton> holdButton;
    bool holdDelivered = false;
    QTimer *holdTimer = nullptr;
    // Its steps and origin returns whose handlers still run.
    int running = 0;
    std::vector<Wait> waits;
    bool gone = false;
};
