#include "transcript.h"

#include "lineentry.h"

#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

Transcript::Transcript(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return;
    }
    // An empty write leaves nothing in the file, but a device that takes no writing at all
    // refuses it already, before the first entry would be lost.
    if (::write(m_file.handle(), "", 0) < 0) {
        m_error = qt_error_string(errno);
        m_file.close();
    }
}

void Transcript::received(MonotonicClock::Duration at, QByteArrayView line)
{
    write(at, '<', line);
}

void Transcript::notUnderstood(MonotonicClock::Duration at, QByteArrayView line)
{
    write(at, '!', line);
}

void Transcript::sent(MonotonicClock::Duration at, QByteArrayView reply)
{
    write(at, '>', reply);
}

QByteArray Transcript::entry(MonotonicClock::Duration at, char marker, QByteArrayView text)
{
    return lineEntry(at, marker, text);
}

void Transcript::write(MonotonicClock::Duration at, char marker, QByteArrayView text)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = entry(at, marker, text);
    if (m_file.write(bytes) == bytes.size() || m_writeFailed)
        return;
    m_writeFailed = true;
    qWarning("cannot write the transcript %s: %s; its entries are being lost",
        qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
}
