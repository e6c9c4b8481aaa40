#include "winserialdevice.h"

#include "openfailure.h"
#include "systemdevice.h"

#include <QDeadlineTimer>
#include <QWinEventNotifier>

#include <algorithm>
#include <chrono>
#include <deque>

#include <windows.h>

namespace {

// The driver's own bound on the read that waits for the first byte: the reply wait. A wait of
// the panel that lasts longer (none does) starts the next such read.
constexpr DWORD kReadBoundMs = 1000;
// How long a read of bytes the driver has already received may take: no time at all on a real
// port, a moment where the system's own reading runs beside the program (Wine).
constexpr DWORD kReadyReadMs = 50;
// How long a cancelled operation is given to end. A driver ends one at once; one that does not
// is left to the system rather than waited for without end.
constexpr DWORD kCancelBoundMs = 500;

// One overlapped operation: its OVERLAPPED with an event of its own and the bytes it moves, kept
// in one place until the system is done with them.
struct Operation
{
    Operation() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation()
    {
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Ready for the next operation: a finished one's OVERLAPPED is used again.
    void reset()
    {
        const HANDLE event = overlapped.hEvent;
        overlapped = OVERLAPPED {};
        overlapped.hEvent = event;
    }

    OVERLAPPED overlapped {};
    QByteArray bytes;
};

// A read that ended by the driver's bound, with nothing: not a fault.
bool isTimeout(DWORD error)
{
    return error == ERROR_SEM_TIMEOUT || error == WAIT_TIMEOUT || error == ERROR_TIMEOUT;
}

// Milliseconds to the deadline, rounded up, so that a wait never ends just before it.
DWORD waitTime(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return INFINITE;
    const qint64 nanoseconds = deadline.remainingTimeNSecs();
    if (nanoseconds <= 0)
        return 0;
    return DWORD(std::min<qint64>((nanoseconds + 999999) / 1000000, 1 << 30));
}

// Ends an operation that is still pending: cancelled, then waited for, so that the system is
// done with its OVERLAPPED and bytes before they go. Gives what it moved before the cancel.
DWORD cancel(HANDLE handle, std::unique_ptr<Operation> &operation)
{
    ::CancelIoEx(handle, &operation->overlapped);
    if (::WaitForSingleObject(operation->overlapped.hEvent, kCancelBoundMs) != WAIT_OBJECT_0) {
        // Never freed: the system may still write to it.
        Operation *abandoned = operation.release();
        static_cast<void>(abandoned);
        return 0;
    }
    DWORD moved = 0;
    ::GetOverlappedResult(handle, &operation->overlapped, &moved, FALSE);
    return moved;
}

OpenFailure::Reason openFailureReason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return OpenFailure::Reason::Missing;
    // Windows denies a port another program has open.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenFailure::Reason::InUse;
    default:
        return OpenFailure::Reason::Refused;
    }
}

} // namespace

struct WinSerialDevice::Line
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The settings found at the opening, put back at the close.
    DCB foundSettings {};
    COMMTIMEOUTS foundTimeouts {};
    bool restore = false;

    // The one read that may be pending, its event watched by the event loop while the panel is
    // idle; and the read that takes what the driver holds once no read is pending.
    std::unique_ptr<Operation> watch;
    bool watchPending = false;
    std::unique_ptr<Operation> drain;
    std::unique_ptr<QWinEventNotifier> notifier;
    // Received, not yet read by the panel.
    QByteArray taken;

    // Writes handed to the driver that it has not finished, in their order.
    std::deque<std::unique_ptr<Operation>> writes;
    qint64 heldBytes = 0;
    // Output was held back at the close's moment: the close drops it.
    bool outputHeld = false;
};

WinSerialDevice::WinSerialDevice()
    : m_line(std::make_unique<Line>())
{ }

WinSerialDevice::~WinSerialDevice()
{
    release();
}

