#include "panelfixture.h"
#include "processcpu.h"
#include "serialport.h"
#include "simport.h"
#include "texts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmapCache>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <memory>
#include <optional>

namespace {

constexpr int kWarmUpCycles = 20;
// The settled RSS may grow by this much between the end of the warm-up and the end of the run:
// room for the heap's own fragmentation and the entries' undo histories (a few kB a cycle),
// far below what a leak of a few bytes per exchange (over a million of them) would take.
constexpr long kRssMarginKb = 4096;

// RSS without what Qt keeps only to draw faster: its pixmap cache (up to 10 MiB; a move style
// click that changes the boxes' look empties it). Freed heap pages go back to the system before
// the reading.
long settledRssKb()
{
    QPixmapCache::clear();
    ::malloc_trim(0);
    return residentKb();
}

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// A device between the panel and the virtual controller that notes, in a file, every write
// the panel made and every read that brought it bytes, in the order they happened.
class TapDevice final : public PortDevice
{
public:
    TapDevice(std::unique_ptr<SerialPort> inner, const QString &path)
        : m_inner(std::move(inner))
    {
        m_file.setFileName(path);
        // Unbuffered: the record is complete at every moment.
        m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }

    bool write(const QByteArray &data) override
    {
        note('W', data);
        return m_inner->write(data);
    }
    bool read(QByteArray *data) override
    {
        QByteArray got;
        const bool ok = m_inner->readAll(&got);
        if (!got.isEmpty())
            note('R', got);
        data->append(got);
        return ok;
    }
    bool waitForInput(QDeadlineTimer deadline) override { return m_inner->waitForInput(deadline); }
    void discardOutput() override { }

private:
    void note(char kind, const QByteArray &bytes)
    {
        m_file.write(QByteArray(1, kind) + ' ' + bytes.toPercentEncoding() + '\n');
    }

    std::unique_ptr<SerialPort> m_inner;
    QFile m_file;
};

struct Exchange
{
    QByteArray line; // without its CR
    QByteArray taken; // after the line: what the panel read, or the reply the controller sent
};

// Reads the exchanges of a record one at a time, so that a long run needs no memory for them.
class ExchangeReader
{
public:
    explicit ExchangeReader(const QString &path)
        : m_file(path)
    {
        m_file.open(QIODevice::ReadOnly);
    }
    virtual ~ExchangeReader() = default;

    // The next exchange; false at the end of the record.
    bool next(Exchange *exchange)
    {
        while (m_complete.isEmpty() && fill()) { }
        if (m_complete.isEmpty() && m_current) {
            m_complete.append(*m_current);
            m_current.reset();
        }
        if (m_complete.isEmpty())
            return false;
        *exchange = m_complete.takeFirst();
        return true;
    }

protected:
    // Takes one more entry of the file; false at its end.
    virtual bool fill() = 0;
    void beginLine(const QByteArray &line)
    {
        if (m_current)
            m_complete.append(*m_current);
        m_current = Exchange { line, {} };
    }
    void addTaken(const QByteArray &bytes)
    {
        if (m_current)
            m_current->taken += bytes;
    }
    QByteArray readEntry() { return m_file.atEnd() ? QByteArray() : m_file.readLine().chopped(1); }
    bool atEnd() const { return m_file.atEnd(); }

private:
    QFile m_file;
    std::optional<Exchange> m_current;
    QList<Exchange> m_complete;
};

// The tap's record: "W bytes" for a write, "R bytes" for a read, percent-encoded.
class TapReader final : public ExchangeReader
{
public:
    using ExchangeReader::ExchangeReader;

private:
    bool fill() override
    {
        if (atEnd())
            return false;
        const QByteArray entry = readEntry();
        const QByteArray bytes = QByteArray::fromPercentEncoding(entry.mid(2));
        if (entry.startsWith('W')) {
            m_pending += bytes;
            qsizetype cr;
            while ((cr = m_pending.indexOf('\r')) >= 0) {
                beginLine(m_pending.left(cr));
                m_pending.remove(0, cr + 1);
            }
        } else {
            addTaken(bytes);
        }
        return true;
    }

