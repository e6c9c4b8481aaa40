/*
 * Formats each line event as one marked entry and appends it to the record file; the public
 * recorders differ only in their marker and share write(), which does nothing while the file is
 * closed.
 */
#include "transcript.h"

#include "lineentry.h"

#include <QtDebug>

Transcript::Transcript(const QString &path)
{
    m_file.open(path, RecordFile::Writes::WaitForRoom);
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
    // A short count is a failure too; later entries are still tried, but m_writeFailed keeps them
    // from warning again.
    if (m_file.write(bytes) == bytes.size() || m_writeFailed)
        return;
    m_writeFailed = true;
    qWarning("cannot write the transcript %s: %s; its entries are being lost",
        qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
}
