/*
 * Follows a position preset from the main window's button through the modal dialog to the lines
 * that a scripted controller receives. presetWith clicks the button and runs a test's function
 * inside the dialog's event loop, so checks on the open dialog stand in that function and checks
 * on the outcome come after it returns. The controller keeps the preset of each axis, and the
 * refresh that follows an admitted entry therefore reads back the value just sent. Tests that
 * compare the sent lines clear the peer first, so that earlier traffic does not count.
 */
#include "dlgsetposition.h"
#include "layout.h"
#include "panelfixture.h"
#include "panelinput.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

// The answers of a controller whose position counters take the presets, like the standard peer
// otherwise.
class PresettableController
{
public:
    // Called on the peer's thread. Position commands and their queries are answered from the
    // stored values; other lines, those of an axis included, fall through to the standard reply.
    PeerReply answer(const QByteArray &line)
    {
        // A bare "Axis1" has five characters and falls through; from six on, the axis digit at
        // index 4 is followed by a command. The axis number is taken as a single digit.
        if (line.startsWith("Axis") && line.size() > 5) {
            const int axis = line.at(4) - '0';
            const QByteArray command = line.mid(5);
            std::lock_guard lock(m_mutex);
            if (command.startsWith(":Position ")) {
                // ":Position " is ten characters long, so "Axis2:Position -2500" stores "-2500"
                // for axis 2, replacing an earlier preset.
                m_positions[axis] = command.mid(10);
                return {};
            }
            if (command == ":Position?") {
                const auto found = m_positions.find(axis);
                // An axis without a preset reports 321, a value the tests can tell from the
                // dialog's initial 0. The carriage return ends the reply.
                return { (found == m_positions.end() ? QByteArray("321") : found->second) + '\r' };
            }
        }
        return ControllerPeer::standardReply(line, 6);
    }

private:
    std::mutex m_mutex;
    // Keeps the text as received, not a number, so a value sent with stray zeros or blanks would
    // show up again in the position field.
    std::map<int, QByteArray> m_positions;
};

// The search goes through all levels below the parent and gives null when no child has both this
// name and this type.
template <typename T> T *child(QWidget *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

// For fixed names written as literals; names built at run time, such as those of the axis buttons,
// go to the overload above.
template <typename T> T *child(QWidget *parent, const char *name)
{
    return child<T>(parent, QLatin1String(name));
}

// Types a text over the entry's whole text, as the operator does.
void typeEntry(QLineEdit *entry, const QString &text)
{
    QTest::mouseClick(entry, Qt::LeftButton);
    QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
    // Deleting the selection matters for an empty text: keyClicks then sends no key, and the old
    // text would otherwise stay in the entry.
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

// Clicks a control through its window, as the window system delivers the operator's click, so
// that a modal dialog blocks it.
void clickThroughWindow(QWidget *control)
{
    QWidget *window = control->window();
    // The window needs its native handle here, so it must have been shown before. The control's
    // centre is translated because the event's position is relative to the window.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
        control->mapTo(window, control->rect().center()));
}

// Clicks the main window's preset button and hands the open dialog to drive, which runs inside
// the dialog's modal showing. Whatever drive does, no dialog stays open: a failed check must not
// leave the test waiting in a modal loop. Gives false when the dialog never opened or drive left
// it open.
bool presetWith(QWidget &window, const std::function<void(dlgSetPosition *)> &drive)
{
    // A failed check inside drive returns from drive alone and is recorded by Qt Test. The result
    // given here tells only how the dialog opened and closed, so a caller's check on it does not
    // repeat the inner failure.
    bool opened = false;
    bool leftOpen = false;
    auto *poll = new QTimer(&window);
    // The click below does not return while the dialog is showing, so the work on the dialog has
    // to come from a timer that the dialog's own event loop serves. Ticks before the dialog is
    // visible do nothing.
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto *dialog = qobject_cast<dlgSetPosition *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before drive runs, because drive may process events itself and a further tick
        // would start it a second time on the same dialog.
        poll->stop();
        opened = true;
        // The focus checks in the tests hold only in an active window, so drive is skipped if
        // activation times out.
        if (QTest::qWaitForWindowActive(dialog))
            drive(dialog);
        else
            qWarning("the dialog never became active");
        // Hiding the dialog ends its modal loop, which lets the click below return, and the
        // failure is reported through leftOpen.
        if (dialog->isVisible()) {
            leftOpen = true;
            dialog->hide();
        }
    });
    auto *guard = new QTimer(&window);
    guard->setSingleShot(true);
    // A second way out for a dialog that the poll never took up or that drive keeps open while it
    // processes events. It looks among the window's children and so does not depend on which
    // widget is the active modal one.
    QObject::connect(guard, &QTimer::timeout, guard, [&] {
        for (auto *dialog : window.findChildren<dlgSetPosition *>()) {
            if (dialog->isVisible()) {
                leftOpen = true;
                dialog->hide();
            }
        }
    });
    // Both timers have to run before the click, since the lines after it wait for the dialog to
    // close.
    poll->start(10);
    guard->start(20000);
    QTest::mouseClick(child<QPushButton>(&window, "btnSetPosition"), Qt::LeftButton);
    // Both timers belong to the window and their functions refer to local variables here, so a
    // tick after the return would touch variables that are gone.
    delete poll;
    delete guard;
    return opened && !leftOpen;
}

