#pragma once

class QWidget;

// Window manager hints that Qt does not offer itself.
namespace WindowHints {

// Keeps the window out of the taskbar (on X11, through _NET_WM_STATE_SKIP_TASKBAR, which the
// window manager reads when the window is first mapped).
void skipTaskbar(QWidget *window);

} // namespace WindowHints
