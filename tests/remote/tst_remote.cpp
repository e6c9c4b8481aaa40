// Mouse events go through the window, as the window system delivers them: the operator's clicks
// meet the input gate as the remote's do.
#define QTEST_QPA_MOUSE_HANDLING

#include "motionlines.h"
#include "panelfixture.h"
#include "remoteserver.h"
#include "scriptclient.h"
#include "texts.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace MotionLines;

namespace {

const QByteArray kStop = "Stop 0";
const QByteArray kJog = "Axis1" + kProfile + ":GO CWJ";

QJsonObject op(const char *name, QJsonObject arguments = {})
{
    arguments.insert(QStringLiteral("op"), QLatin1String(name));
    return arguments;
}

QString errorOf(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("ok")).toBool()
        ? QStringLiteral("ok")
        : reply.value(QStringLiteral("error")).toString();
}

// A controller whose axis runs from a move command until a Stop, for waits that last until the
// test ends them.
class MovingController
{
public:
    PeerReply answer(const QByteArray &line)
    {
        if (line.contains(":GO ") || line.contains(":Go "))
            moving = keepMoving.load();
        if (line == kStop)
            moving = false;
        if (line == "MotionAll?")
            return { moving ? "1\r" : "0\r" };
        return ControllerPeer::standardReply(line);
    }
    std::atomic<bool> moving { false };
    std::atomic<bool> keepMoving { false };
};

} // namespace

using Request = QJsonObject;
Q_DECLARE_METATYPE(Request)

// A script on the remote endpoint operates the real window on a pseudo-terminal controller,
// through the window's input: the same lines, the same refusals, the operator's stop first.
class TestRemote : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void titleTellsOfAScript();
    void stepScanWireLines();
    void jogClientGoneStops();
    void jogOfAKilledProcessStops();
    void expiredHoldStops();
    void refusedWhileLocked_data();
    void refusedWhileLocked();
    void entryRefusals_data();
    void entryRefusals();
    void moveRefusedWithoutABox();
    void operatorStopWins();
    void remoteStopDuringAStep();
    void socketIsTheUsersAlone();
    void foreignUserRefused();
    void badInput_data();
    void badInput();
    void floodLeavesTheStop();
    void clientThatNeverReadsIsLetGo();
    void clientLimit();

private:
    QString path() const { return m_server->fullServerName(); }
    // Lines on the wire now, from any thread.
    Lines wire() const { return m_panel->peer().lines(); }
    // The step wait goes on until a stop; false when it did not begin.
    bool startEndlessStep(ScriptClient &client);

    QTemporaryDir m_dir;
    std::shared_ptr<MovingController> m_moving;
    std::unique_ptr<PanelFixture> m_panel;
    std::unique_ptr<RemoteServer> m_server;
};

void TestRemote::init()
{
    m_moving = std::make_shared<MovingController>();
    m_panel = std::make_unique<PanelFixture>(
        [moving = m_moving](const QByteArray &line) { return moving->answer(line); });
    QVERIFY(m_panel->openConnected());
    m_server = std::make_unique<RemoteServer>();
    QString error;
    QVERIFY2(m_server->listen(m_dir.filePath(QStringLiteral("panel.socket")), &error),
        qPrintable(error));
    m_server->attach(&m_panel->window());
}

void TestRemote::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo("lines: %s", m_panel->peer().lines().mid(0, 40).join(" | ").constData());
    m_server.reset();
    m_panel.reset();
}

// Connects and reads the greeting; null when the panel did not let the client in.
std::unique_ptr<ScriptClient> connected(const QString &path)
{
    auto client = std::make_unique<ScriptClient>(path);
    if (!client->isConnected()
        || client->greeting().value(QStringLiteral("event")).toString() != QLatin1String("hello"))
        return {};
    return client;
}

bool isOk(const QJsonObject &reply)
{
    return reply.value(QStringLiteral("ok")).toBool();
}