// The lines one admitted preset causes, in order: the command, two status queries and the position
// query. For axis 2 and -2500 they begin with "Axis2:Position -2500" and end with
// "Axis2:Position?". Comparing whole lists also catches a line sent twice.
QList<QByteArray> presetAndRefresh(int axis, const QByteArray &value)
{
    const QByteArray prefix = "Axis" + QByteArray::number(axis);
    return { prefix + ":Position " + value, prefix + ":SB3?", prefix + ":SB1?",
        prefix + ":Position?" };
}

} // namespace

class TestPreset : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dialogWindow();
    void placement_data();
    void placement();
    void entries_data();
    void entries();
    void correctedEntryAdmittedOnNextOk();
    void nothingSentWithout_data();
    void nothingSentWithout();
    void enterAndEscDoNothing();
    void everyOpeningStartsWithZero();
    void mainWindowTakesNoInputWhileOpen();
    void noController();
    void megabytePasteLeavesTheWindowResponsive();

private:
    // The main window on COM1 as mapped, shown inside the screen.
    void openWindow();
    ControllerPeer &peer() { return m_panel->peer(); }
    MessageRecorder &messages() { return m_panel->messages(); }
    QT740Control &window() { return m_panel->window(); }

    std::unique_ptr<PanelFixture> m_panel;
};

void TestPreset::init()
{
    // The function given to the fixture holds a share of the controller, which thus lives as long
    // as the fixture can ask it, beyond the end of init.
    const auto controller = std::make_shared<PresettableController>();
    // The window is not created yet: a test can still change the port mapping before openWindow,
    // as noController does.
    m_panel = std::make_unique<PanelFixture>(
        [controller](const QByteArray &line) { return controller->answer(line); });
}

void TestPreset::cleanup()
{
    m_panel.reset();
}

void TestPreset::openWindow()
{
    // Moved before it is shown. This place leaves room for the dialog to be centred without
    // meeting a screen edge, which the "inside" row of placement relies on.
    m_panel->createWindow().move(40, 40);
    QVERIFY(m_panel->showWindow());
}