std::unique_ptr<PortDevice> WinSerialDevice::open(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure)
{
    failure->device = path;
    // "COMn" in the device namespace (COM10 and above exist only there), anything else as given.
    const QString systemPath
        = path.startsWith(QLatin1String("COM")) ? QStringLiteral("\\\\.\\") + path : path;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t *>(systemPath.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        failure->reason = openFailureReason(error);
        failure->detail = qt_error_string(int(error));
        return nullptr;
    }
    std::unique_ptr<WinSerialDevice> device(new WinSerialDevice);
    Line &line = *device->m_line;
    line.handle = handle;
    line.foundSettings.DCBlength = sizeof line.foundSettings;
    if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &line.foundSettings)
        || !::GetCommTimeouts(handle, &line.foundTimeouts)) {
        failure->reason = OpenFailure::Reason::NotSerial;
        return nullptr;
    }
    line.restore = true;

    DCB dcb = line.foundSettings;
    dcb.BaudRate = DWORD(settings.baudRate);
    dcb.ByteSize = BYTE(settings.dataBits);
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = rtsCts ? TRUE : FALSE;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A framing or overrun error must not stop every later read until it is cleared.
    dcb.fAbortOnError = FALSE;
    // A read ends when all it asked for has come, at most kReadBoundMs after it began: the
    // one-byte read that waits for input, and the reads of what the driver says it holds, which
    // end at once. (The mode "whatever has come, else wait for the first byte" is not taken: Wine
    // never ends such a read.) A write has no bound of the driver's: it stays pending while the
    // flow control holds the line, and the close drops it after its moment.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadTotalTimeoutConstant = kReadBoundMs;
    if (!::SetCommState(handle, &dcb) || !::SetCommTimeouts(handle, &timeouts)) {
        failure->reason = OpenFailure::Reason::NotSerial;
        failure->detail = qt_error_string(int(::GetLastError()));
        return nullptr;
    }

    line.watch = std::make_unique<Operation>();
    line.drain = std::make_unique<Operation>();
    if (!line.watch->overlapped.hEvent || !line.drain->overlapped.hEvent || !device->takeIn()) {
        failure->reason = OpenFailure::Reason::Refused;
        failure->detail = qt_error_string(int(::GetLastError()));
        return nullptr;
    }
    // Input and a hang-up while the panel is idle: the pending read's event, on the event loop.
    line.notifier = std::make_unique<QWinEventNotifier>(line.watch->overlapped.hEvent);
    WinSerialDevice *self = device.get();
    QObject::connect(
        line.notifier.get(), &QWinEventNotifier::activated, line.notifier.get(), [self] {
            if (self->healthy() && !self->takeIn())
                self->fail();
        });
    failure->reason = OpenFailure::Reason::None;
    return device;
}

bool WinSerialDevice::healthy() const
{
    return !m_failed && m_line->handle != INVALID_HANDLE_VALUE;
}

