/*
 * Sends replies at and far beyond kReplyLimit from a fresh simulated controller to a fresh port,
 * and checks that receiveReply keeps kReplyLimit bytes: the start of the reply and its last
 * character.
 */
#include "portopening.h"
#include "ptypeer.h"
#include "serialline.h"
#include "serialport.h"

#include <QTest>

#include <memory>

// What one reply wait keeps of a device that sends far more than any reply.
class TestReplyBound : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void longReplies_data();
    void longReplies();

private:
    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<SerialPort> m_port;
};

void TestReplyBound::init()
{
    // The peer comes first, since the port opens by the peer's device path.
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
    m_port = std::make_unique<SerialPort>();
    QVERIFY(openMappedPort(*m_port, m_peer->devicePath()));
}

void TestReplyBound::cleanup()
{
    // The port goes before the peer whose device it has open.
    m_port.reset();
    m_peer.reset();
    qunsetenv("QT740_COM1");
}

void TestReplyBound::longReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<qsizetype>("kept");
    // kReplyLimit - 1 digits and the CR make exactly kReplyLimit bytes, so nothing is cut.
    QTest::newRow("just below the bound, whole")
        << QByteArray(kReplyLimit - 1, '5') + '\r' << true << kReplyLimit;
    QTest::newRow("3 MiB and a CR: the start and the CR")
        << QByteArray(3 * kReplyLimit, '5') + '\r' << true << kReplyLimit;
    QTest::newRow("3 MiB without a CR: the start and the last character")
        << QByteArray(3 * kReplyLimit, '5') + 'x' << false << kReplyLimit;
}

void TestReplyBound::longReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, complete);
    QFETCH(qsizetype, kept);
    m_peer->setResponder([reply](const QByteArray &) { return PeerReply { reply }; });
    QVERIFY(sendLine(*m_port, "Axis1:Position?"));
    QByteArray text;
    QCOMPARE(receiveReply(*m_port, &text), complete);
    // The size is checked before the content: a failed QCOMPARE returns, so back() is not reached
    // on an empty text.
    QCOMPARE(text.size(), kept);
    QCOMPARE(text.back(), reply.back());
    QCOMPARE(text.left(kept - 1), reply.left(kept - 1));
}

QTEST_GUILESS_MAIN(TestReplyBound)
#include "tst_replybound.moc"
