/*
 * Runs a DroppingWriter against a scripted in-memory file and checks which writes it tried, what
 * arrived and what its ends reported. A table row holds the steps, the script of accepted byte
 * counts and the three expected results; rules() replays the steps through one writer and one
 * file, so a rest or a count left by one step shapes the next. The script advances per write call,
 * not per step: a step may cause no write, one or two, so a row's numbers have to be read against
 * its list of offered writes.
 */
#include "droppingwriter.h"

#include <QByteArrayList>
#include <QTest>

namespace {

// A file that takes, at each write in turn, at most the bytes its script gives (-1: it refuses
// the write, as a full pipe or socket does), and everything once the script has run out.
class ScriptedFile
{
public:
    explicit ScriptedFile(QList<qint64> takes)
        : m_takes(std::move(takes))
    { }

    qint64 write(QByteArrayView bytes)
    {
        // Recorded before the limit is looked up, so a refused or partial write is listed with its
        // full bytes. toByteArray() copies them, since a view is good only as long as the buffer
        // behind it.
        m_offered.append(bytes.toByteArray());
        const qint64 limit = m_takes.isEmpty() ? bytes.size() : m_takes.takeFirst();
        if (limit < 0)
            return -1;
        // The cap lets a script give more than the write holds: 20 against the 14 bytes of "(1
        // dropped)\nb\n" takes all 14. A limit of 0 appends nothing and returns 0, a different
        // answer from -1.
        const qint64 taken = qMin(limit, bytes.size());
        m_contents.append(bytes.first(taken));
        return taken;
    }

    QByteArray contents() const { return m_contents; }
    QByteArrayList offered() const { return m_offered; }

private:
    QList<qint64> m_takes;
    QByteArray m_contents;
    QByteArrayList m_offered;
};

QByteArray note(qint64 dropped)
{
    return "(" + QByteArray::number(dropped) + " dropped)\n";
}

} // namespace

// The rules of a writer that never waits for its file: a line goes out whole at once or is
// dropped and counted; the rest of a line cut short goes first; the count goes out as a note
// just before the next line that does, or at the end.
class TestDroppingWriter : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

