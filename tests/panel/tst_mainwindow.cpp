/*
 * Checks the main window as it stands after start-up, then under two loads: huge pastes and
 * hundreds of move style clicks. One PanelFixture, built in initTestCase, serves the whole run,
 * and the controls are looked up in it by object name. Qt Test runs the slots in the order of
 * their declaration, so initialState has to come before any test that could send a command or
 * change a setting. The paste test puts the entry's text back, and the click test ends each round
 * on the style it started from.
 */
#include "layout.h"
#include "panelfixture.h"
#include "panelinput.h"
#include "processcpu.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <memory>

// The main window as it comes up, connected to a four-axis controller.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void frame();
    void captions_data();
    void captions();
    void geometry_data();
    void geometry();
    void initialState();
    void entries();
    void lists();
    void tabOrder();
    void placementNamesEveryControl();
    void megabytePasteLeavesTheWindowResponsive_data();
    void megabytePasteLeavesTheWindowResponsive();
    void moveStyleClicksLeaveNoPicturesBehind();

private:
    template <typename T> T *control(const QString &name) { return m_panel->control<T>(name); }

    // Owns the window. m_window only points into it and is valid between initTestCase and
    // cleanupTestCase.
    std::unique_ptr<PanelFixture> m_panel;
    QT740Control *m_window = nullptr;
};

// When a check fails here, Qt Test skips the test functions, so the others can use m_window
// without testing it.
void TestMainWindow::initTestCase()
{
    m_panel = std::make_unique<PanelFixture>();
    QVERIFY(m_panel->showWindow());
    m_window = &m_panel->window();
}

void TestMainWindow::cleanupTestCase()
{
    m_panel.reset();
}

void TestMainWindow::frame()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("QT740ｺﾝﾄﾛｰﾗ・ｻﾝﾌﾟﾙﾌﾟﾛｸﾞﾗﾑ"));
    QCOMPARE(m_window->size(), QSize(450, 256));
    // Equal limits are what keep the operator from resizing the window.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    const Qt::WindowFlags flags = m_window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The mask strips the hint bits and leaves the window type, so a dialog or tool window would
    // fail here.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    // The fixture hands the window out by reference, so closing it must not delete it.
    QVERIFY(!m_window->testAttribute(Qt::WA_DeleteOnClose));
}

// Each row gives an object name and the exact text. QCOMPARE tells half-width from full-width
// characters, so ﾊﾟﾙｽ and パルス would not match.
void TestMainWindow::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("X") << "optAxis_0"
                       << "X";
    QTest::newRow("W") << "optAxis_5"
                       << "W";
    QTest::newRow("close") << "btnClose" << QStringLiteral("閉じる");
    QTest::newRow("speed frame") << "Frame2" << QStringLiteral("駆動速度設定");
    QTest::newRow("line frame") << "Frame1" << QStringLiteral("通信設定");
    QTest::newRow("method frame") << "Frame3" << QStringLiteral("駆動方法設定");
    QTest::newRow("start speed") << "Label4" << QStringLiteral("初速度(L)：");
    QTest::newRow("rate") << "Label5" << QStringLiteral("加減速ﾚｰﾄ(R)：");
    QTest::newRow("drive speed") << "Label6" << QStringLiteral("駆動速度（F)：");
    QTest::newRow("msec") << "Label2"
                          << "msec";
    QTest::newRow("pps") << "Label9"
                         << "pps";
    QTest::newRow("port") << "Label1" << QStringLiteral("通信ポート：");
    QTest::newRow("position") << "Label11" << QStringLiteral("ポジション：");
    QTest::newRow("status") << "Label12" << QStringLiteral("ステータス：");
    QTest::newRow("pulses") << "Label10" << QStringLiteral("ﾊﾟﾙｽ");
    QTest::newRow("set position") << "btnSetPosition" << QStringLiteral("ﾎﾟｼﾞｼｮﾝ設定");
    QTest::newRow("continuous") << "optMoveStyle_0" << QStringLiteral("連続移動");
    QTest::newRow("step") << "optMoveStyle_1" << QStringLiteral("ｽﾃｯﾌﾟ移動");
    QTest::newRow("origin") << "optMoveStyle_2" << QStringLiteral("原点復帰");
    // Index 0 is the plus direction although its button stands on the right: geometry_data has it
    // at x 5400 and btnMove_1 at x 3120.
    QTest::newRow("plus") << "btnMove_0"
                          << ">>>";
    QTest::newRow("minus") << "btnMove_1"
                           << "<<<";
    QTest::newRow("stop") << "btnStop" << QStringLiteral("停止");
}

void TestMainWindow::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QWidget *widget = control<QWidget>(name);
    QVERIFY(widget);
    // Buttons, labels and group boxes keep their text under different properties. A widget of
    // another kind leaves the text empty and so fails against its caption.
    QString text;
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        text = box->title();
    QCOMPARE(text, caption);
}

