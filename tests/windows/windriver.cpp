// The Windows side of the end-to-end cases under Wine: real input and the session's messages
// for the panel's window, from a program of its own.
//
//   windriver press X Y       waits for the panel's main window, then presses the left mouse
//                             button at (X, Y) of its client area (logical pixels)
//   windriver release         lets the left mouse button go
//   windriver endsession      asks the panel's window whether the session may end, then tells
//                             it that it ends (log-off), as Windows does
//   windriver taskbar         prints what decides whether the taskbar shows a button for the
//                             panel's window, read from the window: its owner, whether that is
//                             visible, its WS_EX_TOOLWINDOW and WS_EX_APPWINDOW styles, and the
//                             verdict ("button: no" for a window without one)
//   windriver close           asks the panel's window to close, as its title bar's close box
//                             does (WM_CLOSE)
//
// The window is found by its title; each command gives up after a minute.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

// The main window's caption (Texts::windowTitle).
const wchar_t kTitle[] = L"QT740\xFF7A\xFF9D\xFF84\xFF9B\xFF70\xFF97\x30FB\xFF7B\xFF9D\xFF8C\xFF9F"
                         L"\xFF99\xFF8C\xFF9F\xFF9B\xFF78\xFF9E\xFF97\xFF91";
constexpr DWORD kPatienceMs = 60000;

HWND panelWindow()
{
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    for (;;) {
        const HWND window = ::FindWindowW(nullptr, kTitle);
        if (window && ::IsWindowVisible(window))
            return window;
        if (::GetTickCount64() > deadline)
            return nullptr;
        ::Sleep(20);
    }
}

bool sendButton(DWORD flag)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    return ::SendInput(1, &input, sizeof input) == 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "press" && argc == 4) {
        const HWND window = panelWindow();
        if (!window) {
            std::fputs("windriver: no panel window\n", stderr);
            return 1;
        }
        POINT point { std::atoi(argv[2]), std::atoi(argv[3]) };
        ::ClientToScreen(window, &point);
        ::SetForegroundWindow(window);
        return ::SetCursorPos(point.x, point.y) && sendButton(MOUSEEVENTF_LEFTDOWN) ? 0 : 1;
    }
    if (command == "release" && argc == 2)
        return sendButton(MOUSEEVENTF_LEFTUP) ? 0 : 1;
    if (command == "endsession" && argc == 2) {
        const HWND window = panelWindow();
        if (!window) {
            std::fputs("windriver: no panel window\n", stderr);
            return 1;
        }
        DWORD_PTR mayEnd = 0;
        if (!::SendMessageTimeoutW(
                window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs, &mayEnd)
            || !mayEnd) {
            std::fputs("windriver: the panel did not let the session end\n", stderr);
            return 1;
        }
        // The panel ends while it handles the message: no answer comes.
        ::SendMessageTimeoutW(
            window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs, nullptr);
        return 0;
    }
    if (command == "taskbar" && argc == 2) {
        const HWND window = panelWindow();
        if (!window) {
            std::fputs("windriver: no panel window\n", stderr);
            return 1;
        }
        const LONG_PTR style = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
        const HWND owner = ::GetWindow(window, GW_OWNER);
        const bool toolWindow = style & WS_EX_TOOLWINDOW;
        const bool appWindow = style & WS_EX_APPWINDOW;
        // The shell's rule: a visible window gets a button when it asks for one, or when it
        // has no owner and is no tool window.
        const bool button = appWindow || (!owner && !toolWindow);
        std::printf("owner: %s\nowner visible: %s\ntool window: %s\napp window: %s\nbutton: %s\n",
            owner ? "yes" : "no", owner && ::IsWindowVisible(owner) ? "yes" : "no",
            toolWindow ? "yes" : "no", appWindow ? "yes" : "no", button ? "yes" : "no");
        return 0;
    }
    if (command == "close" && argc == 2) {
        const HWND window = panelWindow();
        if (!window) {
            std::fputs("windriver: no panel window\n", stderr);
            return 1;
        }
        return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    std::fputs("usage: windriver press X Y | release | endsession | taskbar | close\n", stderr);
    return 2;
}
