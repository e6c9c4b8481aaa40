/*
 * Queues the model's replies as timed chunks that stay until the caller polls takeDue() at or
 * after their due time. Recording is separate from delivery: noteSent() passes over due chunks
 * without removing them, and m_noted counts those passed. Whatever changes the queue calls
 * noteSent() first, so a due reply is recorded once, whether then taken or dropped.
 */
#include "virtualline.h"

#include "transcript.h"

#include <algorithm>

VirtualLine::VirtualLine(
    ControllerModel &model, const MonotonicClock &clock, Transcript *transcript)
    : m_model(model)
    , m_clock(clock)
    , m_transcript(transcript)
{ }

void VirtualLine::receive(QByteArrayView bytes)
{
    const Duration now = m_clock.now();
    // Replies that went out before these bytes came are recorded first, in the order of time.
    noteSent(now);
    const ControllerOptions &options = m_model.options();
    const QList<ControllerExchange> exchanges = m_model.receive(bytes);
    for (const ControllerExchange &exchange : exchanges) {
        if (m_transcript) {
            m_transcript->received(now, exchange.line);
            if (!exchange.understood)
                m_transcript->notUnderstood(now, exchange.line);
        }
        // With silent set, the model has still acted on the line.
        if (!exchange.reply || options.silent)
            continue;
        const QByteArray text = *exchange.reply + (options.crlf ? "\r\n" : "\r");
        // With a delay of 50 ms and pieces 5 ms apart, a three-byte reply to a line at 0 falls due
        // at 50, 55 and 60; one to a line at 5 ms starts at 60, not 55.
        Duration due = std::max(now + options.replyDelay, m_lastDue);
        if (options.pieces) {
            for (qsizetype i = 0; i < text.size(); ++i) {
                if (i > 0)
                    due += options.pieceGap;
                m_chunks.push_back(
                    { due, text.mid(i, 1), i == 0, i == 0 ? *exchange.reply : QByteArray() });
            }
        } else {
            m_chunks.push_back({ due, text, true, *exchange.reply });
        }
        m_lastDue = due;
    }
}

QByteArray VirtualLine::takeDue()
{
    const Duration now = m_clock.now();
    noteSent(now);
    QByteArray bytes;
    while (!m_chunks.empty() && m_chunks.front().due <= now) {
        bytes.append(m_chunks.front().bytes);
        m_chunks.pop_front();
        --m_noted;
    }
    m_noted = std::max<qsizetype>(m_noted, 0);
    return bytes;
}

std::optional<VirtualLine::Duration> VirtualLine::nextDue() const
{
    if (m_chunks.empty())
        return std::nullopt;
    return m_chunks.front().due;
}

void VirtualLine::clear()
{
    noteSent(m_clock.now());
    m_chunks.clear();
    m_noted = 0;
}

void VirtualLine::noteSent(Duration now)
{
    while (m_noted < qsizetype(m_chunks.size()) && m_chunks[size_t(m_noted)].due <= now) {
        const Chunk &chunk = m_chunks[size_t(m_noted)];
        // Stamped with the due time, not now, so late polling does not shift the entry.
        if (m_transcript && chunk.first)
            m_transcript->sent(chunk.due, chunk.reply);
        ++m_noted;
    }
}