// Rectangles are in twips, 15 to a pixel, and relative to the parent; an empty parent name stands
// for the window itself. txtLSpeed at (1320, 360, 1095, 270) is thus expected at (88, 24, 73, 18)
// inside Frame2. Keep new values multiples of 15, as the division in geometry() drops any
// remainder.
void TestMainWindow::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("X") << "optAxis_0"
                       << "" << QRect(240, 120, 495, 375);
    QTest::newRow("W") << "optAxis_5"
                       << "" << QRect(2640, 120, 495, 375);
    QTest::newRow("close") << "btnClose"
                           << "" << QRect(5280, 120, 1335, 375);
    QTest::newRow("start speed in its frame") << "txtLSpeed"
                                              << "Frame2" << QRect(1320, 360, 1095, 270);
    QTest::newRow("port list in its frame") << "cmbPort"
                                            << "Frame1" << QRect(1080, 240, 1095, 300);
    QTest::newRow("status") << "txtStatus"
                            << "" << QRect(4200, 2400, 2415, 375);
    QTest::newRow("origin list in its frame") << "cmbOrg"
                                              << "Frame3" << QRect(1320, 960, 1455, 300);
    QTest::newRow("minus") << "btnMove_1"
                           << "" << QRect(3120, 2880, 1215, 855);
    QTest::newRow("plus") << "btnMove_0"
                          << "" << QRect(5400, 2880, 1215, 855);
}

void TestMainWindow::geometry()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    QWidget *widget = control<QWidget>(name);
    QVERIFY(widget);
    QWidget *expectedParent = parent.isEmpty() ? m_window : control<QWidget>(parent);
    QCOMPARE(widget->parentWidget(), expectedParent);
    QCOMPARE(widget->geometry(),
        QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
}

void TestMainWindow::initialState()
{
    QVERIFY(m_panel->messages().texts.isEmpty());
    QCOMPARE(m_window->currentAxis(), qint16(1));
    QCOMPARE(m_window->currentPort(), qint16(1));
    QVERIFY(!m_window->isBusy());
    QVERIFY(!m_window->isStopSet());
    QVERIFY(m_window->isPortOpen());
    QVERIFY(control<QPushButton>(QStringLiteral("optAxis_0"))->isChecked());
    for (int i = 0; i < 6; ++i) {
        auto *axis = control<QPushButton>(QStringLiteral("optAxis_%1").arg(i));
        QVERIFY(axis->isCheckable());
        QCOMPARE(axis->isEnabled(), i < 4);
        QCOMPARE(axis->isChecked(), i == 0);
    }
    QVERIFY(control<QRadioButton>(QStringLiteral("optMoveStyle_0"))->isChecked());
    QVERIFY(control<QLineEdit>(QStringLiteral("txtStep"))->isEnabled());
    QVERIFY(control<QComboBox>(QStringLiteral("cmbOrg"))->isEnabled());
    QTimer *timer = m_window->findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    // Nothing but the connection went over the line at start-up: no refresh.
    QCOMPARE(m_panel->peer().received(), QByteArray("*IDN?\rCONTA?\r"));
}

void TestMainWindow::entries()
{
    struct Entry
    {
        const char *name;
        const char *text;
        Qt::Alignment alignment;
        bool readOnly;
    };
    const Entry expected[] = {
        { "txtLSpeed", "100", Qt::AlignRight, false },
        { "txtRate", "100", Qt::AlignRight, false },
        { "txtSpeed", "1000", Qt::AlignRight, false },
        { "txtStep", "100", Qt::AlignRight, false },
        { "txtPosition", "", Qt::AlignRight, true },
        { "txtStatus", "", Qt::AlignHCenter, true },
    };
    for (const Entry &entry : expected) {
        auto *edit = control<QLineEdit>(QLatin1String(entry.name));
        QVERIFY(edit);
        QCOMPARE(edit->text(), QLatin1String(entry.text));
        // The mask drops the vertical part, which a QLineEdit also carries by default.
        QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, entry.alignment);
        QCOMPARE(edit->isReadOnly(), entry.readOnly);
        QCOMPARE(edit->maxLength(), 32767); // no limit of our own
        const QPalette palette = edit->palette();
        const QColor expectedBase
            = entry.readOnly ? palette.color(QPalette::Button) : QPalette().color(QPalette::Base);
        QCOMPARE(palette.color(QPalette::Base), expectedBase);
    }
}

void TestMainWindow::lists()
{
    auto *port = control<QComboBox>(QStringLiteral("cmbPort"));
    QCOMPARE(port->count(), 16);
    QCOMPARE(port->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(port->itemText(15), QStringLiteral("COM16"));
    QCOMPARE(port->currentIndex(), 0);
    QVERIFY(!port->isEditable());
    auto *org = control<QComboBox>(QStringLiteral("cmbOrg"));
    QCOMPARE(org->count(), 12);
    QCOMPARE(org->currentText(), QStringLiteral("ORG 1"));
    QVERIFY(!org->isEditable());
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(org->itemText(i), QStringLiteral("ORG %1").arg(i + 1));
        // The data is the ORG number, one more than the index. Numbers start at 1, so an item
        // without data, which reads as 0, fails too.
        QCOMPARE(org->itemData(i).toInt(), i + 1);
    }
}

