// The position preset dialog of the real panel program, against the virtual controller.

#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

namespace {

// Drives the dialog from opening to OK or cancel and checks the outcome in the dialog itself, in
// the main window's position field and in the lines the controller received. One case has its
// entries accepted, the other has one refused and then cancels. Both note the transcript's length
// once the first axis click has shown its position, so that later lines can be compared as an
// exact list. The driver is shared, and cleanup ends its panel after each case and data row.
const QString kDialog = QStringLiteral("dialog");

} // namespace

class TestPreset : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { EndToEnd::endCase(m_panel); }

    void presetShowsNewPosition_data();
    void presetShowsNewPosition();
    void refusedEntryKeepsDialogOpen();

private:
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestPreset::presetShowsNewPosition_data()
{
    QTest::addColumn<int>("axisButton");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QString>("position");

    QTest::newRow("X to -2500") << 0 << QStringLiteral("-2500")
                                << QByteArray("Axis1:Position -2500") << QStringLiteral("-2500");
    // The blanks stay in the entry as typed, but the line sent carries the bare 25.
    QTest::newRow("Y to 25 typed with blanks")
        << 1 << QStringLiteral(" 25 ") << QByteArray("Axis2:Position 25") << QStringLiteral("25");
    // The upper edge of the accepted range; refusedEntryKeepsDialogOpen types the next number up.
    QTest::newRow("U to the highest position")
        << 3 << QStringLiteral("99999999") << QByteArray("Axis4:Position 99999999")
        << QStringLiteral("99999999");
}

void TestPreset::presetShowsNewPosition()
{
    QFETCH(int, axisButton);
    QFETCH(QString, typed);
    QFETCH(QByteArray, preset);
    QFETCH(QString, position);

    QVERIFY(m_panel.startWithController({}));
    QVERIFY(m_panel.waitForWindow());
    m_panel.click(QStringLiteral("optAxis_%1").arg(axisButton));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("0"));

    const auto dialog = m_panel.openPresetDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->name, QStringLiteral("ポジション入力"));
    const auto entry = m_panel.elementOf(kDialog, QStringLiteral("text"));
    QVERIFY(entry);
    QCOMPARE(EndToEnd::accessibility().text(m_panel.applicationName(), entry->path),
        QStringLiteral("0"));
    QVERIFY(m_panel.typeNewPosition(typed));
    // OK must not be clicked before the entry holds the whole text, or a part of it could be taken
    // as the new position.
    QTRY_COMPARE(EndToEnd::accessibility().text(m_panel.applicationName(), entry->path), typed);
    const qsizetype before = m_panel.transcript().received().size();

    QVERIFY(m_panel.clickDialogButton(QStringLiteral("OK")));
    QTRY_VERIFY(!m_panel.shownWindow(kDialog));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtPosition")), position);
    // Takes the part before the first colon: "Axis2:Position 25" gives "Axis2", the prefix of the
    // queries expected after the preset.
    const QByteArray axis = preset.left(preset.indexOf(':'));
    // The preset has to come first and once, followed by a refresh of the same axis.
    QCOMPARE(m_panel.transcript().receivedAfter(before),
        (QList<QByteArray> { preset, axis + ":SB3?", axis + ":SB1?", axis + ":Position?" }));
}

void TestPreset::refusedEntryKeepsDialogOpen()
{
    // A start other than 0 lets the later checks tell a position left alone from one that was
    // reset.
    QVERIFY(m_panel.startWithController({ QStringLiteral("--start"), QStringLiteral("1:640") }));
    QVERIFY(m_panel.waitForWindow());
    m_panel.click(QStringLiteral("optAxis_0"));
    QTRY_COMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("640"));
    // Taken only after 640 is shown, so the first click's queries are already counted. The final
    // comparison then covers both the refused OK and the cancel.
    const qsizetype before = m_panel.transcript().received().size();

    QVERIFY(m_panel.openPresetDialog());
    QVERIFY(m_panel.typeNewPosition(QStringLiteral("100000000")));
    QVERIFY(m_panel.clickDialogButton(QStringLiteral("OK")));
    QTRY_VERIFY(m_panel.messageBoxText().has_value());
    QCOMPARE(*m_panel.messageBoxText(), QStringLiteral("値の範囲を超えています。"));
    m_panel.screenshot(QStringLiteral("message"));
    QVERIFY(m_panel.answerMessageBox());
    QTRY_VERIFY(!m_panel.messageBoxText());
    QVERIFY(m_panel.shownWindow(kDialog));
    const auto entry = m_panel.elementOf(kDialog, QStringLiteral("text"));
    QVERIFY(entry);
    // The refused text, 100000000, has nine characters, so the selection from 0 to 9 is all of it
    // and new typing would replace it.
    QCOMPARE(EndToEnd::accessibility().selection(m_panel.applicationName(), entry->path),
        std::make_pair(0, 9));

    // Cancel sends nothing and leaves the position field as it was.
    QVERIFY(m_panel.clickDialogButton(QStringLiteral("ｷｬﾝｾﾙ")));
    QTRY_VERIFY(!m_panel.shownWindow(kDialog));
    QCOMPARE(m_panel.text(QStringLiteral("txtPosition")), QStringLiteral("640"));
    // The window handles events in order: once this click's queries have come, the dialog's
    // buttons have sent all they ever will.
    m_panel.click(QStringLiteral("optAxis_0"));
    // A preset sent by either dialog button would stand ahead of these three queries and make the
    // lists differ.
    QTRY_COMPARE(m_panel.transcript().receivedAfter(before),
        (QList<QByteArray> { "Axis1:SB3?", "Axis1:SB1?", "Axis1:Position?" }));
}

QT740_E2E_MAIN(TestPreset)

#include "tst_e2e_preset.moc"
