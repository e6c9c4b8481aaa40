#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of the virtual controller's transcript.
struct TranscriptEntry
{
    double seconds = 0; // monotonic clock
    char marker = 0; // '<' received, '>' sent, '!' received and not understood
    QByteArray text; // unescaped, without CR
};

// Reads the transcript file that the virtual controller writes and flushes line by line.
class SimTranscript
{
public:
    SimTranscript() = default;
    explicit SimTranscript(QString path)
        : m_path(std::move(path))
    { }

    QString path() const { return m_path; }
    QList<TranscriptEntry> entries() const;
    // The lines the controller received, in order.
    QList<QByteArray> received() const;
    // The lines received after the first `skip` ones.
    QList<QByteArray> receivedAfter(qsizetype skip) const;
    // The whole file, for a failure report.
    QByteArray raw() const;

    static TranscriptEntry parse(const QByteArray &line);

private:
    QString m_path;
};
