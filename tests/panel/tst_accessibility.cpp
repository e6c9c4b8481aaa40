// What assistive technologies are told of the panel's controls, through Qt's accessibility
// interface: each entry and read-only field by its label, the move buttons by their caption and
// what they do.

#include "dlgsetposition.h"
#include "panelfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <memory>

namespace {

QString accessibleText(QWidget *widget, QAccessible::Text which)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(which) : QStringLiteral("<no interface>");
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void entriesNamedByTheirLabels_data();
    void entriesNamedByTheirLabels();
    void moveButtonsSayWhatTheyDo_data();
    void moveButtonsSayWhatTheyDo();
    void dialogEntryNamed();

private:
    std::unique_ptr<PanelFixture> m_panel;
};

void TestAccessibility::initTestCase()
{
    m_panel = std::make_unique<PanelFixture>();
    m_panel->createWindow().move(40, 40);
    QVERIFY(m_panel->showWindow());
}

void TestAccessibility::cleanupTestCase()
{
    m_panel.reset();
}

void TestAccessibility::entriesNamedByTheirLabels_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly");
    // The three speed entries share one frame, whose title they would all be announced by.
    QTest::newRow("start speed") << "txtLSpeed"
                                 << "初速度(L)" << false;
    QTest::newRow("rate") << "txtRate"
                          << "加減速ﾚｰﾄ(R)" << false;
    QTest::newRow("drive speed") << "txtSpeed"
                                 << "駆動速度（F)" << false;
    QTest::newRow("step amount") << "txtStep"
                                 << "ｽﾃｯﾌﾟ移動（ﾊﾟﾙｽ）" << false;
    // Outside any frame, the fields would have no name at all.
    QTest::newRow("position") << "txtPosition"
                              << "ポジション" << true;
    QTest::newRow("status") << "txtStatus"
                            << "ステータス" << true;
}

void TestAccessibility::entriesNamedByTheirLabels()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    auto *entry = m_panel->control<QLineEdit>(control);
    QVERIFY(entry);
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(entry);
    QVERIFY(interface);
    QCOMPARE(interface->role(), QAccessible::EditableText);
    QCOMPARE(interface->text(QAccessible::Name), name);
    QCOMPARE(bool(interface->state().readOnly), readOnly);
    // The value is the entry's text, apart from its name.
    QCOMPARE(interface->text(QAccessible::Value), entry->text());
}

void TestAccessibility::moveButtonsSayWhatTheyDo_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("plusCaption");
    QTest::addColumn<QString>("minusCaption");
    QTest::newRow("continuous") << 0 << "移動（＋）＞"
                                << "＜（－）移動";
    QTest::newRow("step") << 1 << "移動（＋）＞"
                          << "＜（－）移動";
    QTest::newRow("origin return") << 2 << "原点復帰開始"
                                   << "原点復帰開始";
}

// The name stays the caption of the moment; the description tells the two buttons apart.
void TestAccessibility::moveButtonsSayWhatTheyDo()
{
    QFETCH(int, style);
    QFETCH(QString, plusCaption);
    QFETCH(QString, minusCaption);
    auto *option = m_panel->control<QRadioButton>(QStringLiteral("optMoveStyle_%1").arg(style));
    QVERIFY(option);
    QTest::mouseClick(option, Qt::LeftButton);
    QTRY_VERIFY(option->isChecked());
    QPushButton *plus = m_panel->moveButton(0);
    QPushButton *minus = m_panel->moveButton(1);
    QVERIFY(plus && minus);
    QCOMPARE(accessibleText(plus, QAccessible::Name), plusCaption);
    QCOMPARE(accessibleText(minus, QAccessible::Name), minusCaption);
    QCOMPARE(accessibleText(plus, QAccessible::Description),
        QStringLiteral("現在の軸を＋（CW）方向へ移動します（原点復帰では原点復帰を開始します）"));
    QCOMPARE(accessibleText(minus, QAccessible::Description),
        QStringLiteral("現在の軸を－（CCW）方向へ移動します（原点復帰では原点復帰を開始します）"));
}

// The dialog has no label: its entry is announced by the dialog's caption.
void TestAccessibility::dialogEntryNamed()
{
    dlgSetPosition dialog(&m_panel->window());
    auto *entry = dialog.findChild<QLineEdit *>(QStringLiteral("txtNewPosition"));
    QVERIFY(entry);
    QCOMPARE(accessibleText(entry, QAccessible::Name), QStringLiteral("ポジション入力"));
    QCOMPARE(accessibleText(entry, QAccessible::Value), QStringLiteral("0"));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
