#include "recordfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool RecordFile::open(const QString &path, Writes writes)
{
    close();
    m_path = path;
    m_error.clear();
    m_lacksReader = false;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
    const int descriptor = ::open(
        name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int error = errno;
        struct stat status
        {
        };
        m_lacksReader
            = error == ENXIO && ::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
        m_error
            = m_lacksReader ? QStringLiteral("a FIFO that nobody reads") : qt_error_string(error);
        return false;
    }
    // An empty write leaves nothing in the file, but a device that takes no writing at all
    // refuses it already, before the first entry would be lost.
    if (::write(descriptor, "", 0) < 0) {
        m_error = qt_error_string(errno);
        ::close(descriptor);
        return false;
    }
    if (writes == Writes::WaitForRoom)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    m_descriptor = descriptor;
    return true;
}

qint64 RecordFile::write(QByteArrayView bytes)
{
    if (m_descriptor < 0)
        return -1;
    qint64 taken = 0;
    while (taken < bytes.size()) {
        const ssize_t written
            = ::write(int(m_descriptor), bytes.data() + taken, size_t(bytes.size() - taken));
        if (written > 0) {
            taken += written;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            m_error = qt_error_string(errno);
            close();
            return -1;
        }
    }
    return taken;
}

void RecordFile::close()
{
    if (m_descriptor >= 0)
        ::close(int(m_descriptor));
    m_descriptor = -1;
}
