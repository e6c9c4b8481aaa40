// The port's writes on a line that takes nothing, as a controller switched off holds it: run by
// wine-cases held-line with COM1 mapped to a pseudo-terminal whose far end never reads, written
// full first. Every write is handed on without waiting for the line; the line holds back at most
// kHeldWriteLimit writes or kHeldOutputLimit bytes, and the write beyond that fails, releasing
// the port; the reply wait runs out with nothing; closing a held line ends.
#include "serialline.h"
#include "serialport.h"
#include "winserialdevice.h"

#include <QTest>

#include <memory>

class tst_HeldLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesUpToTheBound_data();
    void writesUpToTheBound();
    void replyWaitRunsOut();

private:
    std::unique_ptr<SerialPort> m_port;
};

void tst_HeldLine::init()
{
    m_port = std::make_unique<SerialPort>();
    m_port->setPortNumber(1);
    QVERIFY(m_port->setLineFormat(QString::fromLatin1(kLineFormat)));
    m_port->setRtsCtsFlowControl();
    QVERIFY2(m_port->open(), qPrintable(m_port->lastOpenFailure().describe()));
}

void tst_HeldLine::cleanup()
{
    // A close of a held line drops what it holds and returns.
    m_port->close();
    QVERIFY(!m_port->isOpen());
    m_port.reset();
}

void tst_HeldLine::writesUpToTheBound_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("held");

    QTest::newRow("stops: the bound of writes") << QByteArray("Stop 0\r") << kHeldWriteLimit;
    const QByteArray long_(1000, 'x');
    QTest::newRow("long lines: the bound of bytes")
        << long_ + '\r' << int(kHeldOutputLimit / (long_.size() + 1));
}

void tst_HeldLine::writesUpToTheBound()
{
    QFETCH(QByteArray, line);
    QFETCH(int, held);

    for (int written = 0; written < held; ++written)
        QVERIFY2(
            m_port->write(line), qPrintable(QStringLiteral("write %1 failed").arg(written + 1)));
    QVERIFY(m_port->isOpen());
    // The line has taken none of them: the next cannot go out.
    QVERIFY(!m_port->write(line));
    QVERIFY(!m_port->isOpen());
}

void tst_HeldLine::replyWaitRunsOut()
{
    QVERIFY(sendLine(*m_port, "*IDN?"));
    QByteArray reply("stale");
    QVERIFY(!receiveReply(*m_port, &reply, std::chrono::milliseconds(200)));
    QCOMPARE(reply, QByteArray());
    QVERIFY(m_port->isOpen());
}

QTEST_GUILESS_MAIN(tst_HeldLine)
#include "tst_heldline.moc"
