#include "windowdriver.h"

#include "dlgsetposition.h"
#include "messagebox.h"
#include "movebutton.h"
#include "qt740control.h"
#include "texts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// The remote's input carries a time stamp of this form, which no window system gives: so its
// events are known again when the input gate hands them on as copies.
constexpr quint64 kTagMark = quint64(0x5245) << 48;
constexpr quint64 kTagMask = quint64(0xffff) << 48;

bool isTagged(const QEvent *event)
{
    if (!event->isInputEvent())
        return false;
    return (static_cast<const QInputEvent *>(event)->timestamp() & kTagMask) == kTagMark;
}

quint64 tagOf(const QEvent *event)
{
    return static_cast<const QInputEvent *>(event)->timestamp();
}

bool isWindowInput(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::KeyRelease;
}

} // namespace

// An application filter of its own: the window's filter must see only what the input gate has
// let through, which an application filter installed after the gate's would see before it.
class WindowDriver::ApplicationWatch : public QObject
{
public:
    explicit ApplicationWatch(WindowDriver *driver)
        : m_driver(driver)
    {
        qApp->installEventFilter(this);
    }
    ~ApplicationWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        m_driver->watchApplication(watched, event);
        return false;
    }

private:
    WindowDriver *m_driver;
};

WindowDriver::WindowDriver(QT740Control *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_window->winId();
    m_windowHandle = m_window->windowHandle();
    m_windowHandle->installEventFilter(this);
    m_stopKey = m_window->findChild<QShortcut *>(QStringLiteral("stopKey"));
    // Esc is a shortcut, which never reaches the window as a key.
    m_applicationWatch = std::make_unique<ApplicationWatch>(this);
    MessageBox::setInterceptor([this](QWidget *, const QString &text) {
        if (m_captured.isEmpty())
            return false;
        m_captured.last()->append(text);
        return true;
    });
    m_dropCheck = new QTimer(this);
    m_dropCheck->setInterval(20);
    connect(m_dropCheck, &QTimer::timeout, this, &WindowDriver::checkDropped);
}

WindowDriver::~WindowDriver()
{
    MessageBox::setInterceptor({});
    m_applicationWatch.reset();
    if (m_window && m_windowHandle)
        m_windowHandle->removeEventFilter(this);
    for (auto &[tag, pending] : m_pending)
        finish(pending, { false, QStringLiteral("dropped"), QStringLiteral("the panel ended") });
}

QString WindowDriver::refusal(const QWidget *control) const
{
    if (!m_window || !m_window->isVisible())
        return QStringLiteral("the window is not shown");
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != m_window)
        return QStringLiteral("a dialog is open in the window");
    if (!control)
        return QStringLiteral("no such control");
    if (!control->isEnabled()) {
        if (m_window->isBusy())
            return QStringLiteral("locked: a step or origin return is running");
        return QStringLiteral("disabled");
    }
    if (!control->isVisible())
        return QStringLiteral("not shown");
    return QString();
}

void WindowDriver::finish(Pending &pending, const Outcome &outcome)
{
    if (Done done = std::exchange(pending.done, {}))
        done(outcome);
}

quint64 WindowDriver::nextTag()
{
    return kTagMark | (++m_nextTag & ~kTagMask);
}

