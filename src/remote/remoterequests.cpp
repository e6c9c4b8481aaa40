// The remote's requests: each read answered from what the window shows, each action put to the
// window through its input.

#include "dlgsetposition.h"
#include "movebutton.h"
#include "qt740control.h"
#include "remoteclient.h"
#include "remoteserver.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The entries by their names in the protocol.
struct EntryName
{
    // The word a client sends as "entry" in a set request, and the key under which readState
    // reports the text.
    const char *protocol;
    // The widget's object name, used for findChild and for the value check in
    // QT740Control::entryRefusal.
    const char *control;
};
// Both readState and the set request go through this table, so a row added here can be read and
// set at once. The message that lists the entry names in doAction is written by hand and has to
// follow.
constexpr EntryName kEntries[] = {
    { "start_speed", "txtLSpeed" },
    { "rate", "txtRate" },
    { "speed", "txtSpeed" },
    { "step", "txtStep" },
};
// The position in the list is the number in the control's name: "step" at 1 stands for
// optMoveStyle_1. A new order here would make clients read and choose the wrong style.
const char *const kStyles[] = { "continuous", "step", "origin" };
// Counted from 0 here, as in optAxis_0 to optAxis_5, while the window's currentAxis() and numbers
// from clients count from 1.
const char *const kAxes[] = { "X", "Y", "Z", "U", "V", "W" };
// plus is btnMove_0 and minus is btnMove_1, so the order decides the direction of a move.
const char *const kButtons[] = { "plus", "minus" };

QString text(const QT740Control *window, const char *name)
{
    // A control that is not found reads as an empty text, so a read still gets its answer.
    const auto *entry = window->findChild<QLineEdit *>(QLatin1String(name));
    return entry ? entry->text() : QString();
}

bool enabled(const QT740Control *window, const QString &name)
{
    // An absent control counts as disabled. Qt also reports a control as disabled when a parent of
    // it is.
    const auto *control = window->findChild<QWidget *>(name);
    return control && control->isEnabled();
}

