/*
 * Works over Qt's own XCB connection, and does nothing unless the build has XCB and the running
 * platform is "xcb". The taskbar hint is a single property write on the native window. The
 * destruction watch instead stays in the application's native event filter chain, compares each
 * destroy event with its window's id, and goes when the window is deleted.
 */
#include "windowhints.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#ifdef QT740_HAVE_XCB
#include <xcb/xcb.h>

#include <cstring>
#endif

namespace WindowHints {

#ifdef QT740_HAVE_XCB
namespace {

// Blocks for a round trip to the server; XCB_ATOM_NONE means that no reply came, since the 0
// passed below has an unknown name created.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // XCB allocates the reply with malloc and leaves freeing it to the caller.
    std::free(reply);
    return atom;
}

// Lives as a child of the window it watches.
class DestructionWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    DestructionWatch(QWidget *window, std::function<void()> destroyed)
        : QObject(window)
        , m_window(window)
        , m_id(xcb_window_t(window->winId()))
        , m_destroyed(std::move(destroyed))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DestructionWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit only marks an event sent by another client: 0x91 and 0x11 both give 17, the
        // destroy notification.
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const auto *destroy = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        // The program's own close hides the window before destroying it.
        if (destroy->window == m_id && m_window->isVisible() && m_destroyed)
            m_destroyed();
        // False even after the callback, so that Qt still handles the event itself.
        return false;
    }

private:
    QWidget *m_window;
    xcb_window_t m_id;
    std::function<void()> m_destroyed;
};

} // namespace
#endif

void skipTaskbar(QWidget *window)
{
#ifdef QT740_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    // Qt keeps states it does not manage itself when it maps the window.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), state,
        XCB_ATOM_ATOM, 32, 1, &skip);
    // XCB only queues the change; the flush sends it now.
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

void watchDestruction(QWidget *window, std::function<void()> destroyed)
{
#ifdef QT740_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The window owns the watch as its parent; a second call adds a second watch, and both call
    // back.
    new DestructionWatch(window, std::move(destroyed));
#else
    Q_UNUSED(window);
    Q_UNUSED(destroyed);
#endif
}

} // namespace WindowHints
