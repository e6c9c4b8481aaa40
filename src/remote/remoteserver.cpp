#include "remoteserver.h"

#include "movebutton.h"
#include "peercheck.h"
#include "qt740control.h"
#include "remoteaddress.h"
#include "remoteclient.h"
#include "texts.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // The socket's mode (the pipe's access list) admits this user alone.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kClientLimit);
    connect(m_server, &QLocalServer::newConnection, this, &RemoteServer::accept);
    m_waitCheck = new QTimer(this);
    m_waitCheck->setInterval(20);
    connect(m_waitCheck, &QTimer::timeout, this, &RemoteServer::checkWaits);
}

RemoteServer::~RemoteServer()
{
    for (const std::shared_ptr<Client> &client : m_clients) {
        if (client->socket) {
            client->socket->disconnect(this);
            client->socket->abort();
        }
    }
    m_clients.clear();
    m_driver.reset();
}

bool RemoteServer::listen(const QString &serverName, QString *error)
{
    if (m_server->listen(serverName))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        // A socket left by a panel that ended without removing it answers no one; one that
        // answers belongs to a panel still running.
        QLocalSocket probe;
        probe.connectToServer(serverName);
        if (probe.waitForConnected(500)) {
            *error = QStringLiteral("%1 is in use by another running panel").arg(serverName);
            return false;
        }
        QLocalServer::removeServer(serverName);
        if (m_server->listen(serverName))
            return true;
    }
    *error = QStringLiteral("%1: %2").arg(serverName, m_server->errorString());
    return false;
}

QString RemoteServer::fullServerName() const
{
    return m_server->fullServerName();
}

void RemoteServer::attach(QT740Control *window)
{
    m_window = window;
    m_driver = std::make_unique<WindowDriver>(window);
    connect(m_driver.get(), &WindowDriver::operatorStopped, this, &RemoteServer::operatorStopped);
    connect(m_driver.get(), &WindowDriver::handlerReturned, this, &RemoteServer::checkWaits);
    for (int i = 0; i < 2; ++i) {
        auto *button = window->findChild<MoveButton *>(QStringLiteral("btnMove_%1").arg(i));
        if (!button)
            continue;
        // A remote hold the window ended (its window deactivated or blocked): the client
        // hears of it, and renews no more.
        connect(button, &MoveButton::holdLost, this, [this, button] {
            for (const std::shared_ptr<Client> &client : m_clients) {
                if (client->holdButton == button && client->holdDelivered) {
                    client->holdTimer->stop();
                    client->holdButton = nullptr;
                    reply(client.get(),
                        { { QStringLiteral("event"), QStringLiteral("hold-lost") },
                            { QStringLiteral("reason"), QStringLiteral("window") } });
                }
            }
        });
    }
    updateTitle();
}

void RemoteServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        QString peer;
        const auto refuse = [socket](const QString &error, const QString &message) {
            const QJsonObject line { { QStringLiteral("event"), QStringLiteral("refused") },
                { QStringLiteral("error"), error }, { QStringLiteral("message"), message } };
            socket->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
            socket->disconnectFromServer();
            socket->deleteLater();
        };
        if (!PeerCheck::isSameUser(socket->socketDescriptor(), &peer)) {
            refuse(QStringLiteral("not-permitted"),
                QStringLiteral("only the panel's own user may connect; this is %1").arg(peer));
            continue;
        }
        if (int(m_clients.size()) >= kClientLimit || !m_window) {
            refuse(QStringLiteral("too-many-clients"),
                QStringLiteral("%1 clients are connected already").arg(kClientLimit));
            continue;
        }
        socket->setParent(this);
        // Bounded on this side; a client that writes faster waits in the system's buffer.
        socket->setReadBufferSize(64 * 1024);
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->owner = ++m_nextOwner;
        client->tokens = kRequestBurst;
        client->refill.start();
        client->holdTimer = new QTimer(socket);
        client->holdTimer->setSingleShot(true);
        client->holdTimer->setInterval(kHoldLife);
        Client *raw = client.get();
        connect(client->holdTimer, &QTimer::timeout, this, [this, raw] { holdExpired(raw); });
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { dropClient(raw); });
        m_clients.push_back(client);
        reply(raw,
            { { QStringLiteral("event"), QStringLiteral("hello") },
                { QStringLiteral("protocol"), RemoteAddress::kProtocolVersion },
                { QStringLiteral("program"), QStringLiteral("qt740control") },
                { QStringLiteral("hold_ms"), int(kHoldLife.count()) } });
        updateTitle();
        emit clientCountChanged(clientCount());
        if (socket->bytesAvailable() > 0)
            readFrom(raw);
    }
}