void TestPreset::dialogWindow()
{
    openWindow();
    // Turns null when the dialog is destroyed, so the check at the end tells a deleted dialog from
    // one merely hidden and left behind in the window.
    QPointer<dlgSetPosition> instance;
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        instance = dialog;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("ポジション入力"));
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->windowType(), Qt::Dialog);
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
        const QSize client(Layout::pixels(2910), Layout::pixels(1215));
        QCOMPARE(dialog->size(), client);
        // Equal minimum and maximum sizes keep the operator from resizing the dialog.
        QCOMPARE(dialog->minimumSize(), client);
        QCOMPARE(dialog->maximumSize(), client);
        // OK is how the dialog reports its outcome: false from the opening until an entry is
        // admitted.
        QCOMPARE(dialog->OK, false);

        auto *ok = child<QPushButton>(dialog, "OKButton");
        auto *cancel = child<QPushButton>(dialog, "CancelButton");
        auto *entry = child<QLineEdit>(dialog, "txtNewPosition");
        QVERIFY(ok && cancel && entry);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(cancel->text(), QStringLiteral("ｷｬﾝｾﾙ"));
        QCOMPARE(entry->text(), QStringLiteral("0"));
        QVERIFY(entry->alignment() & Qt::AlignRight);
        QVERIFY(!entry->isReadOnly());
        const auto twips = [](int left, int top, int width, int height) {
            return QRect(Layout::pixels(left), Layout::pixels(top), Layout::pixels(width),
                Layout::pixels(height));
        };
        QCOMPARE(ok->geometry(), twips(120, 720, 1215, 375));
        QCOMPARE(cancel->geometry(), twips(1560, 720, 1215, 375));
        QCOMPARE(entry->geometry(), twips(840, 240, 1335, 375));
        // No label, nothing else that takes the focus.
        QCOMPARE(dialog->findChildren<QWidget *>().size(), 3);

        // Push buttons in a dialog are auto-default unless told otherwise, and Return would then
        // press one of them. enterAndEscDoNothing depends on this being off.
        QVERIFY(!ok->isDefault() && !ok->autoDefault());
        QVERIFY(!cancel->isDefault() && !cancel->autoDefault());
        // The focus starts on OK, not on the entry, and three Tabs lead through Cancel and the
        // entry back to OK.
        QCOMPARE(QApplication::focusWidget(), ok);
        QTest::keyClick(ok, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), entry);
        QTest::keyClick(entry, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ok);
        // Moving the focus made none of them the default button.
        QVERIFY(!ok->isDefault() && !cancel->isDefault());

        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QVERIFY(closed);
    QVERIFY(instance.isNull());
}

void TestPreset::placement_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("main window inside the screen") << "inside";
    QTest::newRow("main window at its start-up place") << "start-up";
    QTest::newRow("main window past the bottom right corner") << "corner";
}

