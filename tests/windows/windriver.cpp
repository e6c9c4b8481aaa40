// The Windows side of the end-to-end cases under Wine: real input and the session's messages
// for the panel's window, the installer's wizard driven through its buttons, and what Windows
// reads from a shortcut and from a program's resources.
//
//   windriver press X Y          waits for the panel's main window, then presses the left mouse
//                                button at (X, Y) of its client area (logical pixels)
//   windriver release            lets the left mouse button go
//   windriver endsession         asks the panel's window whether the session may end, then
//                                tells it that it ends (log-off), as Windows does
//   windriver taskbar            prints what decides whether the taskbar shows a button for the
//                                panel's window, read from the window: its owner, whether that
//                                is visible, its WS_EX_TOOLWINDOW and WS_EX_APPWINDOW styles, and
//                                the verdict ("button: no" for a window without one)
//   windriver close              closes the panel's window and waits until it has gone
//   windriver waittext TITLE TEXT
//                                waits for a window whose title begins with TITLE, in which a
//                                control shows a text containing TEXT (a wizard page that has come
//                                up)
//   windriver click TITLE ID     clicks the button with the control ID of that window (a
//                                wizard's 1 next or finish, 2 cancel), once it can be clicked
//   windriver settext TITLE ID TEXT
//                                types TEXT into the control ID of that window's page
//   windriver waitgone TITLE     waits until no window is titled TITLE
//   windriver message TITLE      waits for a message box titled TITLE, prints its text (Ctrl+C,
//                                which copies a box's title, text and buttons, and the
//                                clipboard), then answers it with Enter
//   windriver shortcut FILE      prints the target, arguments, working folder and icon of a .lnk
//   windriver start FILE         opens a file as Explorer does (a Start-menu entry is started)
//   windriver resources FILE     prints a program's version strings and its manifest
//
// Each wait gives up after a minute.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

// The main window's caption (Texts::windowTitle).
const wchar_t kTitle[] = L"QT740\xFF7A\xFF9D\xFF84\xFF9B\xFF70\xFF97\x30FB\xFF7B\xFF9D\xFF8C\xFF9F"
                         L"\xFF99\xFF8C\xFF9F\xFF9B\xFF78\xFF9E\xFF97\xFF91";
constexpr DWORD kPatienceMs = 60000;

