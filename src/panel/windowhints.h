#pragma once

#include <functional>

class QWidget;

// Window manager hints that Qt does not offer itself.
namespace WindowHints {

// Keeps the window out of the taskbar: on X11 through _NET_WM_STATE_SKIP_TASKBAR, which the
// window manager reads when the window is first mapped; on Windows through an owner window that
// is never shown. Call it before the window is first shown.
void skipTaskbar(QWidget *window);

// Calls back when the window system reports the shown window destroyed by another client. The
// toolkit would go on without it, with nothing left to close it by.
void watchDestruction(QWidget *window, std::function<void()> destroyed);

// A modal window destroyed by another client is closed as its title bar's close button closes
// it, so that its exec() returns and the windows beneath it take input again: the preset
// dialog is cancelled, a message box answered with its OK.
void closeWhenDestroyed(QWidget *window);

} // namespace WindowHints