// The dialog comes up centred on the main window, as far as the screen lets it.
void TestPreset::placement()
{
    QFETCH(QString, where);
    openWindow();
    const QRect area = window().screen()->availableGeometry();
    if (where == QLatin1String("start-up"))
        window().move(Layout::pixels(Layout::kClientLeft), Layout::pixels(Layout::kClientTop));
    else if (where == QLatin1String("corner"))
        window().move(area.bottomRight() - QPoint(100, 50));
    // Taken after the move and before the dialog opens, as this is the place the dialog is to be
    // centred on.
    const QRect owner = window().geometry();

    // Filled in while the dialog is open, because it no longer exists once presetWith has
    // returned.
    QRect place;
    QRect frame;
    QVERIFY(presetWith(window(), [&](dlgSetPosition *dialog) {
        place = dialog->geometry();
        frame = dialog->frameGeometry();
        QTest::mouseClick(child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
    }));
    const QString shown = QStringLiteral("dialog %1,%2 %3x%4 on %5,%6 %7x%8")
                              .arg(place.x())
                              .arg(place.y())
                              .arg(place.width())
                              .arg(place.height())
                              .arg(owner.x())
                              .arg(owner.y())
                              .arg(owner.width())
                              .arg(owner.height());
    QVERIFY2(area.contains(place), qPrintable(shown));
    // Along each direction: centred, or against the screen's edge where centring would leave it.
    const QPoint offset = place.center() - owner.center();
    // QRect::center rounds to whole pixels, so a centred dialog may appear one pixel off when the
    // two sizes differ by an odd number.
    const bool centredAcross = qAbs(offset.x()) <= 1;
    const bool centredDown = qAbs(offset.y()) <= 1;
    QVERIFY2(centredAcross || place.right() == area.right() || place.left() == area.left(),
        qPrintable(shown));
    QVERIFY2(centredDown || place.bottom() == area.bottom() || place.top() == area.top(),
        qPrintable(shown));
    // With room on all sides neither edge may serve as an excuse, and the frame has to fit as
    // well. For the other places the client area alone is checked against the screen.
    if (where == QLatin1String("inside")) {
        QVERIFY2(centredAcross && centredDown, qPrintable(shown));
        QVERIFY2(area.contains(frame), qPrintable(shown));
    }
    // The main window starts 100 pixels left of the corner and 50 above it, so its centre lies off
    // the screen and the dialog is pushed against both edges.
    if (where == QLatin1String("corner"))
        QCOMPARE(place.bottomRight(), area.bottomRight());
}

void TestPreset::entries_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<QString>("entry"); // null: the initial text, untouched
    QTest::addColumn<QByteArray>("value"); // what is sent; empty: refused

    // Admitted entries are sent as plain numbers: blanks, a plus sign and leading zeros are
    // dropped, and -0 becomes 0. The limits are 99999999 on either side of zero, each tested
    // together with its first refused neighbour.
    QTest::newRow("initial 0") << 1 << QString() << QByteArray("0");
    QTest::newRow("-2500 on axis 2") << 2 << QStringLiteral("-2500") << QByteArray("-2500");
    QTest::newRow("blanks around 25") << 1 << QStringLiteral(" 25 ") << QByteArray("25");
    QTest::newRow("leading zeros 0025") << 1 << QStringLiteral("0025") << QByteArray("25");
    QTest::newRow("plus sign") << 1 << QStringLiteral("+5") << QByteArray("5");
    QTest::newRow("-0 is 0") << 1 << QStringLiteral("-0") << QByteArray("0");
    QTest::newRow("highest 99999999") << 1 << QStringLiteral("99999999") << QByteArray("99999999");
    QTest::newRow("lowest -99999999 on axis 6")
        << 6 << QStringLiteral("-99999999") << QByteArray("-99999999");
    QTest::newRow("100000000 refused") << 1 << QStringLiteral("100000000") << QByteArray();
    QTest::newRow("-100000000 refused") << 1 << QStringLiteral("-100000000") << QByteArray();
    QTest::newRow("1.0 refused") << 1 << QStringLiteral("1.0") << QByteArray();
    QTest::newRow("abc refused") << 1 << QStringLiteral("abc") << QByteArray();
    // An empty text that is not null: the initial 0 is deleted and nothing typed, unlike the
    // "initial 0" row, whose null text leaves the entry alone.
    QTest::newRow("empty refused") << 1 << QStringLiteral("") << QByteArray();
    QTest::newRow("blanks only refused") << 1 << QStringLiteral("   ") << QByteArray();
    QTest::newRow("12abc refused") << 1 << QStringLiteral("12abc") << QByteArray();
    QTest::newRow("1 2 refused") << 1 << QStringLiteral("1 2") << QByteArray();
    // Twenty nines do not fit in 64 bits, so a conversion that overflows must end in a refusal
    // too, not in some wrapped value within the range.
    QTest::newRow("twenty digits refused")
        << 3 << QStringLiteral("99999999999999999999") << QByteArray();
}