// Whole lines into the client's queue, as far as the queue has room; an overlong line is
// refused once and skipped to its end.
void RemoteServer::readFrom(Client *client)
{
    if (client->gone || !client->socket)
        return;
    QLocalSocket *socket = client->socket;
    while (client->lines.size() < size_t(2 * kLinesPerTurn) && socket->bytesAvailable() > 0) {
        char chunk[4096];
        const qint64 got = socket->read(chunk, sizeof chunk);
        if (got <= 0)
            break;
        for (qint64 i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                if (!client->discarding)
                    client->lines.push_back(std::move(client->buffer));
                client->buffer.clear();
                client->discarding = false;
                continue;
            }
            if (client->discarding)
                continue;
            if (client->buffer.size() >= kLineLimit) {
                client->discarding = true;
                client->buffer.clear();
                replyError(client, QJsonValue(), QStringLiteral("line-too-long"),
                    QStringLiteral("a request line is at most %1 bytes").arg(kLineLimit));
                if (client->gone)
                    return;
                continue;
            }
            client->buffer.append(c);
        }
    }
    if (!client->lines.empty() && !client->takeQueued) {
        client->takeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, weak = std::weak_ptr<Client>(find(client))] {
                if (const std::shared_ptr<Client> alive = weak.lock())
                    takeLines(alive.get());
            },
            Qt::QueuedConnection);
    }
}

std::shared_ptr<RemoteServer::Client> RemoteServer::find(Client *client) const
{
    for (const std::shared_ptr<Client> &candidate : m_clients) {
        if (candidate.get() == client)
            return candidate;
    }
    return {};
}

// A turn's worth of lines: handled from the event loop, not inside the socket's signal, so that
// a wait that an action runs still hears this client's later requests.
void RemoteServer::takeLines(Client *client)
{
    const std::shared_ptr<Client> keep = find(client);
    client->takeQueued = false;
    for (int taken = 0; taken < kLinesPerTurn && !client->lines.empty() && !client->gone; ++taken) {
        const QByteArray line = std::move(client->lines.front());
        client->lines.pop_front();
        handle(client, line);
    }
    if (!client->gone)
        readFrom(client);
}

void RemoteServer::handle(Client *client, const QByteArray &line)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (line.trimmed().isEmpty())
        return;
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        replyError(client, QJsonValue(), QStringLiteral("bad-request"),
            QStringLiteral("a request is one JSON object on one line"));
        return;
    }
    const QJsonObject request = document.object();
    // A stop is never held back by the bound on requests.
    if (request.value(QStringLiteral("op")).toString() != QLatin1String("stop")) {
        const double elapsed = client->refill.restart() / 1000.0;
        client->tokens
            = std::min<double>(kRequestBurst, client->tokens + elapsed * kRequestsPerSecond);
        if (client->tokens < 1.0) {
            // Each refused request is answered, so that a client waiting for its reply learns
            // why; a client that floods without reading is let go at the bound on unread replies.
            ++client->droppedRequests;
            replyError(client, request.value(QStringLiteral("id")), QStringLiteral("rate-limited"),
                QStringLiteral("more than %1 requests a second: %2 refused so far")
                    .arg(kRequestsPerSecond)
                    .arg(client->droppedRequests));
            return;
        }
        client->tokens -= 1.0;
    }
    dispatch(client, request);
}

void RemoteServer::reply(Client *client, QJsonObject message)
{
    if (client->gone || !client->socket)
        return;
    QLocalSocket *socket = client->socket;
    // A client that leaves its replies unread is let go before they pile up.
    if (socket->bytesToWrite() > kUnreadLimit) {
        dropClient(client);
        return;
    }
    socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void RemoteServer::replyError(
    Client *client, const QJsonValue &id, const QString &error, const QString &message)
{
    QJsonObject line { { QStringLiteral("ok"), false }, { QStringLiteral("error"), error },
        { QStringLiteral("message"), message } };
    if (!id.isUndefined() && !id.isNull())
        line.insert(QStringLiteral("id"), id);
    reply(client, line);
}

// A client gone, or let go: what it holds or started stops, what it still had waiting is dropped.
void RemoteServer::dropClient(Client *client)
{
    if (client->gone)
        return;
    client->gone = true;
    const std::shared_ptr<Client> keep = find(client);
    if (m_driver)
        m_driver->cancel(client->owner);
    endHold(client);
    stopWhatItStarted(client);
    if (QLocalSocket *socket = client->socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), keep), m_clients.end());
    updateTitle();
    emit clientCountChanged(clientCount());
}

// The operator's stop wins: each client's waiting actions are dropped, its hold ends, and it may
// not move the axis again on this connection.
void RemoteServer::operatorStopped()
{
    const auto clients = m_clients;
    for (const std::shared_ptr<Client> &client : clients) {
        if (client->gone)
            continue;
        client->stoppedByOperator = true;
        m_driver->cancel(client->owner);
        endHold(client.get());
        reply(client.get(), { { QStringLiteral("event"), QStringLiteral("operator-stop") } });
    }
}

void RemoteServer::updateTitle()
{
    if (!m_window)
        return;
    m_window->setWindowTitle(
        m_clients.empty() ? Texts::windowTitle : Texts::windowTitle + Texts::remoteTitleSuffix);
}
