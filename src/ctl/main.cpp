// qt740ctl: sends one request, or a script of them, to a running panel's remote endpoint and
// prints each reply. See docs/remote.md for the requests.

#include "qt740version.h"
#include "remoteaddress.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// This is a printf format whose one %s takes the default server name, so a literal percent sign
// added here has to be doubled.
const char kHelp[]
    = "Usage: qt740ctl [--remote=NAME] OP [KEY=VALUE...]\n"
      "       qt740ctl [--remote=NAME] --script FILE   (FILE - reads standard input)\n"
      "Sends requests to the remote endpoint of a panel started with qt740control --remote\n"
      "and prints each reply, one JSON line each. A request is given as words (click\n"
      "button=plus) or as one JSON object ({\"op\":\"click\",\"button\":\"plus\"}); a script has\n"
      "one request a line, '#' comments, and 'sleep MS', during which a hold is renewed.\n"
      "\n"
      "Requests: read, identity, wait [timeout_ms=MS], stop, axis axis=X..W, style\n"
      "style=continuous|step|origin, set entry=start_speed|rate|speed|step value=N,\n"
      "origin_method method=1..12, port port=N, set_position value=N, click button=plus|minus,\n"
      "press button=..., release button=..., renew.\n"
      "\n"
      "Options:\n"
      "  --remote=NAME  the panel's endpoint name or socket path (default: %s)\n"
      "  --script FILE  run the requests of FILE in order, each after the one before\n"
      "  -h, --help     show this help and end\n"
      "  -v, --version  show the version and end\n"
      "\n"
      "Exit status: 0 when every request was done, 1 when one was refused (the script stops\n"
      "there), 2 when the panel could not be reached or the command line is wrong.\n";

// Milliseconds between two renewals of a hold, and also the longest that request() and sleep()
// wait for a line before they check whether one is due.
constexpr int kRenewMs = 150;

// One connection to the panel, driven without an event loop: each wait is a blocking socket call
// with a deadline. connectTo() has to succeed before request() or sleep() is of use. Replies,
// events and the answers to renewals arrive on the same stream, so request() tells them apart by
// their "event" and "id" keys, while m_holding decides whether the waiting calls also send
// renewals.
class Client
{
public:
    bool connectTo(const QString &name)
    {
        m_socket.connectToServer(name);
        if (!m_socket.waitForConnected(3000)) {
            std::fprintf(stderr, "qt740ctl: cannot reach the panel at %s: %s\n", qPrintable(name),
                qPrintable(m_socket.errorString()));
            return false;
        }
        // The greeting has to be taken off the stream here, or the first request() would read it
        // as an event. When no line comes within 5 seconds the object is empty and fails the next
        // check too.
        const QJsonObject hello = nextLine(QDeadlineTimer(5000));
        if (hello.value(QStringLiteral("event")).toString() != QLatin1String("hello")) {
            std::fprintf(stderr, "qt740ctl: the panel did not let this client in: %s\n",
                QJsonDocument(hello).toJson(QJsonDocument::Compact).constData());
            return false;
        }
        if (hello.value(QStringLiteral("protocol")).toInt() != RemoteAddress::kProtocolVersion) {
            std::fprintf(stderr, "qt740ctl: the panel speaks protocol %d, this client %d\n",
                hello.value(QStringLiteral("protocol")).toInt(), RemoteAddress::kProtocolVersion);
            return false;
        }
        return true;
    }

    // Sends the request and gives its reply; renews a hold meanwhile.
    std::optional<QJsonObject> request(QJsonObject request)
    {
        // Ids start at 1, so a line whose id is missing or is text, which toInt() gives as 0,
        // never matches a request.
        const int id = ++m_lastId;
        request.insert(QStringLiteral("id"), id);
        write(request);
        const QString op = request.value(QStringLiteral("op")).toString();
        for (;;) {
            // The deadline bounds one turn, not the request: after 150 ms without a line the loop
            // renews and waits again, until the reply comes or the connection ends.
            const QJsonObject line = nextLine(QDeadlineTimer(kRenewMs));
            // Lines received before the connection closed are still handled; the request is given
            // up only when none is left.
            if (m_socket.state() != QLocalSocket::ConnectedState && line.isEmpty())
                return std::nullopt;
            if (line.isEmpty()) {
                renewIfHolding();
                continue;
            }
            if (line.contains(QStringLiteral("event"))) {
                std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
                if (line.value(QStringLiteral("event")).toString() == QLatin1String("hold-lost"))
                    m_holding = false;
                continue;
            }
            if (line.value(QStringLiteral("id")).toInt() != id)
                continue; // a renewal's reply
            // Only an accepted press or release changes the state, so a hold whose release was
            // refused goes on being renewed.
            if (line.value(QStringLiteral("ok")).toBool()) {
                if (op == QLatin1String("press"))
                    m_holding = true;
                else if (op == QLatin1String("release"))
                    m_holding = false;
            }
            return line;
        }
    }

    // Keeps reading during the pause, so that events are printed as they come; other lines are
    // dropped. Each wait is cut to the time left: with no lines arriving, 400 ms is waited as
    // about 150, 150 and 100. Zero or less returns at once.
    void sleep(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            const QJsonObject line
                = nextLine(QDeadlineTimer(qMin<qint64>(kRenewMs, ms - clock.elapsed())));
            if (!line.isEmpty() && line.contains(QStringLiteral("event")))
                std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            renewIfHolding();
        }
    }

