// The remote endpoint against the virtual controller in the process (the port map's "sim"), so
// that it runs wherever the panel does: a local socket on Linux, a named pipe on Windows. The
// script's client is a QLocalSocket on a thread of its own, as a script's process would be.

#include "messagebox.h"
#include "portmap.h"
#include "qt740control.h"
#include "remoteaddress.h"
#include "remoteserver.h"
#include "simport.h"
#include "texts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// A blocking client, used from the script's thread only.
class Client
{
public:
    // A failed connection leaves the greeting an empty object, so isIn() is false and the script
    // can return early. On success the greeting is the first line the server sends, read here
    // before a request can go out.
    explicit Client(const QString &name)
    {
        m_socket.connectToServer(name);
        if (m_socket.waitForConnected(5000))
            greeting = line();
    }
    bool isIn() const { return greeting.value(QStringLiteral("event")) == QLatin1String("hello"); }
    // Ids start at 1, so a line without an id reads as 0 and can't match. Lines with another id
    // are read and dropped until the matching reply comes. An empty object, which line() gives on
    // a timeout or a lost connection, ends the wait too.
    QJsonObject request(QJsonObject request)
    {
        request.insert(QStringLiteral("id"), ++m_id);
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
        for (;;) {
            const QJsonObject next = line();
            if (next.isEmpty() || next.value(QStringLiteral("id")).toInt() == m_id)
                return next;
        }
    }
    // Adds neither an id nor a line end: the caller supplies the '\n' and reads the answer with
    // line(), since request() would look for an id.
    void raw(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Buffered lines are handed out before the state is looked at, so a reply that came just ahead
    // of a disconnect is still read. The 20 seconds count anew for each wait, not for the whole
    // line.
    QJsonObject line()
    {
        while (!m_socket.canReadLine()) {
            if (m_socket.state() != QLocalSocket::ConnectedState
                || !m_socket.waitForReadyRead(20000))
                return {};
        }
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    // abort() closes at once, without a farewell to the server, which is what a script that dies
    // looks like.
    void kill() { m_socket.abort(); }

    QJsonObject greeting;

private:
    QLocalSocket m_socket;
    int m_id = 0;
};

// The name goes in last, so it replaces an "op" already among the arguments.
QJsonObject op(const char *name, QJsonObject arguments = {})
{
    arguments.insert(QStringLiteral("op"), QLatin1String(name));
    return arguments;
}

// An empty reply has neither field and gives an empty string, so a lost connection never passes
// for "ok".
QString outcome(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("ok")).toBool()
        ? QStringLiteral("ok")
        : reply.value(QStringLiteral("error")).toString();
}

// Runs the script on its own thread while the window's thread runs its events.
void runScript(const std::function<void()> &script)
{
    // The server and the window live on the test's thread and answer only while its events run, so
    // joining straight away would leave the client waiting for replies that can't come. Scripts
    // only record what they saw; the checks follow after the join, when the script no longer
    // touches the captured variables.
    std::atomic<bool> done { false };
    std::thread thread([&] {
        script();
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 120000));
    thread.join();
}

} // namespace

class TestRemoteSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endpointName();
    void stepScan();
    void jogOfAClientThatGoes();
    void refusals_data();
    void refusals();
    void badLines_data();
    void badLines();

private:
    QString m_name;
    // The server is attached to this window by plain pointer. Members are destroyed in reverse
    // order, so the window has to stay declared ahead of the server.
    std::unique_ptr<QT740Control> m_window;
    std::unique_ptr<RemoteServer> m_server;
    QStringList m_boxes;
};

void TestRemoteSim::initTestCase()
{
    registerSimScheme();
    // The collected texts let a test check that a remote request put no message box before the
    // user.
    MessageBox::setHook([this](QWidget *, const QString &text) { m_boxes.append(text); });
}

// Runs before each test and each data row, so no position or style carries over. The port variable
// is set before the window is made, as the window is expected to have its port open once shown.
// The random part of the name keeps runs at the same time from meeting on one endpoint.
void TestRemoteSim::init()
{
    resetSimControllers();
    m_boxes.clear();
    qputenv("QT740_COM1", "sim");
    m_window = std::make_unique<QT740Control>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->isPortOpen());
    m_server = std::make_unique<RemoteServer>();
    QString error;
    m_name = RemoteAddress::serverName(
        QStringLiteral("qt740test-") + QUuid::createUuid().toString(QUuid::Id128));
    QVERIFY2(m_server->listen(m_name, &error), qPrintable(error));
    m_server->attach(m_window.get());
}

// The server goes first, while the window it is attached to still exists.
void TestRemoteSim::cleanup()
{
    m_server.reset();
    m_window.reset();
    qunsetenv("QT740_COM1");
}

