#include "messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// A style that puts icons on dialog buttons, as some desktop themes do.
class IconButtonStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
        QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// The real box the operator sees: modal, the text, an OK button alone, no icon anywhere, the
// application's name as its title.
class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void realBox();
};

void TestMessageBox::realBox()
{
    QApplication::setApplicationName(QStringLiteral("QT740Control"));
    QApplication::setStyle(new IconButtonStyle);
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Read while the box is open, closed at once, checked once it has returned.
    QMessageBox *box = nullptr;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    qsizetype buttonCount = 0;
    bool okHasIcon = true;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        buttonCount = box->buttons().size();
        okHasIcon = box->button(QMessageBox::Ok) && !box->button(QMessageBox::Ok)->icon().isNull();
        modal = box->isModal();
        box->done(0);
    });
    MessageBox::show(&window, QStringLiteral("COM3がありません"));
    QVERIFY(box);
    QCOMPARE(text, QStringLiteral("COM3がありません"));
    QCOMPARE(title, QStringLiteral("QT740Control"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(buttonCount, 1);
    QVERIFY(!okHasIcon);
    QVERIFY(modal);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
