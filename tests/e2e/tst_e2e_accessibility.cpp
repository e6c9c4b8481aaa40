// What a screen reader hears of the real panel, read through the desktop's accessibility bus.

#include "endtoend.h"
#include "paneldriver.h"

#include <QTest>

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, even one that a failed check left early, so the
    // panel is ended either way.
    void cleanup() { EndToEnd::endCase(m_panel); }

    void controlsAnnouncedByTheirLabels();

private:
    PanelDriver m_panel { EndToEnd::display(), EndToEnd::accessibility() };
};

void TestAccessibility::controlsAnnouncedByTheirLabels()
{
    QVERIFY(m_panel.startWithController({}));
    QVERIFY(m_panel.waitForWindow());

    const QList<std::pair<QString, QString>> named = {
        { QStringLiteral("txtLSpeed"), QStringLiteral("初速度(L)") },
        { QStringLiteral("txtRate"), QStringLiteral("加減速ﾚｰﾄ(R)") },
        { QStringLiteral("txtSpeed"), QStringLiteral("駆動速度（F)") },
        { QStringLiteral("txtStep"), QStringLiteral("ｽﾃｯﾌﾟ移動（ﾊﾟﾙｽ）") },
        { QStringLiteral("txtPosition"), QStringLiteral("ポジション") },
        { QStringLiteral("txtStatus"), QStringLiteral("ステータス") },
    };
    // A mismatch returns from the test function at once, so the names after it are not compared.
    for (const auto &[control, name] : named)
        QCOMPARE(m_panel.name(control), name);
    // The caption ">>>" says nothing of the axis or direction, so the spoken explanation has to
    // come from the description.
    QCOMPARE(m_panel.name(QStringLiteral("btnMove_0")), QStringLiteral(">>>"));
    QCOMPARE(m_panel.description(QStringLiteral("btnMove_0")),
        QStringLiteral("現在の軸を＋（CW）方向へ移動します（原点復帰では原点復帰を開始します）"));
    QCOMPARE(m_panel.description(QStringLiteral("btnMove_1")),
        QStringLiteral("現在の軸を－（CCW）方向へ移動します（原点復帰では原点復帰を開始します）"));

    // The preset dialog's entry, named after the dialog.
    m_panel.click(QStringLiteral("btnSetPosition"));
    // The click is a real X event that the panel handles in its own process, so the dialog and
    // then its entry are polled for.
    QTRY_VERIFY(m_panel.shownWindow(QStringLiteral("dialog")).has_value());
    QTRY_VERIFY(m_panel
                    .elementOf(QStringLiteral("dialog"), QStringLiteral("text"),
                        QStringLiteral("ポジション入力"))
                    .has_value());
    const auto cancel = m_panel.elementOf(
        QStringLiteral("dialog"), QStringLiteral("push button"), QStringLiteral("ｷｬﾝｾﾙ"));
    // Stops the test before the empty optional would be dereferenced for the click position.
    QVERIFY(cancel);
    m_panel.clickAt(cancel->extents.center());
    // Cancelling also leaves no modal dialog open when cleanup() ends the panel.
    QTRY_VERIFY(!m_panel.shownWindow(QStringLiteral("dialog")));
}

QT740_E2E_MAIN(TestAccessibility)

#include "tst_e2e_accessibility.moc"