bool WinSerialDevice::takeIn()
{
    Line &line = *m_line;
    // A read that ends at once with nothing, twice in a row, is a line that has ended (a read
    // that waits ends with nothing only at the driver's bound).
    int emptyEnds = 0;
    for (;;) {
        if (line.watchPending) {
            DWORD got = 0;
            if (!::GetOverlappedResult(line.handle, &line.watch->overlapped, &got, FALSE)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_IO_INCOMPLETE)
                    return true;
                if (!isTimeout(error)) {
                    line.watchPending = false;
                    return false;
                }
                got = 0;
            }
            line.watchPending = false;
            ::ResetEvent(line.watch->overlapped.hEvent);
            line.taken.append(line.watch->bytes.constData(), qsizetype(got));
            if (got == 0 && ++emptyEnds > 1)
                return false;
        }
        // What the driver holds beyond that read, now that none is pending (a read started
        // behind a pending one would wait for it).
        while (line.taken.size() < kReadBufferLimit) {
            COMSTAT status {};
            DWORD errors = 0;
            if (!::ClearCommError(line.handle, &errors, &status))
                return false;
            if (status.cbInQue == 0)
                break;
            const DWORD wanted
                = DWORD(std::min<qint64>(status.cbInQue, kReadBufferLimit - line.taken.size()));
            Operation &drain = *line.drain;
            drain.reset();
            drain.bytes.resize(qsizetype(wanted));
            DWORD got = 0;
            if (!::ReadFile(line.handle, drain.bytes.data(), wanted, nullptr, &drain.overlapped)
                && ::GetLastError() != ERROR_IO_PENDING)
                return false;
            // The bytes are there, so the read ends at once; one that does not is not waited for.
            if (::WaitForSingleObject(drain.overlapped.hEvent, kReadyReadMs) != WAIT_OBJECT_0) {
                got = cancel(line.handle, line.drain);
                if (!line.drain)
                    return false;
            } else if (!::GetOverlappedResult(line.handle, &drain.overlapped, &got, FALSE)
                && !isTimeout(::GetLastError())) {
                return false;
            }
            line.taken.append(line.drain->bytes.constData(), qsizetype(got));
            if (got == 0)
                break;
        }
        // No room: the idle panel stops reading a device that chatters, as the line's own
        // buffer and flow control take over.
        if (line.taken.size() >= kReadBufferLimit)
            return true;
        // One byte: a read without an interval bound ends when all it asked for has come.
        Operation &watch = *line.watch;
        watch.reset();
        watch.bytes.resize(1);
        if (!::ReadFile(line.handle, watch.bytes.data(), 1, nullptr, &watch.overlapped)
            && ::GetLastError() != ERROR_IO_PENDING)
            return false;
        line.watchPending = true;
        // One that ended at once is taken in the next round.
        if (::WaitForSingleObject(watch.overlapped.hEvent, 0) != WAIT_OBJECT_0)
            return true;
    }
}

bool WinSerialDevice::reapWrites()
{
    Line &line = *m_line;
    while (!line.writes.empty()) {
        Operation &write = *line.writes.front();
        DWORD written = 0;
        if (!::GetOverlappedResult(line.handle, &write.overlapped, &written, FALSE))
            return ::GetLastError() == ERROR_IO_INCOMPLETE;
        // A line the driver cut short is a write that failed.
        if (qsizetype(written) != write.bytes.size())
            return false;
        line.heldBytes -= write.bytes.size();
        line.writes.pop_front();
    }
    return true;
}

bool WinSerialDevice::write(const QByteArray &data)
{
    if (!healthy() || !reapWrites())
        return fail();
    Line &line = *m_line;
    if (qsizetype(line.writes.size()) >= kHeldWriteLimit
        || line.heldBytes + data.size() > kHeldOutputLimit)
        return fail();
    auto write = std::make_unique<Operation>();
    if (!write->overlapped.hEvent)
        return fail();
    write->bytes = data;
    if (!::WriteFile(line.handle, write->bytes.constData(), DWORD(write->bytes.size()), nullptr,
            &write->overlapped)
        && ::GetLastError() != ERROR_IO_PENDING)
        return fail();
    line.heldBytes += write->bytes.size();
    line.writes.push_back(std::move(write));
    return reapWrites() || fail();
}

bool WinSerialDevice::read(QByteArray *data)
{
    if (!healthy() || !takeIn())
        return fail();
    Line &line = *m_line;
    data->append(line.taken);
    line.taken.clear();
    // A full buffer had no read pending; with room again, what waits in the driver comes too.
    if (!line.watchPending) {
        if (!takeIn())
            return fail();
        data->append(line.taken);
        line.taken.clear();
    }
    return true;
}

bool WinSerialDevice::waitForInput(QDeadlineTimer deadline)
{
    if (!healthy() || !takeIn())
        return fail();
    Line &line = *m_line;
    // The pending read is what the wait waits for; at the deadline it stays pending as the idle
    // panel's, so nothing is cancelled and nothing that comes later is lost.
    while (line.taken.isEmpty() && line.watchPending) {
        const DWORD result
            = ::WaitForSingleObject(line.watch->overlapped.hEvent, waitTime(deadline));
        if (result == WAIT_TIMEOUT)
            return true;
        if (result != WAIT_OBJECT_0 || !takeIn())
            return fail();
        if (deadline.hasExpired())
            return true;
    }
    return true;
}