void TestPreset::entries()
{
    QFETCH(int, axis);
    QFETCH(QString, entry);
    QFETCH(QByteArray, value);
    const bool admitted = !value.isEmpty();

    openWindow();
    // The button names count from zero, so axis 6 is optAxis_5. Axis 1 needs no click, as the
    // final check on the current axis confirms.
    if (axis != 1) {
        QTest::mouseClick(child<QPushButton>(&window(), QStringLiteral("optAxis_%1").arg(axis - 1)),
            Qt::LeftButton);
        QCOMPARE(window().currentAxis(), qint16(axis));
    }
    auto *txtPosition = child<QLineEdit>(&window(), "txtPosition");
    // A text no refresh would write: if it is still there afterwards, the field was not touched.
    txtPosition->setText(QStringLiteral("(earlier)"));
    // Choosing an axis may have sent lines of its own, so the record is emptied after it.
    peer().clear();

    QList<bool> dialogOpenDuringMessage;
    // Notes at the moment of each message whether the dialog is still up, which cannot be told
    // afterwards. A refusal has to be reported over the open dialog, not after it has closed.
    messages().onShown = [&](const QString &) {
        auto *dialog = qobject_cast<dlgSetPosition *>(QApplication::activeModalWidget());
        dialogOpenDuringMessage.append(dialog && dialog->isVisible());
    };
    QPointer<dlgSetPosition> instance;
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        instance = dialog;
        auto *text = child<QLineEdit>(dialog, "txtNewPosition");
        if (!entry.isNull())
            typeEntry(text, entry);
        QTest::mouseClick(child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
        // An admitted entry closes the dialog within the click itself; a refused one leaves it
        // open and OK false, and Cancel then has to end the showing.
        QCOMPARE(dialog->isVisible(), !admitted);
        QCOMPARE(dialog->OK, admitted);
        if (admitted)
            return;
        // Refused: the entry is marked for typing over, as typed.
        QCOMPARE(text->text(), entry);
        QCOMPARE(QApplication::focusWidget(), text);
        // QLineEdit gives -1 when nothing is selected, which is the case for an empty entry;
        // otherwise the selection begins at the first character.
        QCOMPARE(text->selectionStart(), entry.isEmpty() ? -1 : 0);
        QCOMPARE(text->selectedText(), entry);
        QTest::mouseClick(child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
    });
    QVERIFY(closed);
    QVERIFY(instance.isNull());
    if (admitted) {
        QVERIFY(messages().texts.isEmpty());
        QCOMPARE(peer().lines(), presetAndRefresh(axis, value));
        // The field shows what the controller answered to the last query, so the preset has gone
        // there and back.
        QCOMPARE(txtPosition->text(), QString::fromLatin1(value));
    } else {
        QCOMPARE(messages().texts, QList<QString> { QStringLiteral("値の範囲を超えています。") });
        QCOMPARE(dialogOpenDuringMessage, QList<bool> { true });
        QVERIFY(peer().lines().isEmpty());
        QCOMPARE(txtPosition->text(), QStringLiteral("(earlier)"));
    }
    QCOMPARE(window().currentAxis(), qint16(axis));
}

void TestPreset::correctedEntryAdmittedOnNextOk()
{
    openWindow();
    peer().clear();
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        auto *text = child<QLineEdit>(dialog, "txtNewPosition");
        auto *ok = child<QPushButton>(dialog, "OKButton");
        typeEntry(text, QStringLiteral("1.0"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->OK, false);
        // The marked text is typed over at once.
        QTest::keyClicks(text, QStringLiteral("-7"));
        // Without the selection left by the refusal, the new keys would have been added to the old
        // text, giving "1.0-7".
        QCOMPARE(text->text(), QStringLiteral("-7"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->OK, true);
    });
    QVERIFY(closed);
    // One message, from the first click on OK; the second attempt adds none.
    QCOMPARE(messages().texts, QList<QString> { QStringLiteral("値の範囲を超えています。") });
    QCOMPARE(peer().lines(), presetAndRefresh(1, "-7"));
    QCOMPARE(child<QLineEdit>(&window(), "txtPosition")->text(), QStringLiteral("-7"));
}

void TestPreset::nothingSentWithout_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("CancelButton") << false;
    QTest::newRow("the close box") << true;
}