void TestRemote::titleTellsOfAScript()
{
    std::atomic<bool> in { false };
    std::atomic<bool> seen { false };
    bool ok = false;
    std::thread script([&] {
        auto client = connected(path());
        ok = client != nullptr;
        in = true;
        while (!seen)
            std::this_thread::yield();
    });
    QTRY_VERIFY(in.load());
    QVERIFY(ok);
    QTRY_COMPARE(m_panel->window().windowTitle(), Texts::windowTitle + Texts::remoteTitleSuffix);
    seen = true;
    script.join();
    QTRY_COMPARE(m_panel->window().windowTitle(), Texts::windowTitle);
}

void TestRemote::stepScanWireLines()
{
    QString position;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        SCRIPT_CHECK(script, isOk(client->request(op("style", { { "style", "step" } }))));
        SCRIPT_CHECK(
            script, isOk(client->request(op("set", { { "entry", "step" }, { "value", "250" } }))));
        m_panel->peer().clear();
        for (int i = 0; i < 2; ++i) {
            SCRIPT_CHECK(script, isOk(client->request(op("click", { { "button", "plus" } }))));
            const QJsonObject done = client->request(op("wait"));
            SCRIPT_CHECK(script, isOk(done));
            SCRIPT_CHECK(script, !done.value("busy").toBool());
            position = done.value("position").toString();
        }
    }));
    const QByteArray step = "Axis1" + kProfile + ":Pulse 250:Go CW";
    const Lines once = Lines { step } + refresh(1) + Lines { "MotionAll?" } + refresh(1);
    QCOMPARE(wire(), once + once);
    QCOMPARE(position, m_panel->control<QLineEdit>("txtPosition")->text());
    QVERIFY(m_panel->messages().texts.isEmpty());
}

void TestRemote::jogClientGoneStops()
{
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        m_panel->peer().clear();
        SCRIPT_CHECK(script, isOk(client->request(op("press", { { "button", "plus" } }))));
        SCRIPT_CHECK(script, m_panel->peer().waitForLines(1, std::chrono::seconds(10)));
        SCRIPT_CHECK(script, wire().first() == kJog);
        // The client's process is killed: its end of the socket closes without a word.
        client->kill();
    }));
    QTRY_VERIFY(wire().contains(kStop));
    QCOMPARE(wire().first(), kJog);
    QTRY_COMPARE(m_server->clientCount(), 0);
    QCOMPARE(m_panel->window().windowTitle(), Texts::windowTitle);
}

// The client is a process of its own, killed while its jog runs.
void TestRemote::jogOfAKilledProcessStops()
{
    m_panel->peer().clear();
    const QString socketPath = path();
    const pid_t child = ::fork();
    if (child == 0) {
        ScriptClient client(socketPath);
        client.greeting();
        client.request(op("press", { { "button", "plus" } }));
        // It renews its hold until it is killed: only its end can end the jog.
        for (;;) {
            client.request(op("renew"));
            ::usleep(100000);
        }
    }
    QVERIFY(child > 0);
    QTRY_VERIFY(wire().contains(kJog));
    QVERIFY(!wire().contains(kStop));
    QCOMPARE(::kill(child, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QTRY_VERIFY(wire().contains(kStop));
    QVERIFY(wire().indexOf(kStop) > wire().indexOf(kJog));
    QTRY_COMPARE(m_server->clientCount(), 0);
}

void TestRemote::expiredHoldStops()
{
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        m_panel->peer().clear();
        SCRIPT_CHECK(script, isOk(client->request(op("press", { { "button", "minus" } }))));
        // Never renewed: the hold is lost, as the operator's is when the pointer is taken away.
        SCRIPT_CHECK(script, client->waitForEvent("hold-lost"));
        const QJsonObject renew = client->request(op("renew"));
        SCRIPT_CHECK(script, isOk(renew) && !renew.value("holding").toBool());
    }));
    QTRY_VERIFY(wire().contains(kStop));
    QVERIFY(wire().first().endsWith(":GO CCWJ"));
}

