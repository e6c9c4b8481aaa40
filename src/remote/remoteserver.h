#pragma once

#include "windowdriver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

class MoveButton;
class QLocalServer;
class QLocalSocket;
class QT740Control;
class QTimer;

// The panel's remote endpoint: a local socket (a named pipe on Windows) for this user alone, on
// which a script sends one request a line and gets one reply a line (docs/remote.md). Every
// action goes through the window's input (WindowDriver) and so keeps the window's order and its
// stops; every client is held to bounds (line length, rate, waiting actions, unread replies), so
// that none can hold the window, its monitor or a stop.
class RemoteServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kClientLimit = 8;
    static constexpr qsizetype kLineLimit = 8192;
    // Replies a client has left unread beyond this end its connection.
    static constexpr qint64 kUnreadLimit = 256 * 1024;
    // Lines taken from one client in one turn of the event loop.
    static constexpr int kLinesPerTurn = 32;
    // Requests a second, as a bucket of this depth refilled at this rate.
    static constexpr int kRequestBurst = 200;
    static constexpr int kRequestsPerSecond = 2000;
    // Actions of one client waiting for their turn at once.
    static constexpr int kWaitingActions = 8;
    // A remote hold not renewed for this long is lost.
    static constexpr std::chrono::milliseconds kHoldLife { 500 };

    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    // Listens at the endpoint of the name; false, with the reason, when it cannot.
    bool listen(const QString &serverName, QString *error);
    QString fullServerName() const;
    // The window it drives; the server listens before the window exists.
    void attach(QT740Control *window);
    int clientCount() const { return int(m_clients.size()); }

signals:
    void clientCountChanged(int count);

private:
    struct Client;

    void accept();
    void readFrom(Client *client);
    void takeLines(Client *client);
    void handle(Client *client, const QByteArray &line);
    void dispatch(Client *client, const QJsonObject &request);
    void reply(Client *client, QJsonObject message);
    void replyError(
        Client *client, const QJsonValue &id, const QString &error, const QString &message);
    void dropClient(Client *client);
    void operatorStopped();
    void checkWaits();
    void updateTitle();
    std::shared_ptr<Client> find(Client *client) const;

    // The requests (remoterequests.cpp)
    QJsonObject readState() const;
    void doAction(Client *client, const QJsonObject &request);
    void pressMove(Client *client, const QJsonValue &id, MoveButton *button);
    void releaseMove(Client *client, const QJsonValue &id, MoveButton *button);
    void holdExpired(Client *client);
    void endHold(Client *client);
    void stopWhatItStarted(Client *client);
    WindowDriver::Done replyDone(Client *client, const QJsonValue &id, bool withState = false);

    QLocalServer *m_server = nullptr;
    QPointer<QT740Control> m_window;
    std::unique_ptr<WindowDriver> m_driver;
    std::vector<std::shared_ptr<Client>> m_clients;
    WindowDriver::Owner m_nextOwner = 0;
    QTimer *m_waitCheck = nullptr;
};