void TestDroppingWriter::rules_data()
{
    // Steps: "line TEXT" writes TEXT as a line, "finish" ends, "forget" opens the file anew.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<qint64>>("takes");
    QTest::addColumn<QByteArrayList>("offered");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QList<bool>>("finished");

    QTest::newRow("a line the file takes goes out whole in one write")
        << QStringList { "line abc", "line de" } << QList<qint64> {}
        << QByteArrayList { "abc\n", "de\n" } << QByteArray("abc\nde\n") << QList<bool> {};
    QTest::newRow("a line the file refuses is dropped, its count before the next line")
        << QStringList { "line a", "line b" } << QList<qint64> { -1 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n" } << QByteArray("(1 dropped)\nb\n")
        << QList<bool> {};
    QTest::newRow("a write that takes nothing counts as refused")
        << QStringList { "line a", "line b" } << QList<qint64> { 0 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n" } << QByteArray("(1 dropped)\nb\n")
        << QList<bool> {};
    QTest::newRow("each refused line, its note with it, adds to the count")
        << QStringList { "line a", "line b", "line c", "line d" } << QList<qint64> { -1, -1, -1 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n", "(2 dropped)\nc\n", "(3 dropped)\nd\n" }
        << QByteArray("(3 dropped)\nd\n") << QList<bool> {};
    QTest::newRow("the count starts again after a line went out")
        << QStringList { "line a", "line b", "line c", "line d" } << QList<qint64> { -1, 20, -1 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n", "c\n", "(1 dropped)\nd\n" }
        << QByteArray("(1 dropped)\nb\n(1 dropped)\nd\n") << QList<bool> {};
    QTest::newRow("the rest of a line cut short goes out before the next line")
        << QStringList { "line abcd", "line ef" } << QList<qint64> { 2 }
        << QByteArrayList { "abcd\n", "cd\n", "ef\n" } << QByteArray("abcd\nef\n")
        << QList<bool> {};
    // The 2 leaves "ab" in the file and "cd\n" as the rest. The second step offers that rest, is
    // refused, and drops ef without offering it, since ef right after "ab" would garble both
    // lines. The third step offers the rest again, then gh behind its note.
    QTest::newRow("a line is dropped while the rest of another cannot go")
        << QStringList { "line abcd", "line ef", "line gh" } << QList<qint64> { 2, -1 }
        << QByteArrayList { "abcd\n", "cd\n", "cd\n", "(1 dropped)\ngh\n" }
        << QByteArray("abcd\n(1 dropped)\ngh\n") << QList<bool> {};
    QTest::newRow("a rest that goes only in part drops the next line")
        << QStringList { "line abc", "line d", "line e" } << QList<qint64> { 1, 1 }
        << QByteArrayList { "abc\n", "bc\n", "c\n", "(1 dropped)\ne\n" }
        << QByteArray("abc\n(1 dropped)\ne\n") << QList<bool> {};
    // The 3 bytes taken are "(1 ", so the rest holds the end of the note and the whole of b. That
    // makes b a line on its way, not a dropped one, and c follows without a note.
    QTest::newRow("a note cut short is finished as a rest")
        << QStringList { "line a", "line b", "line c" } << QList<qint64> { -1, 3 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n", "dropped)\nb\n", "c\n" }
        << QByteArray("(1 dropped)\nb\nc\n") << QList<bool> {};
    QTest::newRow("the end with nothing dropped says nothing")
        << QStringList { "line a", "finish" } << QList<qint64> {} << QByteArrayList { "a\n" }
        << QByteArray("a\n") << QList<bool> { true };
    QTest::newRow("the end says how many lines were dropped last")
        << QStringList { "line a", "line b", "finish" } << QList<qint64> { 10, -1 }
        << QByteArrayList { "a\n", "b\n", "(1 dropped)\n" } << QByteArray("a\n(1 dropped)\n")
        << QList<bool> { true };
    QTest::newRow("an end the file refuses keeps the count for a later one")
        << QStringList { "line a", "finish", "finish" } << QList<qint64> { -1, -1 }
        << QByteArrayList { "a\n", "(1 dropped)\n", "(1 dropped)\n" } << QByteArray("(1 dropped)\n")
        << QList<bool> { false, true };
    QTest::newRow("the end finishes the rest of a line first")
        << QStringList { "line abcd", "line ef", "finish" } << QList<qint64> { 2, -1 }
        << QByteArrayList { "abcd\n", "cd\n", "cd\n", "(1 dropped)\n" }
        << QByteArray("abcd\n(1 dropped)\n") << QList<bool> { true };
    // The rest "cd\n" is refused at ef and again at the end, so the file stays at "ab". finish()
    // gives false without offering the note, which would otherwise land in the middle of the cut
    // line.
    QTest::newRow("an end whose rest cannot go writes no note")
        << QStringList { "line abcd", "line ef", "finish" } << QList<qint64> { 2, -1, -1 }
        << QByteArrayList { "abcd\n", "cd\n", "cd\n" } << QByteArray("ab") << QList<bool> { false };
    QTest::newRow("an end's note cut short is not done")
        << QStringList { "line a", "finish", "finish" } << QList<qint64> { -1, 3 }
        << QByteArrayList { "a\n", "(1 dropped)\n", "dropped)\n" } << QByteArray("(1 dropped)\n")
        << QList<bool> { false, true };
    // One ScriptedFile stands for both openings, so the 2 bytes taken earlier stay in the
    // contents, hence "abef\n". The line whose rest was forgotten is not counted as dropped: ef
    // goes out without a note.
    QTest::newRow("a file opened anew gets no rest of a line cut on the old one")
        << QStringList { "line abcd", "forget", "line ef" } << QList<qint64> { 2 }
        << QByteArrayList { "abcd\n", "ef\n" } << QByteArray("abef\n") << QList<bool> {};
    QTest::newRow("a file opened anew still gets the count of the lines dropped")
        << QStringList { "line a", "forget", "line b" } << QList<qint64> { -1 }
        << QByteArrayList { "a\n", "(1 dropped)\nb\n" } << QByteArray("(1 dropped)\nb\n")
        << QList<bool> {};
}

void TestDroppingWriter::rules()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, takes);
    QFETCH(QByteArrayList, offered);
    QFETCH(QByteArray, contents);
    QFETCH(QList<bool>, finished);

    ScriptedFile file(takes);
    // The writer reaches the file through a reference, so the file is declared first and outlives
    // it.
    DroppingWriter writer([&file](QByteArrayView bytes) { return file.write(bytes); });
    QList<bool> ends;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("line ")))
            writer.writeLine(step.mid(5).toUtf8() + '\n', note);
        else if (step == QLatin1String("finish"))
            ends.append(writer.finish(note));
        else if (step == QLatin1String("forget"))
            writer.forgetRest();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    // Compared first because a failed QCOMPARE leaves the function: the list of writes shows where
    // the writer went astray, which the contents alone may not.
    QCOMPARE(file.offered(), offered);
    QCOMPARE(file.contents(), contents);
    QCOMPARE(ends, finished);
}

QTEST_GUILESS_MAIN(TestDroppingWriter)
#include "tst_droppingwriter.moc"