private:
    void write(const QJsonObject &request)
    {
        // Compact JSON has no line feed of its own (those in strings are escaped), so the one
        // added here ends the request. The flush starts sending at once, as no event loop runs to
        // do it later.
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }

    void renewIfHolding()
    {
        // The timer is not valid before the first renewal, which therefore goes out at the first
        // call during a hold. Later calls, which sleep() makes after every line, do nothing until
        // 150 ms have passed.
        if (!m_holding || (m_lastRenew.isValid() && m_lastRenew.elapsed() < kRenewMs))
            return;
        m_lastRenew.start();
        write({ { QStringLiteral("op"), QStringLiteral("renew") },
            { QStringLiteral("id"), QStringLiteral("renew") } });
    }

    QJsonObject nextLine(QDeadlineTimer deadline)
    {
        // A complete line already buffered is returned even when the deadline has passed or the
        // socket has closed. Part of a line stays in the socket for the next call.
        while (!m_socket.canReadLine()) {
            if (m_socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
                return {};
            // At least 1 ms, as the remaining time may have reached 0 since the check above.
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        // A line that is not a JSON object gives an empty object, which callers treat like no line
        // at all.
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }

    QLocalSocket m_socket;
    int m_lastId = 0;
    bool m_holding = false;
    QElapsedTimer m_lastRenew;
};

// A request from words (OP KEY=VALUE...) or one JSON object; nothing when it is neither.
std::optional<QJsonObject> parseRequest(const QStringList &words)
{
    if (words.isEmpty())
        return std::nullopt;
    // An object that was split at its spaces, by the shell or by the script loop, is joined again
    // before it is parsed.
    if (words.first().startsWith(QLatin1Char('{'))) {
        const QJsonDocument document
            = QJsonDocument::fromJson(words.join(QLatin1Char(' ')).toUtf8());
        if (!document.isObject())
            return std::nullopt;
        return document.object();
    }
    QJsonObject request { { QStringLiteral("op"), words.first() } };
    for (const QString &word : words.mid(1)) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // Refuses a word without '=' and one with nothing before it, such as "=5". The first '='
        // divides the word, so "a=b=c" gives the key "a" and the value "b=c".
        if (equals <= 0)
            return std::nullopt;
        const QString key = word.left(equals);
        const QString value = word.mid(equals + 1);
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        // Numbers go as numbers, except the entries' values, which are typed text.
        if (isNumber && key != QLatin1String("value"))
            request.insert(key, number);
        else
            request.insert(key, value);
    }
    return request;
}

// Sends one request, prints its reply and gives the exit status: 0 when the reply is ok, 1 when it
// is not, 2 when the connection ended before it came.
int run(Client &client, const QJsonObject &request)
{
    const std::optional<QJsonObject> reply = client.request(request);
    if (!reply) {
        std::fprintf(stderr, "qt740ctl: the panel closed the connection\n");
        return 2;
    }
    std::printf("%s\n", QJsonDocument(*reply).toJson(QJsonDocument::Compact).constData());
    // On a pipe or file stdout is buffered, so without this a script's replies would show up late.
    std::fflush(stdout);
    return reply->value(QStringLiteral("ok")).toBool() ? 0 : 1;
}

} // namespace

// The arguments, a single request and the script file are checked before the connection is made,
// so that a mistake in them ends with 2 before anything is sent.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString name = QString::fromLatin1(RemoteAddress::kDefaultName);
    QString script;
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            std::printf(kHelp, qPrintable(RemoteAddress::serverName()));
            return 0;
        }
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version")) {
            std::printf(
                "qt740ctl %s (protocol %d)\n", QT740_VERSION, RemoteAddress::kProtocolVersion);
            return 0;
        }
        if (argument.startsWith(QLatin1String("--remote=")))
            name = argument.mid(9);
        else if (argument == QLatin1String("--script") && i + 1 < arguments.size())
            script = arguments.at(++i);
        else if (words.isEmpty() && argument.startsWith(QLatin1String("--"))) {
            // Reached only ahead of the first request word, also by a --script that has no file
            // after it. A later argument of this kind joins the words, and parseRequest() judges
            // it.
            std::fprintf(stderr, "qt740ctl: unknown option %s\nTry 'qt740ctl --help'.\n",
                qPrintable(argument));
            return 2;
        } else
            words.append(argument);
    }
    // Equal means both were given or neither was; exactly one of them is wanted.
    if (script.isEmpty() == words.isEmpty()) {
        std::fprintf(
            stderr, "qt740ctl: give one request or --script FILE\nTry 'qt740ctl --help'.\n");
        return 2;
    }
    std::optional<QJsonObject> single;
    if (!words.isEmpty()) {
        single = parseRequest(words);
        if (!single) {
            std::fprintf(stderr, "qt740ctl: not a request: %s\n", qPrintable(words.join(' ')));
            return 2;
        }
    }
    QFile file;
    if (!script.isEmpty()) {
        // The comma sets the file's name before opening it, within the one expression; "-" reads
        // the already open standard input instead.
        const bool opened = script == QLatin1String("-")
            ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
            : (file.setFileName(script), file.open(QIODevice::ReadOnly | QIODevice::Text));
        if (!opened) {
            std::fprintf(stderr, "qt740ctl: cannot read %s\n", qPrintable(script));
            return 2;
        }
    }

    Client client;
    if (!client.connectTo(RemoteAddress::serverName(name)))
        return 2;
    if (single)
        return run(client, *single);
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList lineWords = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A pause is carried out by the client and never sent to the panel.
        if (lineWords.first() == QLatin1String("sleep") && lineWords.size() == 2) {
            client.sleep(lineWords.at(1).toInt());
            continue;
        }
        // Lines are parsed only as they are reached, so the requests before a malformed one have
        // already been carried out.
        const std::optional<QJsonObject> request = parseRequest(lineWords);
        if (!request) {
            std::fprintf(
                stderr, "qt740ctl: %s:%d: not a request\n", qPrintable(script), lineNumber);
            return 2;
        }
        if (const int status = run(client, *request); status != 0)
            return status;
    }
    return 0;
}
