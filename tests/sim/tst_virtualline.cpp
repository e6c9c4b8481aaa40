/*
 * Drives the controller's end of the line on a manual clock, so delays are exact and no test
 * sleeps. start() builds a model and a line for the given options, receive() feeds in the host's
 * bytes, and takeDue() hands out what is due at the clock's present time. Time moves only when a
 * test calls advance().
 */
#include "clock.h"
#include "controllermodel.h"
#include "transcript.h"
#include "virtualline.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

// The controller's end of the line on a manual clock: when each reply byte falls due under
// the line options, and in which order.
class TestVirtualLine : public QObject
{
    Q_OBJECT

private slots:
    void replyTiming_data();
    void replyTiming();
    void repliesKeepTheirOrder();
    void transcriptStampsWhenRepliesGoOut();

private:
    void start(const QString &options, Transcript *transcript = nullptr);

    // Declared first and so destroyed last, after the model and the line that were built on it.
    ManualClock m_clock;
    std::unique_ptr<ControllerModel> m_model;
    std::unique_ptr<VirtualLine> m_line;
};

void TestVirtualLine::start(const QString &options, Transcript *transcript)
{
    ControllerOptions parsed;
    QString error;
    QVERIFY2(parsed.parse(options, &error), qPrintable(error));
    // The line was built on the model, so it goes first, and both go before the clock is set back.
    m_line.reset();
    m_model.reset();
    m_clock = ManualClock(); // every case starts at time 0
    m_model = std::make_unique<ControllerModel>(parsed, m_clock);
    m_line = std::make_unique<VirtualLine>(*m_model, m_clock, transcript);
}

void TestVirtualLine::replyTiming_data()
{
    QTest::addColumn<QString>("options");
    // What the host can read at each millisecond 0, 1, 2, ... after the line went out.
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::newRow("at once") << QString() << QList<QByteArray> { "2\r" };
    QTest::newRow("delay") << QStringLiteral("delay=3") << QList<QByteArray> { "", "", "", "2\r" };
    // With a gap of 2 ms the digit is due at 0, nothing at 1 and the CR at 2.
    QTest::newRow("pieces") << QStringLiteral("pieces,piece-gap=2")
                            << QList<QByteArray> { "2", "", "\r" };
    QTest::newRow("crlf") << QStringLiteral("crlf") << QList<QByteArray> { "2\r\n" };
    QTest::newRow("crlf in pieces")
        << QStringLiteral("crlf,pieces,piece-gap=1") << QList<QByteArray> { "2", "\r", "\n" };
    QTest::newRow("delay and pieces")
        << QStringLiteral("delay=2,pieces,piece-gap=1") << QList<QByteArray> { "", "", "2", "\r" };
    QTest::newRow("silent") << QStringLiteral("silent") << QList<QByteArray> { "", "", "" };
}

void TestVirtualLine::replyTiming()
{
    QFETCH(QString, options);
    QFETCH(QList<QByteArray>, arrivals);
    // With no options this gives ",axes=2", so the parser has to accept an empty item.
    start(options + QStringLiteral(",axes=2"));
    m_line->receive("CONTA?\r");
    for (const QByteArray &expected : arrivals) {
        // Taken before the clock advances, so the first entry stands for time 0.
        QCOMPARE(m_line->takeDue(), expected);
        m_clock.advance(1ms);
    }
    // Nothing more comes, and nothing more is announced.
    QVERIFY(!m_line->nextDue());
    m_clock.advance(1s);
    QCOMPARE(m_line->takeDue(), QByteArray());
}

void TestVirtualLine::repliesKeepTheirOrder()
{
    start(QStringLiteral("delay=100"));
    m_line->receive("CONTA?\r");
    m_clock.advance(50ms);
    m_line->receive("Axis9:SB3?\r");
    // An absolute time on the clock, not the time left: at 50 ms it still says 100 ms, and the
    // second reply does not change it.
    QCOMPARE(m_line->nextDue(), std::optional<MonotonicClock::Duration>(100ms));
    m_clock.advance(49ms);
    QCOMPARE(m_line->takeDue(), QByteArray());
    m_clock.advance(1ms);
    QCOMPARE(m_line->takeDue(), QByteArray("4\r"));
    m_clock.advance(50ms);
    // Its query came at 50 ms, so with the delay of 100 ms it is due at 150 ms.
    QCOMPARE(m_line->takeDue(), QByteArray("0\r"));

    // A reply in pieces is never interleaved with the next one.
    start(QStringLiteral("pieces,piece-gap=10"));
    m_line->receive("CONTA?\rMotionAll?\r");
    QByteArray bytes;
    // Takes at 0, 10, 20, 30 and 40 ms for a total of four bytes.
    for (int i = 0; i < 5; ++i) {
        bytes += m_line->takeDue();
        m_clock.advance(10ms);
    }
    QCOMPARE(bytes, QByteArray("4\r0\r"));
}

void TestVirtualLine::transcriptStampsWhenRepliesGoOut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.txt"));
    {
        Transcript transcript(path);
        QVERIFY(transcript.isOpen());
        start(QStringLiteral("delay=250"), &transcript);
        m_clock.advance(1500ms);
        m_line->receive("CONTA?\rStop 1\r");
        m_clock.advance(1s);
        m_line->receive("*IDN?\r");
        // Called at 2.5 s, yet the first reply is stamped 1.75 s, when it fell due, and is listed
        // before the query of 2.5 s. The identity reply is due at 2.75 s and leaves no entry.
        m_line->takeDue();
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = file.readAll().split('\n');
    const QList<QByteArray> expected = {
        "1.500000 < CONTA?",
        "1.500000 < Stop 1",
        "1.500000 ! Stop 1",
        "1.750000 > 4",
        "2.500000 < *IDN?",
        "",
    };
    QCOMPARE(entries, expected);
}

QTEST_APPLESS_MAIN(TestVirtualLine)
#include "tst_virtualline.moc"
