/*
 * Pins down how numbers are read from replies and from the operator's entries. replyValue takes
 * whatever number starts a reply and falls back to 0, while isWholeNumberForm and isAdmittedEntry
 * refuse a text that is not wholly a signed integer. So "1E3" is 1000 in a reply but refused as an
 * entry, and "1 2" is 12 in a reply but refused as well. toInt16 and toInt32 round a double and
 * clamp it to their range. The rows share no state.
 */
#include "replyvalue.h"

#include <QTest>

#include <limits>

class TestReplyValue : public QObject
{
    Q_OBJECT

private slots:
    void value_data();
    void value();
    void conversions_data();
    void conversions();
    void wholeNumberForm_data();
    void wholeNumberForm();
    void admittedEntry_data();
    void admittedEntry();
};

void TestReplyValue::value_data()
{
    // A row has to supply exactly the column's type, hence the QByteArray around the plain
    // literals.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("0 and CR") << QByteArray("0\r") << 0.0;
    QTest::newRow("-100") << QByteArray("-100\r") << -100.0;
    QTest::newRow("leading blank") << QByteArray(" 12\r") << 12.0;
    // Blanks, tabs and line feeds are skipped inside the number too, so the digits on both sides
    // join into one.
    QTest::newRow("blank inside") << QByteArray("1 2\r") << 12.0;
    QTest::newRow("tab and line feed inside") << QByteArray("1\t2\n3\r") << 123.0;
    QTest::newRow("letters only") << QByteArray("abc\r") << 0.0;
    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("1E3") << QByteArray("1E3\r") << 1000.0;
    QTest::newRow("1e-2") << QByteArray("1e-2") << 0.01;
    QTest::newRow("D exponent") << QByteArray("25D1") << 250.0;
    // The E counts only when digits follow it; otherwise the number ends before it and the 7
    // stands.
    QTest::newRow("exponent without digits is not read") << QByteArray("7E\r") << 7.0;
    QTest::newRow("exponent sign without digits") << QByteArray("7e+x") << 7.0;
    QTest::newRow("plus sign") << QByteArray("+5") << 5.0;
    QTest::newRow("point first") << QByteArray(".5") << 0.5;
    QTest::newRow("second point ends the number") << QByteArray("1.2.3") << 1.2;
    QTest::newRow("sign alone") << QByteArray("-\r") << 0.0;
    QTest::newRow("point alone") << QByteArray(".\r") << 0.0;
    QTest::newRow("number then text") << QByteArray("12abc") << 12.0;
    QTest::newRow("KORVEN identity") << QByteArray("KORVEN,QT740\r") << 0.0;
    QTest::newRow("1E999 overflows to infinity")
        << QByteArray("1E999\r") << std::numeric_limits<double>::infinity();
    QTest::newRow("-1E999") << QByteArray("-1E999") << -std::numeric_limits<double>::infinity();
    QTest::newRow("1E-999 underflows to 0") << QByteArray("1E-999") << 0.0;
    QTest::newRow("huge exponent digits")
        << QByteArray("1E99999999999999999999") << std::numeric_limits<double>::infinity();
    // The literal is split because "\03" would be read as one octal escape, and the length 4 is
    // given because the NUL would otherwise end the array.
    QTest::newRow("NUL ends the number") << QByteArray("12\0"
                                                       "3",
        4) << 12.0;
    // 400 zeros and a 1 after the point make 1E-401; E5 lifts that only to 1E-396, below the
    // smallest double.
    QTest::newRow("tiny fraction with a positive exponent underflows to 0")
        << "0." + QByteArray(400, '0') + "1E5\r" << 0.0;
    // A 1 with 400 zeros is 1E400; E-50 leaves 1E350, still above the largest double of about
    // 1.8E308.
    QTest::newRow("long integer with a negative exponent overflows")
        << "1" + QByteArray(400, '0') + "E-50\r" << std::numeric_limits<double>::infinity();
    // 1E-401 times 1E401 is 1. Digits and exponent have to be weighed together, since each alone
    // leaves the range of a double.
    QTest::newRow("fraction zeros offset by the exponent")
        << "0." + QByteArray(400, '0') + "1E401" << 1.0;
}

void TestReplyValue::value()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    // QCOMPARE on doubles allows a tiny rounding difference, and an infinity matches only one of
    // the same sign.
    QCOMPARE(replyValue(QByteArrayView(text)), expected);
}