// Cancel and the close box leave everything as it was: no line, no refresh, the fields kept.
void TestPreset::nothingSentWithout()
{
    QFETCH(bool, closeBox);
    openWindow();
    // Choosing the axis refreshes the fields, which gives them known values to compare with at the
    // end.
    QTest::mouseClick(child<QPushButton>(&window(), "optAxis_0"), Qt::LeftButton);
    auto *txtPosition = child<QLineEdit>(&window(), "txtPosition");
    auto *txtStatus = child<QLineEdit>(&window(), "txtStatus");
    QCOMPARE(txtPosition->text(), QStringLiteral("321"));
    QCOMPARE(txtStatus->text(), QStringLiteral("停止"));
    peer().clear();

    QPointer<dlgSetPosition> instance;
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        instance = dialog;
        // A valid entry that differs from 321, so sending it by mistake would show both in the
        // lines and in the position field.
        typeEntry(child<QLineEdit>(dialog, "txtNewPosition"), QStringLiteral("55"));
        // Closing through the window handle takes the way of the window system's close request,
        // and the result tells whether the dialog accepted it.
        if (closeBox)
            QVERIFY(dialog->windowHandle()->close());
        else
            QTest::mouseClick(child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->OK, false);
    });
    QVERIFY(closed);
    QVERIFY(instance.isNull());
    QVERIFY(messages().texts.isEmpty());
    QVERIFY(peer().lines().isEmpty());
    QCOMPARE(txtPosition->text(), QStringLiteral("321"));
    QCOMPARE(txtStatus->text(), QStringLiteral("停止"));
}

void TestPreset::enterAndEscDoNothing()
{
    openWindow();
    peer().clear();
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        auto *text = child<QLineEdit>(dialog, "txtNewPosition");
        auto *ok = child<QPushButton>(dialog, "OKButton");
        auto *cancel = child<QPushButton>(dialog, "CancelButton");
        // A number that OK would admit: if a key did press OK, the dialog would close and the
        // check after that key would fail.
        typeEntry(text, QStringLiteral("5"));
        const auto pressOn = [&](QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers) {
            target->setFocus(Qt::TabFocusReason);
            QTest::keyClick(target, key, modifiers);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->OK, false);
        };
        for (QWidget *target : { static_cast<QWidget *>(text), static_cast<QWidget *>(ok),
                 static_cast<QWidget *>(cancel) }) {
            // Return and the keypad's Enter are different keys in Qt, so each is tried on all
            // three controls, followed by Esc.
            pressOn(target, Qt::Key_Return, Qt::NoModifier);
            pressOn(target, Qt::Key_Enter, Qt::KeypadModifier);
            pressOn(target, Qt::Key_Escape, Qt::NoModifier);
        }
        QCOMPARE(text->text(), QStringLiteral("5"));
        QVERIFY(messages().texts.isEmpty());
        QVERIFY(peer().lines().isEmpty());
        // The same entry still goes through by a click, and exactly once, so the keys before it
        // left nothing pending.
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QVERIFY(closed);
    QVERIFY(messages().texts.isEmpty());
    QCOMPARE(peer().lines(), presetAndRefresh(1, "5"));
}

void TestPreset::everyOpeningStartsWithZero()
{
    openWindow();
    // One complete showing: checks the initial state, types a text and leaves by the named button.
    // The check of the initial 0 in the second and third showing is what proves that 123 and 77
    // were not carried over.
    const auto opening = [&](const QString &typed, const char *button) {
        return presetWith(window(), [&](dlgSetPosition *dialog) {
            auto *text = child<QLineEdit>(dialog, "txtNewPosition");
            QCOMPARE(text->text(), QStringLiteral("0"));
            QCOMPARE(dialog->OK, false);
            QCOMPARE(QApplication::focusWidget(), child<QPushButton>(dialog, "OKButton"));
            typeEntry(text, typed);
            QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
        });
    };
    QVERIFY(opening(QStringLiteral("123"), "CancelButton"));
    peer().clear();
    QVERIFY(opening(QStringLiteral("77"), "OKButton"));
    QCOMPARE(peer().lines(), presetAndRefresh(1, "77"));
    QVERIFY(opening(QStringLiteral("88"), "CancelButton"));
    // The peer was not cleared in between, so an unchanged list means that the cancelled 88 added
    // no line.
    QCOMPARE(peer().lines(), presetAndRefresh(1, "77"));
    QVERIFY(messages().texts.isEmpty());
}

