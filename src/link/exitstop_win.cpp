#include "exitstop.h"

#include "commands.h"
#include "serialport.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace ExitStop {

namespace {

// The line's handle as the port hands it on: kernel handles are 32-bit values (64-bit Windows
// shares them with 32-bit processes), so an int holds one.
static_assert(std::atomic<int>::is_always_lock_free, "read from the console's handler thread");
std::atomic<int> g_line { -1 };

// The stop line with its CR, built once before any handler can run.
char g_stop[32] {};
DWORD g_stopLength = 0;

// The status of a console program ended by Ctrl+C, as Windows gives it.
constexpr UINT kConsoleEndStatus = 0xC000013AU;

HANDLE lineHandle(int value)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}

// The port is opened for overlapped input and output: the stop is written with an OVERLAPPED
// of its own, beside whatever the port has pending.
void writeStop(HANDLE line, ULONGLONG deadline)
{
    OVERLAPPED overlapped {};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return;
    DWORD written = 0;
    if (!::WriteFile(line, g_stop, g_stopLength, nullptr, &overlapped)
        && ::GetLastError() == ERROR_IO_PENDING) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = now < deadline ? DWORD(deadline - now) : 0;
        if (::WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0)
            ::CancelIoEx(line, &overlapped); // held back by the flow control
        ::GetOverlappedResult(line, &overlapped, &written, TRUE);
    }
    ::CloseHandle(overlapped.hEvent);
}

// Ctrl+C, Ctrl+Break, the console closed, the user logging off, the system shutting down: the
// handler runs on a thread of its own, the stop goes out whatever the window thread does.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopLine();
        ::TerminateProcess(::GetCurrentProcess(), kConsoleEndStatus);
        return TRUE;
    default:
        return FALSE;
    }
}

// The end of the session as a window program learns it. The query stops the axis and keeps the
// line, as the end may still be cancelled; the end itself stops, closes and ends the program,
// which the system would otherwise end at any moment after the message.
class SessionEndFilter final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            const int value = g_line.load();
            if (value != -1)
                writeStop(lineHandle(value), ::GetTickCount64() + kCloseDrain.count());
        } else if (msg->message == WM_ENDSESSION && msg->wParam) {
            stopLine();
            ::TerminateProcess(::GetCurrentProcess(), 0);
        }
        return false;
    }
};

void onExit()
{
    stopLine();
}

} // namespace

void install()
{
    const QByteArray line = Commands::stop() + '\r';
    g_stopLength = DWORD(qMin(size_t(line.size()), sizeof g_stop));
    std::memcpy(g_stop, line.constData(), g_stopLength);

    // Ctrl+C is taken even when the starter gave the program a process group of its own, which
    // would otherwise ignore it.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
    static SessionEndFilter filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    std::atexit(&onExit);
}

// Windows has no lock files: a port is held open by one program at a time.
void setLine(int descriptor, const QStringList &)
{
    g_line.store(descriptor);
}

void stopLine()
{
    const int value = g_line.exchange(-1);
    if (value == -1 || g_stopLength == 0)
        return;
    const HANDLE line = lineHandle(value);
    const ULONGLONG deadline = ::GetTickCount64() + kCloseDrain.count();
    writeStop(line, deadline);
    // As a close does: what the driver still holds gets its moment to go out, a line held by
    // the flow control is not waited for.
    COMSTAT status {};
    DWORD errors = 0;
    while (::ClearCommError(line, &errors, &status) && status.cbOutQue > 0
        && ::GetTickCount64() < deadline)
        ::Sleep(1);
    if (status.cbOutQue > 0)
        ::PurgeComm(line, PURGE_TXABORT | PURGE_TXCLEAR);
    ::CloseHandle(line);
}

} // namespace ExitStop