// The index of a word in a list of words, or of a number from 1; -1 when it is neither.
template <size_t N> int indexOf(const QJsonValue &value, const char *const (&words)[N])
{
    // For the axes 3 gives index 2, which is Z, while 0, 7 and 1.5 give -1. The range is tested
    // first so that the cast to int cannot overflow.
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number >= 1 && number <= double(N) && number == int(number) ? int(number) - 1 : -1;
    }
    // A value that is not a string becomes an empty one here and matches no word. Letter case is
    // ignored, so "x" finds X, but digits in a string, such as "3", are not taken as a number.
    const QString word = value.toString();
    for (size_t i = 0; i < N; ++i) {
        if (word.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// A whole number from a JSON number or a string of digits, within bounds; nothing otherwise.
std::optional<int> wholeNumber(const QJsonValue &value, int low, int high)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else {
        bool ok = false;
        // A missing value, a boolean or an object turns into an empty string, which toInt rejects,
        // so these end as nothing too.
        number = value.toString().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Written as a negated range so that a NaN fails it as well. The cast is reached only for a
    // number within bounds; 2.5 becomes 2 there, differs, and is refused.
    if (!(number >= low && number <= high) || number != double(qint64(number)))
        return std::nullopt;
    return int(number);
}

// An entry's value as the operator would type it: a string as it is, a number in digits.
QString typedValue(const QJsonValue &value)
{
    // 5000 becomes "5000" and 0.5 becomes "0.5". Beyond 1e15 or with a fraction, 17 significant
    // digits keep the double exactly, at the price of forms such as "0.10000000000000001" for 0.1.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= -1e15 && number <= 1e15 && number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return value.toString();
}

} // namespace

// Collected afresh from the widgets at each call, with nothing cached. It uses m_window without a
// test, so callers check that the window still exists.
QJsonObject RemoteServer::readState() const
{
    const QT740Control *window = m_window;
    QJsonObject entries;
    for (const EntryName &entry : kEntries)
        entries.insert(QLatin1String(entry.protocol), text(window, entry.control));
    QJsonArray axes;
    for (int i = 0; i < 6; ++i)
        axes.append(enabled(window, QStringLiteral("optAxis_%1").arg(i)));
    const auto *origin = window->findChild<QComboBox *>(QStringLiteral("cmbOrg"));
    // Stays at 0, continuous, when no style button is found checked.
    int style = 0;
    for (int i = 0; i < 3; ++i) {
        const auto *option
            = window->findChild<QRadioButton *>(QStringLiteral("optMoveStyle_%1").arg(i));
        if (option && option->isChecked())
            style = i;
    }
    // A held move button counts as moving even while the window is not busy, which is why "moving"
    // and "busy" are reported apart.
    bool held = false;
    for (int i = 0; i < 2; ++i) {
        const auto *button = window->findChild<MoveButton *>(QStringLiteral("btnMove_%1").arg(i));
        held = held || (button && button->isHeld());
    }
    const QJsonObject enabledControls {
        { QStringLiteral("axis"), axes },
        { QStringLiteral("port"), enabled(window, QStringLiteral("cmbPort")) },
        { QStringLiteral("style"), enabled(window, QStringLiteral("optMoveStyle_0")) },
        { QStringLiteral("step"), enabled(window, QStringLiteral("txtStep")) },
        { QStringLiteral("origin_method"), enabled(window, QStringLiteral("cmbOrg")) },
        { QStringLiteral("plus"), enabled(window, QStringLiteral("btnMove_0")) },
        { QStringLiteral("minus"), enabled(window, QStringLiteral("btnMove_1")) },
        { QStringLiteral("set_position"), enabled(window, QStringLiteral("btnSetPosition")) },
        { QStringLiteral("stop"), enabled(window, QStringLiteral("btnStop")) },
        { QStringLiteral("close"), enabled(window, QStringLiteral("btnClose")) },
    };
    // The window itself may be the active modal widget; "dialog" is true just for another one in
    // front of it.
    QWidget *modal = QApplication::activeModalWidget();
    // currentAxis() of 3 gives index 2 and so Z, and the bound keeps a value outside 1 to 6 inside
    // the list. The origin method is reported from 1, as a request gives it; 0 means no choice or
    // no such control.
    return {
        { QStringLiteral("status"), text(window, "txtStatus") },
        { QStringLiteral("position"), text(window, "txtPosition") },
        { QStringLiteral("axis"), QLatin1String(kAxes[qBound(0, window->currentAxis() - 1, 5)]) },
        { QStringLiteral("port"), window->currentPort() },
        { QStringLiteral("connected"), window->isPortOpen() },
        { QStringLiteral("style"), QLatin1String(kStyles[style]) },
        { QStringLiteral("origin_method"), origin ? origin->currentIndex() + 1 : 0 },
        { QStringLiteral("entries"), entries },
        { QStringLiteral("moving"), window->isBusy() || held },
        { QStringLiteral("busy"), window->isBusy() },
        { QStringLiteral("stop_set"), window->isStopSet() },
        { QStringLiteral("dialog"), modal != nullptr && modal != window },
        { QStringLiteral("enabled"), enabledControls },
    };
}

WindowDriver::Done RemoteServer::replyDone(Client *client, const QJsonValue &id, bool withState)
{
    // The outcome can arrive after the client has left, so the callback holds a weak pointer and
    // its own copy of the id. A raw pointer would dangle by then.
    return [this, weak = std::weak_ptr<Client>(find(client)), id, withState](
               const WindowDriver::Outcome &outcome) {
        const std::shared_ptr<Client> alive = weak.lock();
        // A dropped client is marked gone before it leaves the list, and a caller further up may
        // still keep it alive, so both are tested.
        if (!alive || alive->gone)
            return;
        if (!outcome.ok) {
            replyError(alive.get(), id, outcome.error, outcome.message);
            return;
        }
        QJsonObject line { { QStringLiteral("ok"), true } };
        if (!id.isUndefined() && !id.isNull())
            line.insert(QStringLiteral("id"), id);
        // The window is tested again because it may have closed since the request. The state is
        // read now, at the outcome, and its keys are put beside "ok" and "id" in the same object.
        if (withState && m_window) {
            const QJsonObject state = readState();
            for (auto it = state.begin(); it != state.end(); ++it)
                line.insert(it.key(), it.value());
        }
        reply(alive.get(), line);
    };
}

void RemoteServer::dispatch(Client *client, const QJsonObject &request)
{
    // Requests answered in this method skip doAction's checks, so a client that the operator
    // stopped can still read, wait, stop and renew.
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QString op = request.value(QStringLiteral("op")).toString();
    if (!m_window) {
        replyError(client, id, QStringLiteral("no-window"), QStringLiteral("the window is gone"));
        return;
    }
    if (op == QLatin1String("read")) {
        // Called on the spot without the driver, so that a read gives the same form of answer as a
        // finished action with state.
        replyDone(client, id, true)({});
        return;
    }
    if (op == QLatin1String("identity")) {
        QJsonObject line { { QStringLiteral("ok"), true },
            { QStringLiteral("identity"), QString::fromLatin1(m_window->identity()).trimmed() },
            { QStringLiteral("axes"), m_window->axisCount() } };
        if (!id.isUndefined())
            line.insert(QStringLiteral("id"), id);
        reply(client, line);
        return;
    }
    if (op == QLatin1String("wait")) {
        // Without timeout_ms the wait stays open until the window is quiet. A timeout of 0 is
        // allowed and makes it a test: the check below answers at once, either with the state or
        // with "timeout".
        Client::Wait wait { id, QDeadlineTimer(QDeadlineTimer::Forever) };
        if (request.contains(QStringLiteral("timeout_ms"))) {
            // The upper bound is one day, 86,400,000 ms, which fits in an int.
            const std::optional<int> timeout
                = wholeNumber(request.value(QStringLiteral("timeout_ms")), 0, 24 * 3600 * 1000);
            if (!timeout) {
                replyError(client, id, QStringLiteral("bad-request"),
                    QStringLiteral("timeout_ms is a whole number of milliseconds"));
                return;
            }
            wait.deadline = QDeadlineTimer(*timeout);
        }
        // Bounds the waits one client can pile up; the same limit applies to its waiting actions,
        // counted separately.
        if (client->waits.size() >= size_t(kWaitingActions)) {
            replyError(client, id, QStringLiteral("busy"),
                QStringLiteral("%1 waits are open already").arg(kWaitingActions));
            return;
        }
        client->waits.push_back(wait);
        // Started before the check, since checkWaits stops the timer again when no wait stays
        // open. The direct check spares a client the first timer interval when the window is
        // already quiet.
        m_waitCheck->start();
        checkWaits();
        return;
    }
    if (op == QLatin1String("stop")) {
        // Goes straight to the driver, past the limit on waiting actions, so a full queue does not
        // hold up a stop.
        m_driver->stop(client->owner, replyDone(client, id));
        return;
    }
    if (op == QLatin1String("renew")) {
        // Starting the running timer again gives the hold its full life from now. With no hold the
        // request still succeeds, and "holding" false tells the client that its hold has ended.
        if (client->holdButton)
            client->holdTimer->start();
        QJsonObject line { { QStringLiteral("ok"), true },
            { QStringLiteral("holding"), !client->holdButton.isNull() },
            { QStringLiteral("expires_ms"), int(kHoldLife.count()) } };
        if (!id.isUndefined())
            line.insert(QStringLiteral("id"), id);
        reply(client, line);
        return;
    }
    doAction(client, request);
}

void RemoteServer::doAction(Client *client, const QJsonObject &request)
{
    // The checks run from the general to the particular: a known op, no operator stop, room in the
    // queue, then the action's own value and its control. Each refusal is answered at once and
    // nothing reaches the driver.
    const QJsonValue id = request.value(QStringLiteral("id"));
    const QString op = request.value(QStringLiteral("op")).toString();
    const auto bad = [&](const QString &message) {
        replyError(client, id, QStringLiteral("bad-request"), message);
    };
    const auto refuse = [&](const QString &error, const QString &message) {
        replyError(client, id, error, message);
    };
    static const QStringList actions { QStringLiteral("axis"), QStringLiteral("set"),
        QStringLiteral("style"), QStringLiteral("origin_method"), QStringLiteral("press"),
        QStringLiteral("release"), QStringLiteral("click"), QStringLiteral("set_position"),
        QStringLiteral("port") };
    if (!actions.contains(op)) {
        // The unknown name is cut to 40 characters, so a long one is not sent back whole.
        refuse(QStringLiteral("unknown-request"),
            op.isEmpty() ? QStringLiteral("a request names its op")
                         : QStringLiteral("no request is called %1").arg(op.left(40)));
        return;
    }
    // A release ends what the client holds, whatever happened meanwhile.
    if (client->stoppedByOperator && op != QLatin1String("release")) {
        refuse(QStringLiteral("operator-stopped"),
            QStringLiteral("the operator stopped the script; connect again to go on"));
        return;
    }
    if (m_driver->waitingCount(client->owner) >= kWaitingActions) {
        refuse(QStringLiteral("busy"),
            QStringLiteral("%1 actions are waiting for their turn already").arg(kWaitingActions));
        return;
    }
    // True means that the refusal has already been sent, so the caller returns without another
    // reply.
    const auto refusedNow = [&](QWidget *control) {
        const QString why = m_driver->refusal(control);
        if (why.isEmpty())
            return false;
        refuse(QStringLiteral("disabled"), why);
        return true;
    };

    if (op == QLatin1String("axis")) {
        const int axis = indexOf(request.value(QStringLiteral("axis")), kAxes);
        if (axis < 0)
            return bad(QStringLiteral("axis is X, Y, Z, U, V, W or 1 to 6"));
        // "Y" or 2 gives index 1 and so optAxis_1.
        QWidget *button = m_driver->control(QStringLiteral("optAxis_%1").arg(axis));
        if (!refusedNow(button))
            m_driver->click(client->owner, button, replyDone(client, id));
        return;
    }
    if (op == QLatin1String("style")) {
        const int style = indexOf(request.value(QStringLiteral("style")), kStyles);
        if (style < 0)
            return bad(QStringLiteral("style is continuous, step or origin"));
        QWidget *option = m_driver->control(QStringLiteral("optMoveStyle_%1").arg(style));
        if (!refusedNow(option))
            m_driver->click(client->owner, option, replyDone(client, id));
        return;
    }
    if (op == QLatin1String("set")) {
        const QString name = request.value(QStringLiteral("entry")).toString();
        const auto found = std::find_if(std::begin(kEntries), std::end(kEntries),
            [&](const EntryName &entry) { return name == QLatin1String(entry.protocol); });
        if (found == std::end(kEntries))
            return bad(QStringLiteral("entry is start_speed, rate, speed or step"));
        const QString value = typedValue(request.value(QStringLiteral("value")));
        const QString control = QLatin1String(found->control);
        // The message a move would give for this value, at once rather than at the move.
        if (const QString refusal = QT740Control::entryRefusal(control, value); !refusal.isEmpty())
            return refuse(QStringLiteral("refused"), refusal);
        auto *entry = m_driver->control<QLineEdit>(control);
        if (refusedNow(entry))
            return;
        // The change may run after this request has returned, so the entry is held by a guarded
        // pointer and the value by copy.
        QPointer<QLineEdit> guard(entry);
        m_driver->ordered(
            client->owner,
            [this, guard, value] {
                // Asked again at the action's turn, because the control's state may have changed
                // since the request was accepted. The returned text is the reason for refusal, or
                // empty when the value was set.
                if (const QString why = m_driver->refusal(guard); !why.isEmpty())
                    return why;
                guard->setText(value);
                return QString();
            },
            replyDone(client, id));
        return;
    }
    if (op == QLatin1String("origin_method")) {
        // Methods 1 to 12 become the list's indexes 0 to 11 below.
        const std::optional<int> method
            = wholeNumber(request.value(QStringLiteral("method")), 1, 12);
        if (!method)
            return bad(QStringLiteral("method is a number from 1 to 12"));
        auto *combo = m_driver->control<QComboBox>(QStringLiteral("cmbOrg"));
        if (refusedNow(combo))
            return;
        QPointer<QComboBox> guard(combo);
        m_driver->ordered(
            client->owner,
            [this, guard, index = *method - 1] {
                if (const QString why = m_driver->refusal(guard); !why.isEmpty())
                    return why;
                guard->setCurrentIndex(index);
                return QString();
            },
            replyDone(client, id));
        return;
    }
    if (op == QLatin1String("port")) {
        auto *combo = m_driver->control<QComboBox>(QStringLiteral("cmbPort"));
        // The list's length is the upper bound. Without the control the bound is 0, below the
        // lower one, so every number is refused here. Port 2 is index 1.
        const std::optional<int> port
            = wholeNumber(request.value(QStringLiteral("port")), 1, combo ? combo->count() : 0);
        if (!port)
            return bad(
                QStringLiteral("port is a number from 1 to %1").arg(combo ? combo->count() : 0));
        if (refusedNow(combo))
            return;
        QPointer<QComboBox> guard(combo);
        m_driver->ordered(
            client->owner,
            [this, guard, index = *port - 1] {
                if (const QString why = m_driver->refusal(guard); !why.isEmpty())
                    return why;
                // As the operator's choice from the list: the entry, then its handler.
                guard->setCurrentIndex(index);
                // Qt emits activated for a user's choice, not for setCurrentIndex, so without this
                // line the list would show the new port while the handler stayed uncalled.
                emit guard->activated(index);
                return QString();
            },
            replyDone(client, id, true));
        return;
    }
    if (op == QLatin1String("set_position")) {
        const QString value = typedValue(request.value(QStringLiteral("value")));
        // The value is checked before the button is used, so a bad one is refused without opening
        // anything.
        if (const QString refusal = dlgSetPosition::valueRefusal(value); !refusal.isEmpty())
            return refuse(QStringLiteral("refused"), refusal);
        QWidget *button = m_driver->control(QStringLiteral("btnSetPosition"));
        if (!refusedNow(button))
            m_driver->setPosition(client->owner, value, replyDone(client, id, true));
        return;
    }
    // What is left is press, release or click, and each of these names a button.
    const int index = indexOf(request.value(QStringLiteral("button")), kButtons);
    if (index < 0)
        return bad(QStringLiteral("button is plus or minus"));
    auto *button = m_driver->control<MoveButton>(QStringLiteral("btnMove_%1").arg(index));
    // Taken before the test for a disabled control, because a hold must be able to end even when
    // its button has been disabled.
    if (op == QLatin1String("release"))
        return releaseMove(client, id, button);
    if (refusedNow(button))
        return;
    if (op == QLatin1String("press"))
        return pressMove(client, id, button);
    // A click: in step and origin style it begins a move that this client answers for.
    auto started = std::make_shared<bool>(false);
    const WindowDriver::Done done = replyDone(client, id);
    // The first callback gets the click's outcome, the second runs at the end of the handler. The
    // shared flag pairs them: a click that was refused, and so never counted, is not subtracted
    // either.
    m_driver->click(
        client->owner, button,
        [this, weak = std::weak_ptr<Client>(find(client)), done, started](
            const WindowDriver::Outcome &outcome) {
            if (const std::shared_ptr<Client> alive = weak.lock(); alive && outcome.ok) {
                *started = true;
                // Counted before the reply goes out. The reply can itself drop a client with too
                // much unread, and stopWhatItStarted must then already see this move.
                ++alive->running;
            }
            done(outcome);
        },
        [weak = std::weak_ptr<Client>(find(client)), started] {
            if (const std::shared_ptr<Client> alive = weak.lock(); alive && *started)
                --alive->running;
        });
}

void RemoteServer::pressMove(Client *client, const QJsonValue &id, MoveButton *button)
{
    auto *continuous = m_driver->control<QRadioButton>(QStringLiteral("optMoveStyle_0"));
    if (!continuous || !continuous->isChecked()) {
        replyError(client, id, QStringLiteral("refused"),
            QStringLiteral("press and release are for continuous style; click in the others"));
        return;
    }
    // One hold per client, since there is one timer and one holdButton to keep it in.
    if (client->holdButton) {
        replyError(client, id, QStringLiteral("refused"),
            QStringLiteral("this client holds a move button already"));
        return;
    }
    // Recorded before the press goes to the driver, so that a press still waiting for its turn can
    // already be renewed, released or expire.
    client->holdButton = button;
    client->holdDelivered = false;
    client->holdTimer->start();
    const WindowDriver::Done done = replyDone(client, id);
    m_driver->press(client->owner, button,
        [this, weak = std::weak_ptr<Client>(find(client)), done, button](
            const WindowDriver::Outcome &outcome) {
            const std::shared_ptr<Client> alive = weak.lock();
            // The hold may have ended, or passed to the other button, before this outcome came.
            // The record is then no longer about this press and is left alone.
            if (alive && alive->holdButton == button) {
                if (outcome.ok || button->isHeld())
                    alive->holdDelivered = true;
                else
                    alive->holdButton = nullptr;
                // Without a hold there is nothing to expire, so the client gets no "hold-lost"
                // after its refusal.
                if (!alive->holdDelivered)
                    alive->holdTimer->stop();
            }
            // Pressed but its move refused (an entry): the hold still ends with its release or
            // its expiry, as the operator's ends with the release.
            done(outcome);
        });
}

void RemoteServer::releaseMove(Client *client, const QJsonValue &id, MoveButton *button)
{
    // With plus held, a release of minus is refused and the hold goes on.
    if (client->holdButton != button) {
        replyError(client, id, QStringLiteral("refused"),
            QStringLiteral("this client holds no such button"));
        return;
    }
    // The timer and the record are cleared first, so neither an expiry nor the holdLost handler
    // set up in attach reports a lost hold for a release the client asked for.
    client->holdTimer->stop();
    client->holdButton = nullptr;
    m_driver->release(client->owner, button, replyDone(client, id));
}

void RemoteServer::holdExpired(Client *client)
{
    // Runs when kHoldLife has passed without a renew, which also ends the move of a client that
    // hangs while its connection stays open.
    if (!client->holdButton)
        return;
    endHold(client);
    reply(client,
        { { QStringLiteral("event"), QStringLiteral("hold-lost") },
            { QStringLiteral("reason"), QStringLiteral("expired") } });
}

// The client's hold ends without its release: a press the window took loses its hold, as the
// operator's does when the pointer is taken away, and its stop follows; a press still waiting
// gets its release behind it.
void RemoteServer::endHold(Client *client)
{
    // The button is kept aside and the record cleared before cancelHold. The holdLost handler then
    // finds no holder, and an expiry is reported once, as "expired", not also as "window".
    MoveButton *button = client->holdButton;
    client->holdButton = nullptr;
    if (client->holdTimer)
        client->holdTimer->stop();
    if (!button || !m_driver)
        return;
    // The release carries an empty callback, because no request is waiting for its answer.
    if (button->isHeld())
        button->cancelHold();
    else
        m_driver->release(client->owner, button, {});
}

void RemoteServer::stopWhatItStarted(Client *client)
{
    // Steps and origin returns have no hold to end, so a client that leaves while one runs needs
    // this stop. It is sent under owner 0 rather than the client's own number, and without a
    // reply.
    if (client->running > 0 && m_driver)
        m_driver->stop(0, {});
}

// A wait ends when no step or origin return runs, the last refresh shown.
void RemoteServer::checkWaits()
{
    if (!m_window) {
        m_waitCheck->stop();
        return;
    }
    // All three must be over: the window's own work, the driver's, and the pause around a refresh.
    // Otherwise the state sent with the answer could be out of date.
    const bool quiet
        = !m_window->isBusy() && !m_driver->isRunning() && !m_window->isRefreshPausing();
    bool open = false;
    // A copy, because a reply can drop its client and erase it from m_clients during the loop. The
    // copy also keeps the dropped client's memory alive until the end.
    const auto clients = m_clients;
    for (const std::shared_ptr<Client> &client : clients) {
        std::vector<Client::Wait> waits;
        // Taken out before any reply is sent; those still open are put back below in their old
        // order.
        waits.swap(client->waits);
        for (Client::Wait &wait : waits) {
            if (client->gone)
                break;
            // Tested before the deadline, so a wait whose time runs out just as the window falls
            // quiet gets the state and not "timeout".
            if (quiet) {
                replyDone(client.get(), wait.id, true)({});
            } else if (wait.deadline.hasExpired()) {
                replyError(client.get(), wait.id, QStringLiteral("timeout"),
                    QStringLiteral("the move still runs"));
            } else {
                client->waits.push_back(wait);
                open = true;
            }
        }
    }
    // The timer runs only while a wait is open; the next wait request starts it again.
    if (!open)
        m_waitCheck->stop();
}