    QByteArray m_pending;
};

// The controller's transcript: "<seconds> < LINE" received, "<seconds> > REPLY" sent.
class TranscriptReader final : public ExchangeReader
{
public:
    using ExchangeReader::ExchangeReader;

private:
    static QByteArray unescape(const QByteArray &text)
    {
        QByteArray out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == '\\' && i + 1 < text.size() && text.at(i + 1) == 'x') {
                out.append(char(text.mid(i + 2, 2).toInt(nullptr, 16)));
                i += 3;
            } else if (text.at(i) == '\\' && i + 1 < text.size()) {
                out.append(text.at(++i));
            } else {
                out.append(text.at(i));
            }
        }
        return out;
    }

    bool fill() override
    {
        if (atEnd())
            return false;
        const QByteArray entry = readEntry();
        const qsizetype space = entry.indexOf(' ');
        if (space < 0 || space + 2 >= entry.size())
            return true;
        const char marker = entry.at(space + 1);
        const QByteArray text = unescape(entry.mid(space + 3));
        if (marker == '<')
            beginLine(text);
        else if (marker == '>')
            addTaken(text + '\r');
        return true;
    }
};

} // namespace

// A long run of every move style against the virtual controller, checked at the end against
// the controller's own transcript. Bounded by QT740_SOAK_CYCLES (500) and QT740_SOAK_SECONDS
// (600), whichever ends first.
class TestSoak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cyclesOfEveryStyle();

private:
    void chooseStyle(int index);
    void typeInto(const QString &entry, const QString &text);
    void cycle(int number);

    QTemporaryDir m_dir;
    QString m_tapPath;
    QString m_transcriptPath;
    std::unique_ptr<PanelFixture> m_panel;
};

void TestSoak::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tapPath = m_dir.filePath(QStringLiteral("tap"));
    m_transcriptPath = m_dir.filePath(QStringLiteral("transcript"));
    registerSimScheme();
    resetSimControllers();
    m_panel = std::make_unique<PanelFixture>();
    m_panel->mapPort(9, QStringLiteral("sim:transcript=") + m_transcriptPath);
    const QString tapPath = m_tapPath;
    SerialPort::registerScheme(
        QStringLiteral("tap"), [tapPath](const QString &, const LineSettings &, bool) {
            auto inner = std::make_unique<SerialPort>();
            inner->setPortNumber(9);
            std::unique_ptr<PortDevice> device;
            if (inner->open())
                device = std::make_unique<TapDevice>(std::move(inner), tapPath);
            return device;
        });
    m_panel->mapPort(1, QStringLiteral("tap"));
    QVERIFY(m_panel->showWindow());
    QVERIFY(m_panel->window().isPortOpen());
    QCOMPARE(m_panel->messages().texts, QList<QString>());
    typeInto(QStringLiteral("txtSpeed"), QStringLiteral("5000"));
}

void TestSoak::cleanupTestCase()
{
    m_panel.reset();
    SerialPort::unregisterScheme(QStringLiteral("tap"));
    resetSimControllers();
}

void TestSoak::chooseStyle(int index)
{
    auto *button = m_panel->control<QRadioButton>(QStringLiteral("optMoveStyle_%1").arg(index));
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator
        = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, {}, indicator.center());
}

