/*
 * Runs the number check of the panel window over a table of texts and ranges, and compares both
 * the result and what the check does to focus and selection. Two windows are made once and shared
 * by all rows: the panel itself and a plain one with two line edits. Each row fills the box under
 * test, moves the focus to a second box and then calls the check, so a refusal shows as focus
 * moving back and an admission as nothing changing. A second test repeats this with a disabled
 * box. Since the windows outlive a row, each row sets its own text and focus.
 */
#include "panelfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// The entry check on a box of the main window and on a box of another window, as the preset
// dialog passes its own.
class TestNumberCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void check_data();
    void check();
    void disabledBox_data();
    void disabledBox();

private:
    std::unique_ptr<PanelFixture> m_panel;
    QT740Control *m_window = nullptr;
    std::unique_ptr<QWidget> m_other;
    // Both boxes are children of m_other, which deletes them; the pointers are valid only until
    // cleanupTestCase().
    QLineEdit *m_otherEntry = nullptr;
    QLineEdit *m_otherFocus = nullptr;
};

void TestNumberCheck::initTestCase()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->showWindow());
    m_window = &m_panel->window();

    // Not shown here; the first row of check() that uses this window shows it.
    m_other = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_other.get());
    m_otherEntry = new QLineEdit(m_other.get());
    m_otherFocus = new QLineEdit(m_other.get());
    layout->addWidget(m_otherEntry);
    layout->addWidget(m_otherFocus);
}

void TestNumberCheck::cleanupTestCase()
{
    m_other.reset();
    m_panel.reset();
}

void TestNumberCheck::check_data()
{
    QTest::addColumn<bool>("mainWindow");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("admitted");

    // Both bounds are admitted: with 1 to 9999, "1" and "9999" pass while "0" and "10000" do not.
    // The texts are UTF-8, which the full-width digits need.
    const struct
    {
        const char *name;
        const char *text;
        int low;
        int high;
        bool admitted;
    } rows[] = {
        { "1 at the lower bound", "1", 1, 9999, true },
        { "9999 at the upper bound", "9999", 1, 9999, true },
        { "0 below", "0", 1, 9999, false },
        { "10000 above", "10000", 1, 9999, false },
        { "dialog lowest", "-99999999", -99999999, 99999999, true },
        { "dialog highest", "99999999", -99999999, 99999999, true },
        { "dialog below", "-100000000", -99999999, 99999999, false },
        { "dialog above", "100000000", -99999999, 99999999, false },
        { "-5 for the dialog", "-5", -99999999, 99999999, true },
        { "-5 for the step amount", "-5", 0, 99999999, false },
        { "-0 passes a lower bound of 0", "-0", 0, 99999999, true },
        { "+5", "+5", 1, 9999, true },
        { "100. has a point", "100.", 1, 9999, false },
        { "1.0 has a point", "1.0", 1, 9999, false },
        { ".5 has a point", ".5", 0, 99999999, false },
        { "empty", "", 1, 9999, false },
        { "empty step amount", "", 0, 99999999, false },
        { "blanks only", "   ", 0, 99999999, false },
        { "12abc", "12abc", 1, 9999, false },
        { "abc", "abc", 0, 99999999, false },
        { "1 2 reads as 12", "1 2", 1, 9999, false },
        { "blanks around", " 100 ", 1, 9999, true },
        { "leading zeros", "007", 1, 9999, true },
        { "twenty digits", "99999999999999999999", 0, 99999999, false },
        { "twenty digits, negative", "-99999999999999999999", -99999999, 99999999, false },
        // Written forms beyond blanks, one sign and digits are refused.
        { "exponent", "1E3", 1, 9999, false },
        { "thousands separator", "1,000", 1, 9999, false },
        { "sign after the number", "5-", 1, 9999, false },
        { "two signs", "--5", -9999, 9999, false },
        { "blank after the sign", "- 5", -9999, 9999, false },
        { "sign alone", "-", -9999, 9999, false },
        { "parentheses", "(5)", -9999, 9999, false },
        { "hexadecimal", "0x10", 0, 99999999, false },
        { "full-width digits", "１２", 0, 99999999, false },
        { "tab before", "\t5", 1, 9999, false },
        { "line feed after", "5\n", 1, 9999, false },
    };
    for (const auto &row : rows) {
        for (const bool mainWindow : { true, false }) {
            // The window is part of the row name, so the two runs of a text can be told apart and
            // picked singly, as in "0 below, other window".
            QTest::addRow("%s, %s", row.name, mainWindow ? "main window" : "other window")
                << mainWindow << QString::fromUtf8(row.text) << row.low << row.high << row.admitted;
        }
    }
}