void print(const std::wstring &text)
{
    const int size = ::WideCharToMultiByte(
        CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    ::WideCharToMultiByte(
        CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int fail(const char *what)
{
    std::fprintf(stderr, "windriver: %s\n", what);
    return 1;
}

// Repeats a look-up until it finds something or the patience is used up.
template <typename Find> auto waitFor(Find find) -> decltype(find())
{
    const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
    for (;;) {
        if (const auto found = find())
            return found;
        if (::GetTickCount64() > deadline)
            return {};
        ::Sleep(20);
    }
}

// The visible top-level windows whose title begins so (a wizard's caption ends in a page's own
// part).
std::vector<HWND> visibleWindows(const wchar_t *title)
{
    struct Search
    {
        const wchar_t *title;
        std::vector<HWND> found;
    } search { title, {} };
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto *search = reinterpret_cast<Search *>(parameter);
            wchar_t text[256] {};
            ::GetWindowTextW(window, text, 256);
            if (::IsWindowVisible(window)
                && std::wcsncmp(text, search->title, std::wcslen(search->title)) == 0)
                search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND visibleWindow(const wchar_t *title)
{
    const std::vector<HWND> windows = visibleWindows(title);
    return windows.empty() ? nullptr : windows.front();
}

HWND panelWindow()
{
    return waitFor([] { return visibleWindow(kTitle); });
}

// A control's text as its program holds it: GetWindowText gives another program's controls' texts
// as they were created, not as they are now.
std::wstring windowText(HWND window)
{
    wchar_t text[1024] {};
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
            SMTO_ABORTIFHUNG, 1000, &length))
        return {};
    return std::wstring(text, size_t(length));
}

// The visible descendant with a control ID, or with a text containing a part.
struct Search
{
    int id = 0;
    const wchar_t *part = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK visitChild(HWND child, LPARAM parameter)
{
    auto *search = reinterpret_cast<Search *>(parameter);
    if (!::IsWindowVisible(child))
        return TRUE;
    if ((search->part && windowText(child).find(search->part) != std::wstring::npos)
        || (!search->part && ::GetDlgCtrlID(child) == search->id)) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

HWND descendant(HWND window, Search search)
{
    ::EnumChildWindows(window, visitChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool sendButton(DWORD flag)
{
    INPUT input {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flag;
    return ::SendInput(1, &input, sizeof input) == 1;
}

bool sendKey(WORD key, bool down)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return ::SendInput(1, &input, sizeof input) == 1;
}

bool pressKey(WORD key)
{
    return sendKey(key, true) && sendKey(key, false);
}

std::wstring clipboardText()
{
    std::wstring text;
    if (!::OpenClipboard(nullptr))
        return text;
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *characters = static_cast<const wchar_t *>(::GlobalLock(data))) {
            text = characters;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

int showMessage(const wchar_t *title)
{
    const HWND box = waitFor([&] {
        for (const HWND window : visibleWindows(title)) {
            wchar_t text[256] {};
            ::GetWindowTextW(window, text, 256);
            if (std::wcscmp(text, title) == 0)
                return window;
        }
        return HWND(nullptr);
    });
    if (!box)
        return fail("no message box");
    // The box copies itself once it has the keyboard; asked again until the clipboard changes.
    const DWORD before = ::GetClipboardSequenceNumber();
    const bool copied = waitFor([&] {
        ::SetForegroundWindow(box);
        if (!sendKey(VK_CONTROL, true) || !pressKey('C') || !sendKey(VK_CONTROL, false))
            return false;
        ::Sleep(100);
        return ::GetClipboardSequenceNumber() != before;
    });
    if (!copied)
        return fail("the message box did not copy its text");
    print(clipboardText());
    ::SetForegroundWindow(box);
    return pressKey(VK_RETURN) ? 0 : fail("no answer to the message box");
}

int showShortcut(const wchar_t *file)
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
            reinterpret_cast<void **>(&link))))
        return fail("no shell link object");
    IPersistFile *persist = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist)))
        || FAILED(persist->Load(file, STGM_READ)))
        return fail("the shortcut does not load");
    wchar_t target[MAX_PATH] {};
    wchar_t arguments[MAX_PATH] {};
    wchar_t folder[MAX_PATH] {};
    wchar_t icon[MAX_PATH] {};
    int iconIndex = 0;
    // The target as the shell resolves it from the entry's item list (the list's own path text
    // keeps only the system code page's characters).
    PIDLIST_ABSOLUTE item = nullptr;
    if (SUCCEEDED(link->GetIDList(&item)) && item) {
        ::SHGetPathFromIDListW(item, target);
        ::CoTaskMemFree(item);
    }
    link->GetArguments(arguments, MAX_PATH);
    link->GetWorkingDirectory(folder, MAX_PATH);
    link->GetIconLocation(icon, MAX_PATH, &iconIndex);
    print(std::wstring(L"target=") + target + L"\narguments=" + arguments + L"\nfolder=" + folder
        + L"\nicon=" + icon + L"," + std::to_wstring(iconIndex) + L"\n");
    persist->Release();
    link->Release();
    return 0;
}

int startFile(const wchar_t *file)
{
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file;
    info.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&info) ? 0 : fail("the file does not open");
}