void WindowDriver::sendMouse(Pending pending, int type, quint64 tag)
{
    QWidget *target = pending.target;
    const QPointF local = target->mapTo(m_window, QPointF(target->rect().center()));
    QMouseEvent event(QEvent::Type(type), local, local, m_window->mapToGlobal(local),
        Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
        Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    send(std::move(pending), &event, tag);
}

// The event goes to the window as the window system's would; it is done at once, or held by the
// input gate and done when handed on, or dropped there.
void WindowDriver::send(Pending pending, QEvent *event, quint64 tag)
{
    static_cast<QInputEvent *>(event)->setTimestamp(tag);
    m_pending.emplace(tag, std::move(pending));
    QCoreApplication::sendEvent(m_windowHandle, event);
    if (const auto found = m_pending.find(tag); found != m_pending.end()) {
        found->second.sent = true;
        m_dropCheck->start();
    }
}

void WindowDriver::click(Owner owner, QWidget *control, Done done, std::function<void()> finished)
{
    Pending press { owner, Kind::Press, control, {}, {}, {}, false, false, false, 0, {}, false };
    press.isStop = control == this->control<QWidget>(QStringLiteral("btnStop"));
    Pending release = press;
    release.kind = Kind::Release;
    release.done = std::move(done);
    release.finished = std::move(finished);
    if (m_presetWanted) {
        release.hasPreset = true;
        release.presetValue = std::exchange(m_presetValue, QString());
        m_presetWanted = false;
    }
    const quint64 pressTag = nextTag();
    const quint64 releaseTag = nextTag();
    press.pairedRelease = releaseTag;
    sendMouse(std::move(press), QEvent::MouseButtonPress, pressTag);
    sendMouse(std::move(release), QEvent::MouseButtonRelease, releaseTag);
}

void WindowDriver::press(Owner owner, MoveButton *button, Done done)
{
    Pending pending { owner, Kind::Press, button, std::move(done), {}, {}, false, false, false, 0,
        {}, false };
    sendMouse(std::move(pending), QEvent::MouseButtonPress, nextTag());
}

void WindowDriver::release(Owner owner, MoveButton *button, Done done)
{
    Pending pending { owner, Kind::Release, button, std::move(done), {}, {}, false, false, false, 0,
        {}, false };
    sendMouse(std::move(pending), QEvent::MouseButtonRelease, nextTag());
}

void WindowDriver::stop(Owner owner, Done done)
{
    click(owner, control<QWidget>(QStringLiteral("btnStop")), std::move(done));
}

void WindowDriver::ordered(Owner owner, std::function<QString()> action, Done done)
{
    Pending pending { owner, Kind::Marker, nullptr, std::move(done), std::move(action), {}, false,
        false, false, 0, {}, false };
    QKeyEvent marker(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier);
    send(std::move(pending), &marker, nextTag());
}

void WindowDriver::setPosition(Owner owner, const QString &value, Done done)
{
    m_presetWanted = true;
    m_presetValue = value;
    click(owner, control<QWidget>(QStringLiteral("btnSetPosition")), std::move(done));
}

void WindowDriver::cancel(Owner owner)
{
    for (auto &[tag, pending] : m_pending) {
        if (pending.owner == owner)
            pending.cancelled = true;
    }
}

int WindowDriver::waitingCount(Owner owner) const
{
    int count = 0;
    for (const auto &[tag, pending] : m_pending)
        count += pending.owner == owner && pending.done ? 1 : 0;
    return count;
}

// Input of the remote's that the gate let go without handing it on: dropped by a stop, or
// refused at the gate's bound.
void WindowDriver::checkDropped()
{
    if (m_pending.empty())
        m_dropCheck->stop();
    if (!m_window || m_window->heldInputCount() > 0)
        return;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!it->second.sent) {
            ++it;
            continue;
        }
        Pending pending = std::move(it->second);
        m_refusedPresses.erase(it->first);
        it = m_pending.erase(it);
        finish(pending,
            { false, QStringLiteral("dropped"),
                QStringLiteral("a stop went first, and the action was not done") });
    }
}

// The operator's Esc, and the preset dialog a remote click opened.
void WindowDriver::watchApplication(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Shortcut && watched == m_stopKey)
        emit operatorStopped();
    else if (event->type() == QEvent::Show && qobject_cast<dlgSetPosition *>(watched)
        && !m_presetFill.isEmpty())
        fillPreset(static_cast<QWidget *>(watched));
}

bool WindowDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_windowHandle)
        return false;
    if (!isWindowInput(event->type()) || event == m_passing)
        return false;
    if (!isTagged(event)) {
        // The operator's: a press of 停止 or 閉じる, or the title bar's close.
        if (event->type() == QEvent::MouseButtonPress) {
            const auto *mouse = static_cast<const QMouseEvent *>(event);
            const QWidget *target = m_window->childAt(mouse->position().toPoint());
            if (target
                && (target->objectName() == QLatin1String("btnStop")
                    || target->objectName() == QLatin1String("btnClose")))
                emit operatorStopped();
        }
        return false;
    }
    const auto found = m_pending.find(tagOf(event));
    if (found == m_pending.end())
        return true; // the remote's, its action over: nothing of it may reach the window
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    return deliver(static_cast<QWindow *>(watched), event, std::move(pending), tagOf(event));
}

namespace {

const QString kOperatorStopped = QStringLiteral("the operator stopped the script");

bool isDownNow(QWidget *target)
{
    if (auto *button = qobject_cast<MoveButton *>(target))
        return button->isHeld();
    auto *button = qobject_cast<QAbstractButton *>(target);
    return button && button->isDown();
}

} // namespace

