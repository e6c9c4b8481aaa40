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

// The entry that says how many were dropped, stamped as the entry it goes before.
DroppingWriter::Note droppedNote(std::chrono::nanoseconds at)
{
    return [at](qint64 dropped) {
        return lineEntry(at, '!', QByteArray::number(dropped) + " trace entries dropped");
    };
}

} // namespace

LineTrace::LineTrace(const QString &path)
    : m_entries([this](QByteArrayView bytes) { return m_file.write(bytes); })
{
    m_file.open(path, RecordFile::Writes::NeverWait);
}

// What can still go in at the end goes: the rest of an entry, how many were dropped.
LineTrace::~LineTrace()
{
    if (m_file.isOpen())
        m_entries.finish(droppedNote(now()));
}

void LineTrace::write(char marker, QByteArrayView words, QByteArrayView lineText)
{
    if (!m_file.isOpen())
        return;
    const std::chrono::nanoseconds at = now();
    m_entries.writeLine(traceEntry(at, marker, words, lineText), droppedNote(at));
}
