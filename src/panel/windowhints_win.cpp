#include "windowhints.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

#include <windows.h>

namespace WindowHints {

namespace {

// A window that is never shown, owner of the windows kept out of the taskbar. It lives as long
// as the program: Windows destroys the windows an owner owns with it.
HWND hiddenOwner()
{
    static const HWND owner = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
        nullptr, ::GetModuleHandleW(nullptr), nullptr);
    return owner;
}

// Gives the window its owner each time it is about to be shown. Qt sets a window's owner as it
// shows the window (none for a window of its own), and the taskbar looks at the owner when the
// window becomes visible, which is after this message.
class OwnerOnShow : public QObject, public QAbstractNativeEventFilter
{
public:
    OwnerOnShow(QWidget *window, HWND owner)
        : QObject(window)
        , m_window(reinterpret_cast<HWND>(window->winId()))
        , m_owner(owner)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~OwnerOnShow() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto *event = static_cast<const MSG *>(message);
        if (event->hwnd == m_window && event->message == WM_SHOWWINDOW && event->wParam)
            ::SetWindowLongPtrW(m_window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_owner));
        return false;
    }

private:
    HWND m_window;
    HWND m_owner;
};

} // namespace

// The taskbar shows a button for every visible window that has no owner and is no tool window.
// A tool window would get the small title bar of a palette; an owner that is never shown keeps
// the window's own frame. An owned window that Qt owns already (a dialog, owned by the window
// that opened it) has no button either way.
void skipTaskbar(QWidget *window)
{
    if (window->parentWidget())
        return;
    const HWND owner = hiddenOwner();
    if (!owner)
        return;
    new OwnerOnShow(window, owner);
}

// Another program cannot destroy this program's windows on Windows: there is nothing to watch.
void watchDestruction(QWidget *window, std::function<void()> destroyed)
{
    Q_UNUSED(window);
    Q_UNUSED(destroyed);
}

} // namespace WindowHints
