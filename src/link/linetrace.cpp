#include "linetrace.h"

#include "lineentry.h"

#include <chrono>

namespace {

// The steady clock is CLOCK_MONOTONIC, the clock of the virtual controller's transcript.
std::chrono::nanoseconds now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// The entry as it is written: text from the line beyond kTextLimit bytes is cut there and its
// length given. A backslash and three dots cannot be part of the escaped text, where a backslash
// is followed by another or by "x".
QByteArray traceEntry(
    std::chrono::nanoseconds at, char marker, QByteArrayView words, QByteArrayView lineText)
{
    if (lineText.size() <= LineTrace::kTextLimit)
        return lineEntry(at, marker, words.toByteArray() + lineText.toByteArray());
    QByteArray cut = lineEntry(
        at, marker, words.toByteArray() + lineText.first(LineTrace::kTextLimit).toByteArray());
    cut.chop(1);
    return cut + "\\... (" + QByteArray::number(lineText.size()) + " bytes)\n";
}

} // namespace

LineTrace::LineTrace(const QString &path)
{
    m_file.open(path, RecordFile::Writes::NeverWait);
}

// What can still go in at the end goes: the rest of an entry, how many were dropped.
LineTrace::~LineTrace()
{
    if (flushPending() && m_dropped > 0)
        put(lineEntry(now(), '!', QByteArray::number(m_dropped) + " trace entries dropped"));
}

void LineTrace::write(char marker, QByteArrayView words, QByteArrayView lineText)
{
    if (!m_file.isOpen())
        return;
    const std::chrono::nanoseconds at = now();
    if (!flushPending()) {
        ++m_dropped;
        return;
    }
    if (m_dropped > 0) {
        if (!put(lineEntry(at, '!', QByteArray::number(m_dropped) + " trace entries dropped"))) {
            ++m_dropped;
            return;
        }
        m_dropped = 0;
        // The note went in part: the entry would have to wait behind its rest.
        if (!m_pending.isEmpty()) {
            ++m_dropped;
            return;
        }
    }
    if (!put(traceEntry(at, marker, words, lineText)))
        ++m_dropped;
}

bool LineTrace::put(const QByteArray &bytes)
{
    const qint64 taken = m_file.write(bytes);
    if (taken <= 0)
        return false;
    m_pending = bytes.mid(taken);
    return true;
}

bool LineTrace::flushPending()
{
    if (m_pending.isEmpty())
        return m_file.isOpen();
    const qint64 taken = m_file.write(m_pending);
    if (taken < 0)
        return false;
    m_pending.remove(0, taken);
    return m_pending.isEmpty();
}
