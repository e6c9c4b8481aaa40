#include "transcript.h"

#include <cstdio>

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
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(at).count();
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld %c ", micros / 1000000,
        (micros % 1000000 + 1000000) % 1000000, marker);
    QByteArray result(stamp);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            result.append("\\\\");
        } else if (byte < 0x20 || byte > 0x7e) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            result.append(escaped);
        } else {
            result.append(c);
        }
    }
    result.append('\n');
    return result;
}

void Transcript::write(MonotonicClock::Duration at, char marker, QByteArrayView text)
{
    if (!m_file.isOpen())
        return;
    m_file.write(entry(at, marker, text));
    m_file.flush();
}