// The preset goes to the axis that was current at the click: while the dialog is open the main
// window takes no click.
void TestPreset::mainWindowTakesNoInputWhileOpen()
{
    openWindow();
    // The window's clicks reach it while no dialog is open.
    clickThroughWindow(child<QPushButton>(&window(), "optAxis_2"));
    // Shows that such a click does choose an axis. Without this, the blocked clicks below would
    // pass even if they missed their buttons.
    QCOMPARE(window().currentAxis(), qint16(3));
    peer().clear();
    int dialogsSeen = 0;
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        ++dialogsSeen;
        // The first click would move the current axis to 2 and the second would ask for another
        // dialog; neither may have an effect.
        clickThroughWindow(child<QPushButton>(&window(), "optAxis_1"));
        clickThroughWindow(child<QPushButton>(&window(), "btnSetPosition"));
        QCOMPARE(window().currentAxis(), qint16(3));
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QVERIFY(peer().lines().isEmpty());
        QTest::mouseClick(child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
    });
    QVERIFY(closed);
    QCOMPARE(dialogsSeen, 1);
    QCOMPARE(window().currentAxis(), qint16(3));
    // The untouched 0 goes to axis 3, the one chosen before the dialog opened.
    QCOMPARE(peer().lines(), presetAndRefresh(3, "0"));
}

// Without a controller the preset goes unreported; the refresh shows what it finds.
void TestPreset::noController()
{
    // Mapped before the window is created, so the missing device is already met at the start and
    // reported there once.
    m_panel->mapPort(1, QStringLiteral("/nonexistent/ttyQT740"));
    openWindow();
    QCOMPARE(messages().texts,
        QList<QString> {
            QStringLiteral("COM1がありません\n/nonexistent/ttyQT740 というデバイスはありません") });
    // Drops the start's message, so that the check below speaks of the preset alone.
    messages().clear();
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        QTest::mouseClick(child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(closed);
    QVERIFY(messages().texts.isEmpty());
    // The refresh still ran after the failed preset: it shows the send error and sets the position
    // to 0.
    QCOMPARE(child<QLineEdit>(&window(), "txtStatus")->text(), QStringLiteral("送信エラー発生"));
    QCOMPARE(child<QLineEdit>(&window(), "txtPosition")->text(), QStringLiteral("0"));
}

// A megabyte pasted into the entry is cut to Qt's default limit of 32,767 characters, far
// beyond any number the entry admits, and the dialog goes on taking keys at once.
void TestPreset::megabytePasteLeavesTheWindowResponsive()
{
    openWindow();
    peer().clear();
    const bool closed = presetWith(window(), [&](dlgSetPosition *dialog) {
        auto *text = child<QLineEdit>(dialog, "txtNewPosition");
        QCOMPARE(text->maxLength(), 32767);
        // 1 << 20 is 1,048,576 characters, all digits, so it is the length and not a wrong
        // character that the entry has to cope with.
        pasteInto(text, QString(1 << 20, u'7'));
        QCOMPARE(text->text().size(), 32767);
        const qint64 took = typeTenKeys(text);
        QVERIFY2(took >= 0 && took < 5000, qPrintable(QString::number(took)));
        QTest::mouseClick(child<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
        QVERIFY(dialog->isVisible()); // refused: far out of range
        QTest::mouseClick(child<QPushButton>(dialog, "CancelButton"), Qt::LeftButton);
    });
    QVERIFY(closed);
    QCOMPARE(messages().texts, QList<QString> { QStringLiteral("値の範囲を超えています。") });
    QVERIFY(peer().lines().isEmpty());
}

QTEST_MAIN(TestPreset)

#include "tst_preset.moc"