void TestNumberCheck::check()
{
    QFETCH(bool, mainWindow);
    QFETCH(QString, text);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, admitted);

    QWidget *window = mainWindow ? static_cast<QWidget *>(m_window) : m_other.get();
    QLineEdit *entry
        = mainWindow ? m_window->findChild<QLineEdit *>(QStringLiteral("txtRate")) : m_otherEntry;
    QLineEdit *elsewhere
        = mainWindow ? m_window->findChild<QLineEdit *>(QStringLiteral("txtLSpeed")) : m_otherFocus;
    QVERIFY(entry && elsewhere);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    entry->setText(text);
    entry->setCursorPosition(0);
    // The box in use gets a selection of its own: two characters from index 1 of "4321" are "32".
    // An admitted number must leave both this selection and the focus alone.
    elsewhere->setFocus();
    elsewhere->setText(QStringLiteral("4321"));
    elsewhere->setSelection(1, 2);
    QTRY_VERIFY(elsewhere->hasFocus());

    // The check is called on the panel window even when the box belongs to the other window.
    QCOMPARE(m_window->NumberCheck(entry, low, high), admitted);

    QCOMPARE(entry->text(), text);
    if (admitted) {
        QVERIFY(elsewhere->hasFocus());
        QCOMPARE(elsewhere->selectionStart(), 1);
        QCOMPARE(elsewhere->selectedText(), QStringLiteral("32"));
        QVERIFY(!entry->hasSelectedText());
    } else {
        QVERIFY(entry->hasFocus());
        QCOMPARE(QApplication::focusWidget(), entry);
        // An empty box has nothing to select, so selectionStart() gives -1 there; the comparison
        // of the selected text still holds, empty against empty.
        if (!text.isEmpty())
            QCOMPARE(entry->selectionStart(), 0);
        QCOMPARE(entry->selectedText(), text);
    }
    QVERIFY(m_panel->messages().texts.isEmpty()); // the check shows nothing itself
}

void TestNumberCheck::disabledBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("refused") << "100000000" << false;
    QTest::newRow("admitted") << "100" << true;
}

// A disabled box cannot take the focus; the result stands all the same and the focus stays.
void TestNumberCheck::disabledBox()
{
    QFETCH(QString, text);
    QFETCH(bool, admitted);
    auto *step = m_window->findChild<QLineEdit *>(QStringLiteral("txtStep"));
    auto *elsewhere = m_window->findChild<QLineEdit *>(QStringLiteral("txtSpeed"));
    QVERIFY(step && elsewhere);
    // The last row of check() leaves the other window active, and a box has the focus only in the
    // active window.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    step->setText(text);
    step->setEnabled(false);
    // Focus is set after the box is disabled, because Qt moves the focus on from a widget that is
    // disabled while holding it.
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());

    QCOMPARE(m_window->NumberCheck(step, 0, 99999999), admitted);

    QVERIFY(elsewhere->hasFocus());
    QVERIFY(!step->hasFocus());
    QCOMPARE(step->text(), text);
    // A refused text is selected even though the box cannot take the focus.
    QCOMPARE(step->selectedText(), admitted ? QString() : text);
    // The next row uses the same box.
    step->setEnabled(true);
}

QTEST_MAIN(TestNumberCheck)
#include "tst_numbercheck.moc"