void TestReplyValue::conversions_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("int16");
    QTest::addColumn<qint64>("int32");
    // A half goes to the even neighbour: 2.5 lies between 2 and 3 and becomes 2, while 3.5 becomes
    // 4.
    QTest::newRow("2.5 to even") << 2.5 << 2 << qint64(2);
    QTest::newRow("3.5 to even") << 3.5 << 4 << qint64(4);
    QTest::newRow("1.5 to even") << 1.5 << 2 << qint64(2);
    QTest::newRow("-2.5 to even") << -2.5 << -2 << qint64(-2);
    QTest::newRow("12.5") << 12.5 << 12 << qint64(12);
    QTest::newRow("0.4") << 0.4 << 0 << qint64(0);
    QTest::newRow("40000 clamps 16 bits") << 40000.0 << 32767 << qint64(40000);
    QTest::newRow("-40000 clamps 16 bits") << -40000.0 << -32768 << qint64(-40000);
    QTest::newRow("99999999999 clamps 32 bits")
        << 99999999999.0 << 32767 << qint64(std::numeric_limits<qint32>::max());
    QTest::newRow("1E9") << 1e9 << 32767 << qint64(1000000000);
    QTest::newRow("-1E9") << -1e9 << -32768 << qint64(-1000000000);
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 32767
                              << qint64(std::numeric_limits<qint32>::max());
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << -32768
                               << qint64(std::numeric_limits<qint32>::min());
    // Rounding to even gives 32768, which fits 32 bits but is clamped to 32767 in 16.
    QTest::newRow("32767.5 stays in range") << 32767.5 << 32767 << qint64(32768);
    QTest::newRow("2147483647.4") << 2147483647.4 << 32767 << qint64(2147483647);
    // The even neighbour is the 32-bit minimum itself, so rounding alone brings the value back
    // into range.
    QTest::newRow("-2147483648.5 to even") << -2147483648.5 << -32768 << qint64(-2147483648LL);
}

void TestReplyValue::conversions()
{
    QFETCH(double, value);
    QFETCH(int, int16);
    QFETCH(qint64, int32);
    // Both results are widened to the column types, as QCOMPARE wants one type on both sides.
    QCOMPARE(int(toInt16(value)), int16);
    QCOMPARE(qint64(toInt32(value)), int32);
}

void TestReplyValue::wholeNumberForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("digits") << "100" << true;
    QTest::newRow("blanks around") << " 100 " << true;
    QTest::newRow("leading zeros") << "007" << true;
    QTest::newRow("minus") << "-5" << true;
    QTest::newRow("plus") << "+5" << true;
    QTest::newRow("-0") << "-0" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks only") << "   " << false;
    QTest::newRow("sign only") << "-" << false;
    QTest::newRow("blank inside") << "1 2" << false;
    QTest::newRow("blank after sign") << "- 5" << false;
    QTest::newRow("trailing letters") << "12abc" << false;
    QTest::newRow("letters") << "abc" << false;
    QTest::newRow("point") << "1.0" << false;
    QTest::newRow("exponent") << "1E3" << false;
    QTest::newRow("two signs") << "+-5" << false;
    QTest::newRow("tab around") << "\t5" << false;
    // These are digits to Unicode, so a check by QChar::isDigit would let them in.
    QTest::newRow("full-width digits") << QStringLiteral("１２") << false;
    QTest::newRow("thousands separator") << "1,000" << false;
}

void TestReplyValue::wholeNumberForm()
{
    QFETCH(QString, text);
    QFETCH(bool, admitted);
    QCOMPARE(isWholeNumberForm(text), admitted);
}

void TestReplyValue::admittedEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("1 at the low bound") << "1" << 1 << 9999 << true;
    QTest::newRow("9999 at the high bound") << "9999" << 1 << 9999 << true;
    QTest::newRow("0 below") << "0" << 1 << 9999 << false;
    QTest::newRow("10000 above") << "10000" << 1 << 9999 << false;
    QTest::newRow("dialog low") << "-99999999" << -99999999 << 99999999 << true;
    QTest::newRow("dialog below") << "-100000000" << -99999999 << 99999999 << false;
    QTest::newRow("dialog above") << "100000000" << -99999999 << 99999999 << false;
    QTest::newRow("-5 for the step amount") << "-5" << 0 << 99999999 << false;
    // A minus sign alone does not refuse an entry: -0 has the value 0 and meets the low bound 0,
    // while -5 fails it.
    QTest::newRow("-0 for the step amount") << "-0" << 0 << 99999999 << true;
    QTest::newRow("+5") << "+5" << 1 << 9999 << true;
    QTest::newRow("100.") << "100." << 1 << 9999 << false;
    QTest::newRow("1.0") << "1.0" << 1 << 9999 << false;
    QTest::newRow(".5") << ".5" << -99999999 << 99999999 << false;
    QTest::newRow("empty for the step amount") << "" << 0 << 99999999 << false;
    QTest::newRow("blanks for the step amount") << "   " << 0 << 99999999 << false;
    QTest::newRow("12abc") << "12abc" << 1 << 9999 << false;
    QTest::newRow("1 2") << "1 2" << 1 << 9999 << false;
    QTest::newRow("blanks around") << " 100 " << 1 << 9999 << true;
    // Twenty nines exceed even a 64-bit integer, so this row catches a conversion that wraps round
    // into the range.
    QTest::newRow("twenty nines") << "99999999999999999999" << -99999999 << 99999999 << false;
    QTest::newRow("full 32-bit range") << "-2147483648" << std::numeric_limits<qint32>::min()
                                       << std::numeric_limits<qint32>::max() << true;
}

void TestReplyValue::admittedEntry()
{
    QFETCH(QString, text);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, admitted);
    QCOMPARE(isAdmittedEntry(text, low, high), admitted);
}

// No application object is created, as the rows need no event loop.
QTEST_APPLESS_MAIN(TestReplyValue)
#include "tst_replyvalue.moc"
