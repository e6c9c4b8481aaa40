/*
 * Rereads the virtual controller's transcript file on every call and turns its finished lines into
 * entries. The received lines are filtered out of those entries, so nothing is cached and a later
 * call sees what was written since.
 */
#include "simtranscript.h"

#include <QFile>

TranscriptEntry SimTranscript::parse(const QByteArray &line)
{
    // "<seconds> <marker> <text>", with \\ and \xHH escapes in the text.
    TranscriptEntry entry;
    const qsizetype firstBlank = line.indexOf(' ');
    // A line too short for a marker and the blank after it gives a default entry, whose marker 0
    // received() passes over.
    if (firstBlank < 0 || line.size() < firstBlank + 3)
        return entry;
    entry.seconds = line.left(firstBlank).toDouble();
    entry.marker = line.at(firstBlank + 1);
    const QByteArray escaped = line.mid(firstBlank + 3);
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped.at(i);
        if (c == '\\' && i + 1 < escaped.size() && escaped.at(i + 1) == '\\') {
            entry.text.append('\\');
            ++i;
        } else if (c == '\\' && i + 3 < escaped.size() && escaped.at(i + 1) == 'x') {
            // For \x0D the digits "0D" give byte 13; i moves 3 here and 1 in the loop, past all
            // four characters.
            entry.text.append(char(escaped.mid(i + 2, 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            entry.text.append(c);
        }
    }
    return entry;
}

QByteArray SimTranscript::raw() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<TranscriptEntry> SimTranscript::entries() const
{
    QList<TranscriptEntry> result;
    // Without any newline lastIndexOf() gives -1, so left(0) leaves nothing to parse.
    const QByteArray all = raw();
    // A line still being written has no newline yet: leave it for the next read.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty())
            result.append(parse(line));
    }
    return result;
}

QList<QByteArray> SimTranscript::received() const
{
    QList<QByteArray> lines;
    for (const TranscriptEntry &entry : entries()) {
        if (entry.marker == '<')
            lines.append(entry.text);
    }
    return lines;
}

QList<QByteArray> SimTranscript::receivedAfter(qsizetype skip) const
{
    return received().mid(skip);
}