bool TestRemote::startEndlessStep(ScriptClient &client)
{
    m_moving->keepMoving = true;
    return isOk(client.request(op("style", { { "style", "step" } })))
        && isOk(client.request(op("click", { { "button", "plus" } })))
        && client.request(op("read")).value("busy").toBool();
}

void TestRemote::refusedWhileLocked_data()
{
    QTest::addColumn<Request>("request");
    QTest::newRow("a move button") << op("click", { { "button", "minus" } });
    QTest::newRow("the step amount") << op("set", { { "entry", "step" }, { "value", "5" } });
    QTest::newRow("a move style") << op("style", { { "style", "continuous" } });
    QTest::newRow("the origin method") << op("origin_method", { { "method", 3 } });
    QTest::newRow("the port") << op("port", { { "port", 2 } });
    QTest::newRow("the position preset") << op("set_position", { { "value", "10" } });
}

void TestRemote::refusedWhileLocked()
{
    QFETCH(Request, request);
    qsizetype before = 0;
    QString message;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        const qsizetype start = wire().size();
        SCRIPT_CHECK(script, startEndlessStep(*client));
        // The step's own Go line is written before the lock, but the peer may record it after
        // the reply to the click has come: the lines after it are the ones to judge.
        SCRIPT_CHECK(
            script, m_panel->peer().waitForLines(int(start) + 1, std::chrono::seconds(10)));
        const Lines sofar = wire();
        qsizetype go = start;
        while (go < sofar.size() && !sofar.at(go).contains(":Go"))
            ++go;
        SCRIPT_CHECK(script, go < sofar.size());
        before = go + 1;
        const QJsonObject reply = client->request(request);
        message = reply.value("message").toString();
        SCRIPT_CHECK(script, errorOf(reply) == "disabled");
        // Nothing waits for after the lock: the stop ends the wait.
        SCRIPT_CHECK(script, isOk(client->request(op("stop"))));
        SCRIPT_CHECK(script, isOk(client->request(op("wait"))));
    }));
    QVERIFY2(message.contains("locked") || message.contains("disabled"), qPrintable(message));
    const Lines after = wire().mid(before);
    QVERIFY(after.contains(kStop));
    for (const QByteArray &line : after)
        QVERIFY2(!line.contains(":Go") && !line.contains("Preset") && !line.contains("*IDN?"),
            line.constData());
    QCOMPARE(m_panel->window().currentPort(), qint16(1));
    QVERIFY(m_panel->messages().texts.isEmpty());
}

void TestRemote::entryRefusals_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("message");
    QTest::newRow("start speed 0")
        << op("set", { { "entry", "start_speed" }, { "value", "0" } }) << Texts::badStartSpeed;
    QTest::newRow("rate of letters")
        << op("set", { { "entry", "rate" }, { "value", "abc" } }) << Texts::badRate;
    QTest::newRow("speed too high")
        << op("set", { { "entry", "speed" }, { "value", 1000000 } }) << Texts::badDriveSpeed;
    QTest::newRow("a negative step")
        << op("set", { { "entry", "step" }, { "value", "-1" } }) << Texts::badStep;
    QTest::newRow("a preset out of range")
        << op("set_position", { { "value", "100000000" } }) << Texts::badNewPosition;
}

void TestRemote::entryRefusals()
{
    QFETCH(Request, request);
    QFETCH(QString, message);
    const QString before = m_panel->control<QLineEdit>("txtLSpeed")->text();
    QJsonObject reply;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        reply = client->request(request);
    }));
    QCOMPARE(errorOf(reply), "refused");
    QCOMPARE(reply.value("message").toString(), message);
    QCOMPARE(m_panel->control<QLineEdit>("txtLSpeed")->text(), before);
    QVERIFY(m_panel->messages().texts.isEmpty());
    QVERIFY(wire().isEmpty());
}