int showResources(const wchar_t *file)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file, &ignored);
    std::vector<char> block(size);
    if (!size || !::GetFileVersionInfoW(file, 0, size, block.data()))
        return fail("no version resource");
    struct Translation
    {
        WORD language;
        WORD codePage;
    } *translation = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
            reinterpret_cast<void **>(&translation), &length)
        || length < sizeof *translation)
        return fail("no translation in the version resource");
    wchar_t prefix[64];
    std::swprintf(
        prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    for (const wchar_t *name : { L"ProductName", L"ProductVersion", L"FileDescription",
             L"FileVersion", L"CompanyName", L"LegalCopyright" }) {
        wchar_t *value = nullptr;
        if (::VerQueryValueW(block.data(), (prefix + std::wstring(name)).c_str(),
                reinterpret_cast<void **>(&value), &length)
            && length)
            print(std::wstring(name) + L"=" + value + L"\n");
    }
    const HMODULE module = ::LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID
    const HRSRC manifest
        = module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    if (!manifest)
        return fail("no manifest");
    const auto *bytes = static_cast<const char *>(::LockResource(::LoadResource(module, manifest)));
    std::fwrite(bytes, 1, ::SizeofResource(module, manifest), stdout);
    std::fputs("\n", stdout);
    return 0;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"press" && argc == 4) {
        const HWND window = panelWindow();
        if (!window)
            return fail("no panel window");
        POINT point { _wtoi(argv[2]), _wtoi(argv[3]) };
        ::ClientToScreen(window, &point);
        ::SetForegroundWindow(window);
        return ::SetCursorPos(point.x, point.y) && sendButton(MOUSEEVENTF_LEFTDOWN) ? 0 : 1;
    }
    if (command == L"release" && argc == 2)
        return sendButton(MOUSEEVENTF_LEFTUP) ? 0 : 1;
    if (command == L"endsession" && argc == 2) {
        const HWND window = panelWindow();
        if (!window)
            return fail("no panel window");
        DWORD_PTR mayEnd = 0;
        if (!::SendMessageTimeoutW(
                window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs, &mayEnd)
            || !mayEnd)
            return fail("the panel did not let the session end");
        // The panel ends while it handles the message: no answer comes.
        ::SendMessageTimeoutW(
            window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kPatienceMs, nullptr);
        return 0;
    }
    if (command == L"taskbar" && argc == 2) {
        const HWND window = panelWindow();
        if (!window)
            return fail("no panel window");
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
    if (command == L"close" && argc == 2) {
        // Also a window that is not shown (Wine's null graphics driver shows none).
        const HWND window = waitFor([] { return ::FindWindowW(nullptr, kTitle); });
        if (!window)
            return fail("no panel window");
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return waitFor([] { return !::FindWindowW(nullptr, kTitle); }) ? 0
                                                                       : fail("the panel stays");
    }
    if (command == L"waittext" && argc == 4) {
        const wchar_t *title = argv[2];
        const wchar_t *part = argv[3];
        const HWND found = waitFor([&] {
            for (const HWND window : visibleWindows(title)) {
                if (const HWND found = descendant(window, { 0, part }))
                    return found;
            }
            return HWND(nullptr);
        });
        return found ? 0 : fail("no such text");
    }
    if (command == L"click" && argc == 4) {
        const wchar_t *title = argv[2];
        const int id = _wtoi(argv[3]);
        HWND button = nullptr;
        const HWND window = waitFor([&] {
            for (const HWND window : visibleWindows(title)) {
                button = ::GetDlgItem(window, id);
                if (button && ::IsWindowVisible(button) && ::IsWindowEnabled(button))
                    return window;
            }
            return HWND(nullptr);
        });
        if (!window)
            return fail("no such button");
        // What a click on the button tells its dialog; a BM_CLICK is lost when the dialog is
        // not the active window.
        ::PostMessageW(
            window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return 0;
    }
    if (command == L"settext" && argc == 5) {
        const wchar_t *title = argv[2];
        const int id = _wtoi(argv[3]);
        const HWND control = waitFor([&] {
            for (const HWND window : visibleWindows(title)) {
                if (const HWND found = descendant(window, { id, nullptr }))
                    return found;
            }
            return HWND(nullptr);
        });
        if (!control)
            return fail("no such control");
        ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        return 0;
    }
    if (command == L"waitgone" && argc == 3) {
        const wchar_t *title = argv[2];
        return waitFor([&] { return visibleWindows(title).empty(); }) ? 0
                                                                      : fail("the window stays");
    }
    if (command == L"message" && argc == 3)
        return showMessage(argv[2]);
    if (command == L"shortcut" && argc == 3)
        return showShortcut(argv[2]);
    if (command == L"start" && argc == 3)
        return startFile(argv[2]);
    if (command == L"resources" && argc == 3)
        return showResources(argv[2]);
    std::fputs(
        "usage: windriver press X Y | release | endsession | taskbar | close | waittext "
        "TITLE TEXT | "
        "click TITLE ID | settext TITLE ID TEXT | waitgone TITLE | message TITLE | shortcut FILE | "
        "start FILE | resources FILE\n",
        stderr);
    return 2;
}
