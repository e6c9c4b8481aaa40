/*
 * Every call first retries the tail kept in m_rest, and new bytes go to m_write only once that
 * tail is gone, so at most one partly written piece is held.
 */
#include "droppingwriter.h"

#include <utility>

DroppingWriter::DroppingWriter(Write write)
    : m_write(std::move(write))
{ }

void DroppingWriter::writeLine(QByteArray line, const Note &note)
{
    if (!writeRest()) {
        ++m_dropped;
        return;
    }
    if (m_dropped > 0)
        line.prepend(note(m_dropped));
    const qint64 taken = m_write(line);
    if (taken <= 0) {
        ++m_dropped;
        return;
    }
    // Cleared even when only part went out: what is missing of the note is then in m_rest, so its
    // lines are not counted twice.
    m_dropped = 0;
    m_rest = line.mid(taken);
}

bool DroppingWriter::finish(const Note &note)
{
    if (!writeRest())
        return false;
    if (m_dropped == 0)
        return true;
    const QByteArray bytes = note(m_dropped);
    const qint64 taken = m_write(bytes);
    if (taken <= 0)
        return false;
    m_dropped = 0;
    m_rest = bytes.mid(taken);
    return m_rest.isEmpty();
}

bool DroppingWriter::writeRest()
{
    if (m_rest.isEmpty())
        return true;
    const qint64 taken = m_write(m_rest);
    if (taken > 0)
        m_rest.remove(0, taken);
    return m_rest.isEmpty();
}