bool WinSerialDevice::discardInput(qint64 *dropped)
{
    if (!healthy())
        return fail();
    Line &line = *m_line;
    // What the device holds and what still waits in the driver go at once, so a device that
    // chatters without end cannot keep the drop reading.
    COMSTAT status {};
    DWORD errors = 0;
    if (!takeIn() || !::ClearCommError(line.handle, &errors, &status))
        return fail();
    *dropped = line.taken.size() + qint64(status.cbInQue);
    if (status.cbInQue > 0)
        ::PurgeComm(line.handle, PURGE_RXCLEAR);
    line.taken.clear();
    return takeIn() || fail();
}

void WinSerialDevice::discardOutput()
{
    if (!healthy())
        return;
    Line &line = *m_line;
    // A line written just before the close (a stop) gets a moment to go out; a line held by the
    // flow control is not waited for.
    const QDeadlineTimer drain(kCloseDrain, Qt::PreciseTimer);
    while (!line.writes.empty()) {
        if (::WaitForSingleObject(line.writes.front()->overlapped.hEvent, waitTime(drain))
            != WAIT_OBJECT_0)
            break;
        if (!reapWrites())
            break;
    }
    COMSTAT status {};
    DWORD errors = 0;
    while (line.writes.empty() && ::ClearCommError(line.handle, &errors, &status)
        && status.cbOutQue > 0 && !drain.hasExpired())
        ::Sleep(1);
    // Only what is still held back is dropped: a flush would also drop lines already handed on
    // (a pseudo-terminal passes them on after the write has ended).
    line.outputHeld = !line.writes.empty() || status.cbOutQue > 0;
}

bool WinSerialDevice::fail()
{
    if (!m_failed) {
        m_failed = true;
        release();
        notifyFailure();
    }
    return false;
}

// Every pending operation is cancelled and waited for before the handle goes, the input purged,
// held output dropped and the line settings found at the opening put back.
void WinSerialDevice::release()
{
    Line &line = *m_line;
    if (line.handle == INVALID_HANDLE_VALUE)
        return;
    if (line.notifier) {
        // Not deleted beneath its own signal, from which a failure may have come.
        line.notifier->setEnabled(false);
        QObject::disconnect(line.notifier.get(), nullptr, nullptr, nullptr);
        line.notifier.release()->deleteLater();
    }
    if (line.watchPending) {
        cancel(line.handle, line.watch);
        line.watchPending = false;
    }
    if (!line.writes.empty() || line.outputHeld)
        ::PurgeComm(line.handle, PURGE_TXABORT | PURGE_TXCLEAR);
    for (std::unique_ptr<Operation> &write : line.writes) {
        if (::WaitForSingleObject(write->overlapped.hEvent, 0) != WAIT_OBJECT_0)
            cancel(line.handle, write);
    }
    line.writes.clear();
    line.heldBytes = 0;
    ::PurgeComm(line.handle, PURGE_RXABORT | PURGE_RXCLEAR);
    if (line.restore) {
        ::SetCommState(line.handle, &line.foundSettings);
        ::SetCommTimeouts(line.handle, &line.foundTimeouts);
    }
    ::CloseHandle(line.handle);
    line.handle = INVALID_HANDLE_VALUE;
}

int WinSerialDevice::nativeHandle() const
{
    // Kernel handles are 32-bit values, shared with 32-bit processes: an int holds one.
    return healthy() ? int(reinterpret_cast<intptr_t>(m_line->handle)) : -1;
}

std::unique_ptr<PortDevice> openSystemDevice(
    const QString &path, const LineSettings &settings, bool rtsCts, OpenFailure *failure)
{
    return WinSerialDevice::open(path, settings, rtsCts, failure);
}
