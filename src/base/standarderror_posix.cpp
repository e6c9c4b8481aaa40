#include "standarderror.h"

#include "droppingwriter.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandardError {

namespace {

int descriptor = -1;
bool ownDescriptor = false; // opened here, not standard error itself
bool opened = false;
dev_t openedDevice = 0; // what standard error was when opened
ino_t openedNode = 0;

// How many bytes went out at once; -1 when none could (it would wait, the reader is gone).
qint64 writeAtOnce(QByteArrayView bytes)
{
    ssize_t written = -1;
    do
        written = ::write(descriptor, bytes.data(), size_t(bytes.size()));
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
    if (ownDescriptor)
        ::close(descriptor);
    ownDescriptor = false;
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
    // A description of its own, so that not waiting stays the program's own business: the
    // shell's terminal and the pipe's other writers keep theirs as they are. Where that cannot
    // be had (a socket, no /proc), standard error is written as it is.
    const int own = ::open(
        "/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (flags & O_APPEND));
    if (own >= 0) {
        descriptor = own;
        ownDescriptor = true;
    }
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
