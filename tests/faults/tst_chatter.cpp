#include "panelfixture.h"
#include "processcpu.h"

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

    std::unique_ptr<PanelFixture> m_panel;
    std::atomic<bool> m_chattering { false };
    std::thread m_chatter;
};

void TestChatter::init()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->peer().isValid());
    QVERIFY(m_panel->showWindow());
    QVERIFY(m_panel->window().isPortOpen());
}

void TestChatter::cleanup()
{
    m_chattering = false;
    if (m_chatter.joinable())
        m_chatter.join();
    m_panel.reset();
}

void TestChatter::startChatter()
{
    m_chattering = true;
    m_chatter = std::thread([this, &peer = m_panel->peer()] {
        const QByteArray noise(4096, '7');
        while (m_chattering)
            peer.send(noise);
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
    QVERIFY(m_panel->window().isPortOpen());
    QCOMPARE(m_panel->messages().texts, QList<QString>());
}

// The monitor's queries during the jog read the flood in every reply wait.
void TestChatter::duringJog()
{
    QPushButton *plus = m_panel->moveButton(0);
    QTest::mousePress(plus, Qt::LeftButton);
    QVERIFY(m_panel->peer().waitForLines(1, 2000ms));
    startChatter();
    const long rise = riseOverRun();
    QVERIFY(m_panel->peer().lines().count("Axis1:SB3?") >= 5); // the monitor kept asking
    QTest::mouseRelease(plus, Qt::LeftButton);
    QVERIFY2(rise < kMarginKb, qPrintable(QStringLiteral("RSS rose by %1 kB").arg(rise)));
    QVERIFY(m_panel->window().isStopSet());
    QCOMPARE(m_panel->messages().texts, QList<QString>());
}

QTEST_MAIN(TestChatter)
#include "tst_chatter.moc"