// The remote's input at its turn: checked against the window as it is now, then handed to the
// window inside this call, so that what its handler does (a box it raises, the end of a wait it
// runs) is known as that action's.
bool WindowDriver::deliver(QWindow *window, QEvent *event, Pending pending, quint64 tag)
{
    if (pending.kind == Kind::Marker) {
        if (pending.cancelled) {
            finish(pending, { false, QStringLiteral("operator-stopped"), kOperatorStopped });
            return true;
        }
        m_captured.append(std::make_shared<QStringList>());
        QString refused = pending.action();
        const std::shared_ptr<QStringList> boxes = m_captured.takeLast();
        if (refused.isEmpty() && !boxes->isEmpty())
            refused = boxes->join(QLatin1Char('\n'));
        finish(pending,
            refused.isEmpty() ? Outcome {} : Outcome { false, QStringLiteral("refused"), refused });
        emit handlerReturned();
        return true;
    }
    QWidget *target = pending.target;
    if (pending.kind == Kind::Release) {
        // A release goes whenever its press was taken: it ends the hold, stop or not.
        const auto refusedPress = m_refusedPresses.find(tag);
        QString why;
        if (refusedPress != m_refusedPresses.end()) {
            why = refusedPress->second;
            m_refusedPresses.erase(refusedPress);
        }
        if (!target || !isDownNow(target)) {
            if (!why.isEmpty())
                finish(pending, { false, QStringLiteral("disabled"), why });
            else if (pending.cancelled)
                finish(pending, { false, QStringLiteral("operator-stopped"), kOperatorStopped });
            else
                finish(pending,
                    { false, QStringLiteral("dropped"),
                        QStringLiteral("its press was not taken, and the action was not done") });
            return true;
        }
    } else {
        QString why;
        if (pending.cancelled)
            why = kOperatorStopped;
        else if (!pending.isStop)
            why = refusal(target);
        if (!why.isEmpty()) {
            if (pending.pairedRelease != 0)
                m_refusedPresses[pending.pairedRelease] = why;
            if (pending.cancelled)
                finish(pending, { false, QStringLiteral("operator-stopped"), why });
            else
                finish(pending, { false, QStringLiteral("disabled"), why });
            return true;
        }
    }

    // A release that begins a step or an origin return, or stops, is done once the command is
    // out: at the first event the handler lets run. Everything else once its handler returns.
    auto *moveButton = qobject_cast<MoveButton *>(target);
    auto *continuous = control<QAbstractButton>(QStringLiteral("optMoveStyle_0"));
    const bool early = pending.kind == Kind::Release
        && (pending.isStop || (moveButton && continuous && !continuous->isChecked()));
    auto shared = std::make_shared<Pending>(std::move(pending));
    auto boxes = std::make_shared<QStringList>();
    if (early) {
        QMetaObject::invokeMethod(
            this,
            [shared, boxes] {
                finish(*shared,
                    boxes->isEmpty() ? Outcome {}
                                     : Outcome { false, QStringLiteral("refused"),
                                         boxes->join(QLatin1Char('\n')) });
            },
            Qt::QueuedConnection);
    }
    if (shared->hasPreset)
        m_presetFill = shared->presetValue;
    ++m_running;
    m_captured.append(boxes);
    const QEvent *outer = std::exchange(m_passing, event);
    QCoreApplication::sendEvent(window, event);
    m_passing = outer;
    m_captured.removeOne(boxes);
    --m_running;
    if (shared->hasPreset)
        m_presetFill.clear();
    finish(*shared,
        boxes->isEmpty()
            ? Outcome {}
            : Outcome { false, QStringLiteral("refused"), boxes->join(QLatin1Char('\n')) });
    if (shared->finished)
        shared->finished();
    emit handlerReturned();
    return true;
}

// The dialog a remote click opened takes the remote's value and its OK, from the dialog's own
// event loop; a value it refuses leaves it by ｷｬﾝｾﾙ, its message given to the remote.
void WindowDriver::fillPreset(QWidget *dialog)
{
    const QString value = m_presetFill;
    QPointer<QWidget> guard(dialog);
    QMetaObject::invokeMethod(
        this,
        [guard, value] {
            if (!guard)
                return;
            auto *entry = guard->findChild<QLineEdit *>(QStringLiteral("txtNewPosition"));
            auto *ok = guard->findChild<QPushButton *>(QStringLiteral("OKButton"));
            auto *cancel = guard->findChild<QPushButton *>(QStringLiteral("CancelButton"));
            if (!entry || !ok || !cancel)
                return;
            entry->setText(value);
            ok->click();
            if (guard && guard->isVisible())
                cancel->click();
        },
        Qt::QueuedConnection);
}
