#include "messagerecorder.h"
#include "ptypeer.h"
#include "qt740control.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

// What the sanitizer keeps of freed memory would be counted as the panel's own.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0";
}
#endif

using namespace std::chrono_literals;

namespace {

constexpr int kSeconds = 30;
// The resident set may move by this much while the device chatters: allocator pages, never
// the flood itself.
constexpr long kMarginKb = 4 * 1024;

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double threadCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// A device that sends without end and never a CR, as fast as the line takes it: the panel's
// memory stays flat whether it is idle or jogging, and the idle panel does not spin on it.
class TestChatter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void idle();
    void duringJog();

private:
    void startChatter();
    // Samples the resident set once a second for kSeconds after a settling second; gives the
    // largest rise above the first sample.
    long riseOverRun();

    std::unique_ptr<ControllerPeer> m_peer;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QT740Control> m_window;
    std::atomic<bool> m_chattering { false };
    std::thread m_chatter;
};

void TestChatter::init()
{
    m_peer = std::make_unique<ControllerPeer>();
    QVERIFY(m_peer->isValid());
    qputenv("QT740_COM1", m_peer->devicePath().toLocal8Bit());
    m_messages = std::make_unique<MessageRecorder>();
    m_window = std::make_unique<QT740Control>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(m_window->isPortOpen());
}

void TestChatter::cleanup()
{
    m_chattering = false;
    if (m_chatter.joinable())
        m_chatter.join();
    m_window.reset();
    m_messages.reset();
    m_peer.reset();
    qunsetenv("QT740_COM1");
}

void TestChatter::startChatter()
{
    m_chattering = true;
    m_chatter = std::thread([this] {
        const QByteArray noise(4096, '7');
        while (m_chattering)
            m_peer->send(noise);
    });
}

long TestChatter::riseOverRun()
{
    QTest::qWait(1000);
    const long first = residentKb();
    long highest = first;
    // During a jog a tick's reply waits hold the thread for seconds: the run counts time.
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < kSeconds * 1000) {
        QTest::qWait(1000);
        highest = std::max(highest, residentKb());
    }
    qInfo("RSS %ld kB at the start, at most %ld kB", first, highest);
    return highest - first;
}

void TestChatter::idle()
{
    startChatter();
    const double cpuBefore = threadCpuSeconds();
    const long rise = riseOverRun();
    const double cpu = (threadCpuSeconds() - cpuBefore) / double(kSeconds + 1);
    QVERIFY2(rise < kMarginKb, qPrintable(QStringLiteral("RSS rose by %1 kB").arg(rise)));
    // What the line holds waits there: the window's thread does not read it over and over.
    QVERIFY2(cpu < 0.05, qPrintable(QStringLiteral("window thread CPU %1%").arg(100.0 * cpu)));
    QVERIFY(m_window->isPortOpen());
    QCOMPARE(m_messages->texts, QList<QString>());
}

// The monitor's queries during the jog read the flood in every reply wait.
void TestChatter::duringJog()
{
    auto *plus = m_window->findChild<QPushButton *>(QStringLiteral("btnMove_0"));
    QTest::mousePress(plus, Qt::LeftButton);
    QVERIFY(m_peer->waitForLines(1, 2000ms));
    startChatter();
    const long rise = riseOverRun();
    QVERIFY(m_peer->lines().count("Axis1:SB3?") >= 5); // the monitor kept asking
    QTest::mouseRelease(plus, Qt::LeftButton);
    QVERIFY2(rise < kMarginKb, qPrintable(QStringLiteral("RSS rose by %1 kB").arg(rise)));
    QVERIFY(m_window->isStopSet());
    QCOMPARE(m_messages->texts, QList<QString>());
}

QTEST_MAIN(TestChatter)
#include "tst_chatter.moc"