// The pipe name carries the user's name at its end; elsewhere the endpoint is a socket file. A
// full path given as the name is kept as it is.
void TestRemoteSim::endpointName()
{
#ifdef Q_OS_WIN
    QVERIFY(m_server->fullServerName().startsWith(QLatin1String("\\\\.\\pipe\\qt740test-")));
    QVERIFY(
        m_server->fullServerName().endsWith(QLatin1Char('-') + qEnvironmentVariable("USERNAME")));
#else
    QVERIFY(m_server->fullServerName().endsWith(QLatin1String(".socket")));
#endif
    QCOMPARE(
        RemoteAddress::serverName(QStringLiteral("/tmp/x.sock")), QStringLiteral("/tmp/x.sock"));
}

// Each click moves 40 pulses on, and "wait" replies with the position reached: 40, 80, 120. A
// click that isn't "ok" ends the script early, leaving the list short, so the comparison fails.
void TestRemoteSim::stepScan()
{
    QStringList positions;
    QJsonObject identity;
    runScript([&] {
        Client client(m_server->fullServerName());
        if (!client.isIn())
            return;
        identity = client.request(op("identity"));
        client.request(op("style", { { "style", "step" } }));
        client.request(op("set", { { "entry", "step" }, { "value", 40 } }));
        for (int i = 0; i < 3; ++i) {
            if (outcome(client.request(op("click", { { "button", "plus" } }))) != "ok")
                return;
            positions.append(client.request(op("wait")).value("position").toString());
        }
    });
    QCOMPARE(identity.value("axes").toInt(), 4);
    QCOMPARE(identity.value("identity").toString(), QStringLiteral("KORVEN,QT740,SIM,1.00"));
    QCOMPARE(positions, QStringList({ "40", "80", "120" }));
    QVERIFY(m_boxes.isEmpty());
}

// A jog whose client goes without a word: the jog stops, as a lost hold does.
void TestRemoteSim::jogOfAClientThatGoes()
{
    QJsonObject pressed;
    runScript([&] {
        Client client(m_server->fullServerName());
        pressed = client.request(op("press", { { "button", "minus" } }));
        // A second connection, because the first is about to be cut and can't report what the axis
        // does afterwards.
        Client watcher(m_server->fullServerName());
        // The cut has to come while the axis is seen moving; otherwise the test could pass without
        // a jog to stop.
        while (!watcher.request(op("read")).value("moving").toBool()) { }
        client.kill();
        while (watcher.request(op("read")).value("moving").toBool()) { }
    });
    QCOMPARE(outcome(pressed), "ok");
    QTRY_VERIFY(!m_window->isBusy());
    QVERIFY(m_window->isStopSet());
    // Both clients are gone by now, the watcher with the end of the script. The server learns of
    // it through events, hence the retry.
    QTRY_COMPARE(m_server->clientCount(), 0);
}

void TestRemoteSim::refusals_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    // The move style clicked first, none when empty.
    QTest::addColumn<QString>("style");
    QTest::newRow("a start speed the move refuses")
        << op("set", { { "entry", "start_speed" }, { "value", "10000" } }) << "refused"
        << Texts::badStartSpeed << "";
    QTest::newRow("the step amount in continuous style")
        << op("set", { { "entry", "step" }, { "value", "5" } }) << "disabled"
        << "disabled"
        << "continuous";
    QTest::newRow("a press in step style") << op("press", { { "button", "plus" } }) << "refused"
                                           << "press and release are for continuous style"
                                           << "step";
    // The message is built for the same port number as the request, 9.
    QTest::newRow("a missing port")
        << op("port", { { "port", 9 } }) << "refused" << Texts::portMissing(9) << "";
}

void TestRemoteSim::refusals()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, style);
    QJsonObject reply;
    runScript([&] {
        Client client(m_server->fullServerName());
        // Sent on the same connection and answered before the request under test, so the style is
        // already in force.
        if (!style.isEmpty())
            client.request(op("style", { { "style", style } }));
        reply = client.request(request);
    });
    QCOMPARE(outcome(reply), error);
    // Only the beginning is compared, so a row may give just the fixed part of a message.
    QVERIFY2(reply.value("message").toString().startsWith(message),
        qPrintable(reply.value("message").toString()));
    QVERIFY(m_boxes.isEmpty());
}

void TestRemoteSim::badLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("stop now\n") << "bad-request";
    QTest::newRow("an unknown op") << QByteArray("{\"op\":\"jump\"}\n") << "unknown-request";
    QTest::newRow("a long line") << QByteArray(100000, '{') + '\n' << "line-too-long";
}

// The bad line has no id, so its answer is read with line(). The "read" after it shows that one
// bad line doesn't cost the client its connection.
void TestRemoteSim::badLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    QJsonObject first;
    QJsonObject after;
    runScript([&] {
        Client client(m_server->fullServerName());
        client.raw(line);
        first = client.line();
        after = client.request(op("read"));
    });
    QCOMPARE(first.value("error").toString(), error);
    QCOMPARE(outcome(after), "ok");
}

QTEST_MAIN(TestRemoteSim)
#include "tst_remotesim.moc"
