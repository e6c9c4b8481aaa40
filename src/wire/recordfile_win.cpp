/*
 * Keeps one C runtime descriptor in m_descriptor: open() sets it, write() loops on it until the
 * bytes are out, and a failed write closes it, so later writes return -1 until the next open().
 */
#include "recordfile.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Files on Windows have no writes that fail instead of waiting: every write takes all its bytes.
bool RecordFile::open(const QString &path, Writes writes)
{
    Q_UNUSED(writes);
    close();
    m_path = path;
    m_error.clear();
    m_lacksReader = false;
    // Binary mode keeps a line feed one byte instead of CR LF.
    const int descriptor = ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()),
        _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        m_error = qt_error_string(errno);
        return false;
    }
    m_descriptor = descriptor;
    return true;
}

qint64 RecordFile::write(QByteArrayView bytes)
{
    if (m_descriptor < 0)
        return -1;
    qint64 taken = 0;
    while (taken < bytes.size()) {
        // _write() returns an int, so large input is split: 2.5 MiB goes as 1, 1 and 0.5 MiB.
        const qint64 chunk = qMin<qint64>(bytes.size() - taken, 1 << 20);
        const int written = ::_write(int(m_descriptor), bytes.data() + taken, unsigned(chunk));
        if (written <= 0) {
            m_error = qt_error_string(errno);
            close();
            return -1;
        }
        taken += written;
    }
    return taken;
}

void RecordFile::close()
{
    if (m_descriptor >= 0)
        ::_close(int(m_descriptor));
    // Makes a repeated close(), such as the destructor's, do nothing.
    m_descriptor = -1;
}
