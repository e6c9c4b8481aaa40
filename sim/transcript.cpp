#include "transcript.h"

#include "lineentry.h"

Transcript::Transcript(const QString &path)
    : m_file(path)
{
    m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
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
    m_file.write(entry(at, marker, text));
    m_file.flush();
}
