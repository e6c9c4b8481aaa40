#include "standarderror.h"

#include "droppingwriter.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandardError {

namespace {

// How a line is written without waiting on what standard error is.
enum class Way {
    AsItIs, // a file or a block device, which never waits for a reader
    OwnDescription, // a description of the program's own, opened not to wait
    Socket, // each send told not to wait (a socket cannot be opened anew)
    SharedForTheMoment, // the shared description made not to wait for the one write
};

int descriptor = -1;
Way way = Way::AsItIs;
bool opened = false;
dev_t openedDevice = 0; // what standard error was when opened
ino_t openedNode = 0;

ssize_t writeOnce(QByteArrayView bytes)
{
    switch (way) {
    case Way::Socket:
        return ::send(descriptor, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::SharedForTheMoment: {
        // Read each time: the description's other holders may change its flags meanwhile.
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0)
            return -1;
        const bool set = !(flags & O_NONBLOCK);
        if (set && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
            return -1; // it would wait: dropped
        const ssize_t written = ::write(descriptor, bytes.data(), size_t(bytes.size()));
        const int error = errno;
        if (set)
            ::fcntl(descriptor, F_SETFL, flags);
        errno = error;
        return written;
    }
    case Way::AsItIs:
    case Way::OwnDescription:
        break;
    }
    return ::write(descriptor, bytes.data(), size_t(bytes.size()));
}

// How many bytes went out at once; -1 when none could (it would wait, the reader is gone).
qint64 writeAtOnce(QByteArrayView bytes)
{
    ssize_t written = -1;
    do
        written = writeOnce(bytes);
    while (written < 0 && errno == EINTR);
    return written < 0 ? -1 : qint64(written);
}

DroppingWriter &lines()
{
    static DroppingWriter writer(writeAtOnce);
    return writer;
}

QByteArray droppedNote(qint64 dropped)
{
    if (dropped == 1)
        return QByteArrayLiteral("(1 line dropped)\n");
    return "(" + QByteArray::number(dropped) + " lines dropped)\n";
}

// Standard error was made something else since (dup2() of a redirection): opened anew.
bool standardErrorChanged()
{
    struct stat status
    {
    };
    if (::fstat(STDERR_FILENO, &status) != 0)
        return descriptor != STDERR_FILENO;
    return status.st_dev != openedDevice || status.st_ino != openedNode;
}

} // namespace

void open()
{
    if (way == Way::OwnDescription)
        ::close(descriptor);
    way = Way::AsItIs;
    opened = true;
    descriptor = STDERR_FILENO;
    openedDevice = 0;
    openedNode = 0;
    lines().forgetRest();
    struct stat status
    {
    };
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || ::fstat(STDERR_FILENO, &status) != 0)
        return; // closed: the writes fail and are dropped
    openedDevice = status.st_dev;
    openedNode = status.st_ino;
    // A file never waits for a reader, and a description of its own would write from its own
    // offset over what others write there.
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
        return;
    // A socket (a desktop session's journal takes standard error on one) cannot be opened
    // anew, but each send can be told not to wait, leaving the description as it is.
    if (S_ISSOCK(status.st_mode)) {
        way = Way::Socket;
        return;
    }
    // A description of its own, so that not waiting stays the program's own business: the
    // shell's terminal and the pipe's other writers keep theirs as they are.
    const int own = ::open(
        "/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (flags & O_APPEND));
    if (own >= 0) {
        descriptor = own;
        way = Way::OwnDescription;
        return;
    }
    // Without /proc the shared description is made not to wait for the moment of each write:
    // another writer of it could meanwhile see a write refused, but the panel never waits.
    way = Way::SharedForTheMoment;
}

void writeLine(QByteArrayView line)
{
    QByteArray bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line).append('\n');
    if (!opened || standardErrorChanged())
        open();
    lines().writeLine(std::move(bytes), droppedNote);
}

void finish()
{
    lines().finish(droppedNote);
}

} // namespace StandardError
