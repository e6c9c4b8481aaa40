#include "linetrace.h"

#include "lineentry.h"

#include <chrono>

LineTrace::LineTrace(const QString &path)
    : m_file(path)
{
    m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void LineTrace::write(char marker, QByteArrayView text)
{
    if (!m_file.isOpen())
        return;
    // The steady clock is CLOCK_MONOTONIC, the clock of the virtual controller's transcript.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    m_file.write(
        lineEntry(std::chrono::duration_cast<std::chrono::nanoseconds>(now), marker, text));
}
