// Mouse events go through the window, as the window system delivers them: the pressed widget
// keeps the mouse, modal windows block, popups take the mouse.
#define QTEST_QPA_MOUSE_HANDLING

#include "movebutton.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// A move button alone in a window of its own, without a controller: what ends a hold, and what
// does not start one.
class TestMoveButton : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pressAndRelease_data();
    void pressAndRelease();
    void secondMouseButton();
    void noKeyboardActivation();
    void holdLostWhenDisabled();
    void holdLostWhenAnotherWindowIsActivated();
    void holdLostWhenBlockedByAModalWindow();
    void holdLostWhenHidden();
    void holdLostWhenAPopupTakesTheRelease();
    void cancelHold();

private:
    // Presses the button, runs loss, and expects the hold to have ended once, without a release;
    // the real release that may still come afterwards does nothing more.
    void expectHoldLost(const std::function<void()> &loss);

    std::unique_ptr<QWidget> m_window;
    MoveButton *m_button = nullptr;
    QComboBox *m_list = nullptr;
    std::unique_ptr<QSignalSpy> m_down;
    std::unique_ptr<QSignalSpy> m_up;
    std::unique_ptr<QSignalSpy> m_lost;
};

void TestMoveButton::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(300, 120);
    m_button = new MoveButton(1, m_window.get());
    m_button->setGeometry(10, 10, 120, 40);
    m_list = new QComboBox(m_window.get());
    m_list->addItems({ QStringLiteral("COM1"), QStringLiteral("COM2") });
    m_list->setGeometry(150, 10, 120, 30);
    m_down = std::make_unique<QSignalSpy>(m_button, &MoveButton::mouseDown);
    m_up = std::make_unique<QSignalSpy>(m_button, &MoveButton::mouseUp);
    m_lost = std::make_unique<QSignalSpy>(m_button, &MoveButton::holdLost);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestMoveButton::cleanup()
{
    m_down.reset();
    m_up.reset();
    m_lost.reset();
    m_window.reset();
}

void TestMoveButton::pressAndRelease_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left button") << Qt::LeftButton;
    QTest::newRow("right button") << Qt::RightButton;
    QTest::newRow("middle button") << Qt::MiddleButton;
}

// Any mouse button holds it; the release reaches it wherever the pointer is.
void TestMoveButton::pressAndRelease()
{
    QFETCH(Qt::MouseButton, button);
    QTest::mousePress(m_button, button);
    QCOMPARE(m_down->count(), 1);
    QCOMPARE(m_down->at(0).at(0).toInt(), 1);
    QVERIFY(m_button->isDown());
    QVERIFY(m_button->isHeld());
    QTest::mouseRelease(m_button, button, {}, m_button->mapFrom(m_window.get(), QPoint(200, 100)));
    QCOMPARE(m_up->count(), 1);
    QCOMPARE(m_up->at(0).at(0).toInt(), 1);
    QVERIFY(!m_button->isDown());
    QVERIFY(!m_button->isHeld());
    QCOMPARE(m_lost->count(), 0);
}

// A second mouse button pressed during a hold belongs to it: the hold ends with the last button.
void TestMoveButton::secondMouseButton()
{
    QTest::mousePress(m_button, Qt::LeftButton);
    QTest::mousePress(m_button, Qt::RightButton);
    QTest::mouseRelease(m_button, Qt::RightButton);
    QCOMPARE(m_down->count(), 1);
    QCOMPARE(m_up->count(), 0);
    QVERIFY(m_button->isDown());
    QTest::mouseRelease(m_button, Qt::LeftButton);
    QCOMPARE(m_down->count(), 1);
    QCOMPARE(m_up->count(), 1);
    QVERIFY(!m_button->isDown());
    QCOMPARE(m_lost->count(), 0);
}

// The keys that activate a push button neither hold nor click a move button.
void TestMoveButton::noKeyboardActivation()
{
    QSignalSpy clicked(m_button, &QPushButton::clicked);
    m_button->setFocus();
    QTRY_VERIFY(m_button->hasFocus());
    for (const auto key : { Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Select })
        QTest::keyClick(m_button, key);
    QCOMPARE(m_down->count(), 0);
    QCOMPARE(m_up->count(), 0);
    QCOMPARE(clicked.count(), 0);
    QVERIFY(!m_button->isDown());
}

void TestMoveButton::expectHoldLost(const std::function<void()> &loss)
{
    QTest::mousePress(m_button, Qt::LeftButton);
    QVERIFY(m_button->isHeld());
    loss();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(m_lost->count(), 1);
    QCOMPARE(m_lost->at(0).at(0).toInt(), 1);
    QCOMPARE(m_up->count(), 0);
    QVERIFY(!m_button->isDown());
    QVERIFY(!m_button->isHeld());

    // The real release, should it still come, does nothing more.
    m_button->setEnabled(true);
    m_button->show();
    if (!m_window->isVisible())
        m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::mouseRelease(m_button, Qt::LeftButton);
    QCOMPARE(m_up->count(), 0);
    QCOMPARE(m_lost->count(), 1);
    QCOMPARE(m_down->count(), 1);
}

void TestMoveButton::holdLostWhenDisabled()
{
    expectHoldLost([this] { m_button->setEnabled(false); });
}

void TestMoveButton::holdLostWhenAnotherWindowIsActivated()
{
    QWidget other;
    expectHoldLost([&] {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    });
}

void TestMoveButton::holdLostWhenBlockedByAModalWindow()
{
    QDialog *dialog = nullptr;
    expectHoldLost([&] {
        dialog = new QDialog(m_window.get());
        dialog->setModal(true);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_COMPARE(m_lost->count(), 1);
        delete dialog;
    });
}

// The button alone hidden, its window staying active; and its window hidden.
void TestMoveButton::holdLostWhenHidden()
{
    expectHoldLost([this] { m_button->hide(); });
    if (QTest::currentTestFailed())
        return;
    m_down->clear();
    m_lost->clear();
    expectHoldLost([this] { m_window->hide(); });
}

// A popup opened from the keyboard while the mouse holds the button takes the release.
void TestMoveButton::holdLostWhenAPopupTakesTheRelease()
{
    expectHoldLost([this] {
        m_list->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::mouseRelease(m_button, Qt::LeftButton);
        if (QApplication::activePopupWidget())
            m_list->hidePopup();
    });
}

// Ending a hold from the program is a loss too; with nothing held it does nothing.
void TestMoveButton::cancelHold()
{
    m_button->cancelHold();
    QCOMPARE(m_lost->count(), 0);
    expectHoldLost([this] { m_button->cancelHold(); });
    m_button->cancelHold();
    QCOMPARE(m_lost->count(), 1);
}

QTEST_MAIN(TestMoveButton)
#include "tst_movebutton.moc"