void TestSoak::typeInto(const QString &entry, const QString &text)
{
    auto *box = m_panel->control<QLineEdit>(entry);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// One move of the style the number picks, on the axis it picks, with a refresh before it.
void TestSoak::cycle(int number)
{
    const int axis = (number / 3) % 4;
    QTest::mouseClick(
        m_panel->control<QPushButton>(QStringLiteral("optAxis_%1").arg(axis)), Qt::LeftButton);
    QPushButton *button = m_panel->moveButton(number % 2);
    const int style = number % 3;
    chooseStyle(style);
    if (style == 1)
        typeInto(QStringLiteral("txtStep"), QString::number(50 + number * 37 % 400));
    if (style == 2)
        m_panel->control<QComboBox>(QStringLiteral("cmbOrg"))->setCurrentIndex(number % 12);
    QTest::mousePress(button, Qt::LeftButton);
    if (style == 0)
        QTest::qWait(100); // the jog runs, the monitor ticks
    QTest::mouseRelease(button, Qt::LeftButton); // returns once the axis is at rest
}

void TestSoak::cyclesOfEveryStyle()
{
    const int cycles = setting("QT740_SOAK_CYCLES", 500);
    const int seconds = setting("QT740_SOAK_SECONDS", 600);
    QElapsedTimer timer;
    timer.start();
    long warmRss = 0;
    long warmRawRss = 0;
    int done = 0;
    for (; done < cycles && timer.elapsed() < seconds * 1000LL; ++done) {
        cycle(done);
        QVERIFY2(!m_panel->window().isBusy(), qPrintable(QStringLiteral("cycle %1").arg(done)));
        if (done + 1 == kWarmUpCycles) {
            warmRawRss = residentKb();
            warmRss = settledRssKb();
        }
        if ((done + 1) % 100 == 0)
            qInfo("soak: RSS %ld kB after %d cycles", residentKb(), done + 1);
    }
    const long endRawRss = residentKb();
    const long endRss = settledRssKb();
    QVERIFY2(done > kWarmUpCycles, "the run ended during the warm-up");
    QCOMPARE(m_panel->messages().texts, QList<QString>());
    // At rest: stopped, or at the origin after an origin return.
    const QString status = m_panel->control<QLineEdit>(QStringLiteral("txtStatus"))->text();
    QVERIFY2(status == Texts::stopped || status == Texts::originDetected, qPrintable(status));

    m_panel->window().close(); // the port closes, the records are complete
    TapReader panel(m_tapPath);
    TranscriptReader controller(m_transcriptPath);
    qint64 lines = 0;
    qint64 queries = 0;
    Exchange sent;
    Exchange received;
    for (;; ++lines) {
        const bool more = panel.next(&sent);
        // Every line the panel wrote reached the controller, in order, and nothing else did.
        QCOMPARE(controller.next(&received), more);
        if (!more)
            break;
        const QByteArray where = "line " + QByteArray::number(lines) + ": " + sent.line;
        QVERIFY2(received.line == sent.line, where.constData());
        // What the panel read after each line is exactly the controller's reply to it.
        QVERIFY2(received.taken == sent.taken,
            (where + " took \"" + sent.taken.toPercentEncoding() + "\", reply was \""
                + received.taken.toPercentEncoding() + '"')
                .constData());
        if (sent.line.endsWith('?')) {
            ++queries;
            QVERIFY2(sent.taken.endsWith('\r'), where.constData());
        }
    }
    qInfo("soak: %d cycles in %.1f s, %lld lines (%lld queries), all in the transcript in order, "
          "every reply the controller's own",
        done, double(timer.elapsed()) / 1000.0, lines, queries);
    qInfo("soak: RSS %ld kB after %d cycles, %ld kB at the end (%+ld kB); without the pixmap "
          "cache %ld kB and %ld kB (%+ld kB)",
        warmRawRss, kWarmUpCycles, endRawRss, endRawRss - warmRawRss, warmRss, endRss,
        endRss - warmRss);
    QVERIFY2(endRss - warmRss <= kRssMarginKb, QByteArray::number(endRss - warmRss));
}

int main(int argc, char *argv[])
{
    // The run is longer than Qt Test's default limit of five minutes for one test function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT",
            QByteArray::number((setting("QT740_SOAK_SECONDS", 600) + 180) * 1000));
    QApplication app(argc, argv);
    TestSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