void TestMainWindow::tabOrder()
{
    const QStringList expected = {
        "btnMove_1",
        "btnStop",
        "btnMove_0",
        "btnSetPosition",
        "btnClose",
        "optMoveStyle_0",
        "optMoveStyle_1",
        "optMoveStyle_2",
        "txtStep",
        "txtLSpeed",
        "txtRate",
        "txtSpeed",
        "cmbOrg",
        "txtPosition",
        "txtStatus",
        "optAxis_0",
        "optAxis_1",
        "optAxis_2",
        "optAxis_3",
        "optAxis_4",
        "optAxis_5",
        "cmbPort",
    };
    QWidget *first = control<QWidget>(expected.first());
    QStringList order;
    QWidget *widget = first;
    // The focus chain is a ring that also runs through labels, frames and the window, so only
    // expected names are collected. The walk starts at btnMove_1 and stops after a full turn or
    // once all 22 names are in; a name met in the wrong place shows in the comparison.
    do {
        if (expected.contains(widget->objectName()))
            order.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != first && order.size() < expected.size());
    QCOMPARE(order, expected);
}

// Every name in the window's table is a control of the window; a misspelt one is reported rather
// than leaving its control unplaced.
void TestMainWindow::placementNamesEveryControl()
{
    // The returned list holds the names that no control answers to, so an empty one means that the
    // whole table was placed.
    QCOMPARE(Layout::placeControls(m_window), QStringList());
#ifdef QT_NO_DEBUG
    QWidget scratch;
    auto *entry = new QLineEdit(&scratch);
    entry->setObjectName(QStringLiteral("txtSpeed"));
    // The second name is misspelt on purpose and must be the one reported. The first is still
    // placed: 150, 300, 750, 300 twips become 10, 20, 50, 20 pixels.
    const Layout::Place places[]
        = { { "txtSpeed", 150, 300, 750, 300 }, { "txtSpeeed", 150, 600, 750, 300 } };
    QCOMPARE(Layout::placeControls(&scratch, places), QStringList { QStringLiteral("txtSpeeed") });
    QCOMPARE(entry->geometry(), QRect(10, 20, 50, 20));
#else
    QSKIP("a debug build stops at a misspelt name");
#endif
}

void TestMainWindow::megabytePasteLeavesTheWindowResponsive_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("start speed") << "txtLSpeed";
    QTest::newRow("rate") << "txtRate";
    QTest::newRow("drive speed") << "txtSpeed";
    QTest::newRow("step amount") << "txtStep";
}

// A megabyte pasted into an entry is cut to Qt's default limit, and the window goes on taking
// keys at once.
void TestMainWindow::megabytePasteLeavesTheWindowResponsive()
{
    QFETCH(QString, name);
    auto *entry = control<QLineEdit>(name);
    QVERIFY(entry);
    const QString before = entry->text();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    pasteInto(entry, QString(1 << 20, u'5'));
    QCOMPARE(entry->text().size(), 32767);
    const qint64 took = typeTenKeys(entry);
    // Put back before the time is checked, since a failing QVERIFY2 returns at once and the window
    // is shared with later tests.
    entry->setText(before);
    // A negative result counts as a failure too, not as a fast run.
    QVERIFY2(took >= 0 && took < 5000, qPrintable(QString::number(took)));
}

// The style keeps pictures of txtStep and cmbOrg keyed by their palettes, and every move style
// click that changes their look gives them new ones: the pictures of the old look, never drawn
// again, must not pile up in the program (Qt lets its picture cache grow to 10 MiB).
void TestMainWindow::moveStyleClicksLeaveNoPicturesBehind()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator keeps freed memory and its shadow: the resident size says "
          "nothing of the window's own there (the ordinary build checks it)");
#endif
    const auto clickEveryStyle = [this] {
        // Style 0 is selected at start and comes last here, so each click changes the selection,
        // from one round to the next as well.
        for (const int style : { 1, 2, 0 }) {
            m_panel->chooseMoveStyle(style);
            // repaint() draws at once, whereas update() could merge several looks into one
            // painting and skip their pictures.
            m_window->repaint();
        }
    };
    // Warm-up: one-time allocations and caches must already be in the figure taken before the
    // measured rounds.
    for (int round = 0; round < 20; ++round)
        clickEveryStyle();
    ::malloc_trim(0);
    // Freed heap memory has just been handed back to the system, so the resident size shows what
    // is still held rather than what the allocator keeps in reserve.
    const long before = residentKb();
    // Each round gives the two boxes five new palettes.
    for (int round = 0; round < 400; ++round)
        clickEveryStyle();
    ::malloc_trim(0);
    const long grownKb = residentKb() - before;
    qInfo("RSS %+ld kB after 400 rounds of move style clicks", grownKb);
    // 400 rounds with five palettes make 2000, so the limit leaves about 2 kB for each. It also
    // lies below the 10 MiB of Qt's cache, so a cache filling up with old pictures would pass the
    // limit before reaching its cap.
    QVERIFY2(grownKb < 4096, QByteArray::number(grownKb));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