// The operator typed a speed that a move refuses; the remote's click gets the refusal's text,
// and no box waits for a person. The preset goes through its dialog without a person too.
void TestRemote::moveRefusedWithoutABox()
{
    m_panel->control<QLineEdit>("txtSpeed")->setText(QStringLiteral("0"));
    QJsonObject refused;
    QJsonObject preset;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        SCRIPT_CHECK(script, isOk(client->request(op("style", { { "style", "step" } }))));
        refused = client->request(op("click", { { "button", "plus" } }));
        preset = client->request(op("set_position", { { "value", -1234 } }));
    }));
    QCOMPARE(errorOf(refused), "refused");
    QCOMPARE(refused.value("message").toString(), Texts::badDriveSpeed);
    QVERIFY(m_panel->messages().texts.isEmpty());
    QCOMPARE(errorOf(preset), "ok");
    QCOMPARE(wire().first(), QByteArray("Axis1:Position -1234"));
}

void TestRemote::operatorStopWins()
{
    std::atomic<bool> stepRuns { false };
    QJsonObject waited;
    QJsonObject after;
    QJsonObject fresh;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        SCRIPT_CHECK(script, startEndlessStep(*client));
        const int wait = client->send(op("wait"));
        // The operator clicks 停止 in the window.
        onPanelThread([this] { QTest::mouseClick(m_panel->control("btnStop"), Qt::LeftButton); });
        SCRIPT_CHECK(script, client->waitForEvent("operator-stop"));
        waited = client->reply(wait);
        after = client->request(op("click", { { "button", "plus" } }));
        SCRIPT_CHECK(script, isOk(client->request(op("read"))));
        auto next = connected(path());
        SCRIPT_CHECK(script, next);
        fresh = next->request(op("axis", { { "axis", "Y" } }));
        stepRuns = true;
    }));
    QVERIFY(stepRuns.load());
    QVERIFY(wire().contains(kStop));
    QCOMPARE(errorOf(waited), "ok");
    // The script moves nothing more on that connection; a new one may.
    QCOMPARE(errorOf(after), "operator-stopped");
    QCOMPARE(errorOf(fresh), "ok");
    QCOMPARE(m_panel->window().currentAxis(), qint16(2));
}

void TestRemote::remoteStopDuringAStep()
{
    QJsonObject done;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        auto other = connected(path());
        SCRIPT_CHECK(script, client && other);
        SCRIPT_CHECK(script, startEndlessStep(*client));
        const int wait = client->send(op("wait"));
        // Another client's stop goes ahead of everything.
        SCRIPT_CHECK(script, isOk(other->request(op("stop"))));
        SCRIPT_CHECK(script, wire().contains(kStop));
        done = client->reply(wait);
    }));
    QCOMPARE(errorOf(done), "ok");
    QCOMPARE(done.value("stop_set").toBool(), true);
}

void TestRemote::socketIsTheUsersAlone()
{
    const QFileInfo socket(path());
    QVERIFY(socket.exists());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(socket.permissions() & others, QFile::Permissions());
    QCOMPARE(socket.ownerId(), uint(geteuid()));
}

