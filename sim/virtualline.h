#pragma once

#include "clock.h"
#include "controllermodel.h"

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

class Transcript;

// The controller's end of the line: hands received bytes to the model and holds its replies
// until they are due, shaped by the line options (reply delay, silence, pieces, CR LF).
// Replies go out in the order of their lines; one never overtakes another.
class VirtualLine
{
public:
    using Duration = MonotonicClock::Duration;

    VirtualLine(
        ControllerModel &model, const MonotonicClock &clock, Transcript *transcript = nullptr);

    // Takes bytes from the host at the present time.
    void receive(QByteArrayView bytes);
    // The reply bytes that are due by now, removed from the line.
    QByteArray takeDue();
    // When the next reply bytes fall due; none when nothing waits.
    std::optional<Duration> nextDue() const;
    // Drops every reply still waiting (the host went away).
    void clear();

private:
    struct Chunk
    {
        Duration due;
        QByteArray bytes;
        bool first; // the first chunk of its reply
        QByteArray reply; // the whole reply text, on its first chunk, for the transcript
    };

    void noteSent(Duration now);

    ControllerModel &m_model;
    const MonotonicClock &m_clock;
    Transcript *m_transcript;
    std::deque<Chunk> m_chunks;
    Duration m_lastDue { Duration::min() };
    qsizetype m_noted = 0; // chunks at the front already written to the transcript
};