// Another user's process reaches the socket (its mode opened on purpose here, as a folder of
// looser rights would): the panel refuses it by the kernel's word on who it is.
void TestRemote::foreignUserRefused()
{
    if (geteuid() != 0)
        QSKIP("changing to another user needs root");
    const QByteArray socketPath = path().toLocal8Bit();
    QVERIFY(::chmod(socketPath.constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ScriptClient client(QString::fromLocal8Bit(socketPath));
        if (!client.isConnected())
            ::_exit(4);
        const QByteArray said = QJsonDocument(client.nextLine()).toJson(QJsonDocument::Compact);
        (void)!::write(pipeFds[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The child's whole answer comes while the panel runs its events.
    QByteArray said;
    const auto readToEnd = [&] {
        pollfd wait { pipeFds[0], POLLIN, 0 };
        if (::poll(&wait, 1, 0) <= 0)
            return false;
        char buffer[512];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0)
            said.append(buffer, got);
        return got == 0;
    };
    QTRY_VERIFY(readToEnd());
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY2(said.contains("\"not-permitted\""), said.constData());
    QCOMPARE(m_server->clientCount(), 0);
}

void TestRemote::badInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");
    QTest::newRow("garbage") << QByteArray("\x01\xff garbage {\n", 13) << "bad-request";
    QTest::newRow("a JSON array") << QByteArray("[1,2]\n") << "bad-request";
    QTest::newRow("no op") << QByteArray("{\"id\":99}\n") << "unknown-request";
    QTest::newRow("an unknown op") << QByteArray("{\"op\":\"format_disk\"}\n") << "unknown-request";
    QTest::newRow("a bad axis") << QByteArray("{\"op\":\"axis\",\"axis\":\"Q\"}\n")
                                << "bad-request";
    QTest::newRow("a number out of range")
        << QByteArray("{\"op\":\"origin_method\",\"method\":1e300}\n") << "bad-request";
    QTest::newRow("a megabyte line") << QByteArray(1 << 20, 'x') + '\n' << "line-too-long";
}

void TestRemote::badInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    QJsonObject first;
    QJsonObject read;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        client->sendRaw(input);
        first = client->nextLine();
        // The connection goes on.
        read = client->request(op("read"));
    }));
    QCOMPARE(first.value("error").toString(), error);
    QCOMPARE(errorOf(read), "ok");
    QVERIFY(wire().isEmpty());
}

// Ten thousand reads at once from one client: beyond the rate they are dropped with an error;
// another client's stop still goes out, and the window's monitor still refreshes.
void TestRemote::floodLeavesTheStop()
{
    bool limited = false;
    QVERIFY(Script::run([&](Script &script) {
        auto flood = connected(path());
        auto other = connected(path());
        SCRIPT_CHECK(script, flood && other);
        QByteArray lines;
        for (int i = 0; i < 10000; ++i)
            lines += "{\"op\":\"read\"}\n";
        m_panel->peer().clear();
        std::thread writer([&] { flood->sendRaw(lines); });
        SCRIPT_CHECK(script, isOk(other->request(op("stop"))));
        SCRIPT_CHECK(script, wire().contains(kStop));
        writer.join();
        for (QJsonObject line = flood->nextLine(); !line.isEmpty(); line = flood->nextLine(2000))
            limited = limited || errorOf(line) == "rate-limited";
    }));
    QVERIFY(limited);
    // The stop's refresh came to its end meanwhile.
    QTRY_VERIFY(wire().contains("Axis1:Position?"));
}

void TestRemote::clientThatNeverReadsIsLetGo()
{
    QJsonObject read;
    QVERIFY(Script::run([&](Script &script) {
        auto client = connected(path());
        SCRIPT_CHECK(script, client);
        const QByteArray line = "{\"op\":\"read\"}\n";
        // Requests within the rate, their replies never read: the panel lets the client go
        // before its replies pile up, and the socket ends.
        bool ended = false;
        for (int i = 0; i < 200000 && !ended; ++i) {
            ended = ::send(client->fd(), line.constData(), size_t(line.size()), MSG_NOSIGNAL) < 0;
            if (i % 100 == 99)
                std::this_thread::yield();
        }
        SCRIPT_CHECK(script, ended);
        auto next = connected(path());
        SCRIPT_CHECK(script, next);
        read = next->request(op("read"));
    }));
    QCOMPARE(errorOf(read), "ok");
}

void TestRemote::clientLimit()
{
    QJsonObject refused;
    QJsonObject identity;
    QVERIFY(Script::run([&](Script &script) {
        std::vector<std::unique_ptr<ScriptClient>> clients;
        for (int i = 0; i < RemoteServer::kClientLimit; ++i) {
            clients.push_back(connected(path()));
            SCRIPT_CHECK(script, clients.back());
        }
        ScriptClient extra(path());
        refused = extra.greeting();
        identity = clients.front()->request(op("identity"));
    }));
    QCOMPARE(refused.value("error").toString(), "too-many-clients");
    QCOMPARE(errorOf(identity), "ok");
    QCOMPARE(identity.value("axes").toInt(), 4);
}

QTEST_MAIN(TestRemote)
#include "tst_remote.moc"
