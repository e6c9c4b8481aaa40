#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Lines for a file that must never hold up its writer (a pipe nobody empties, a stopped
// terminal): a line goes out at once or is dropped and counted. The rest of a line the file took
// only in part goes out before anything else, so that no line is cut or mixed with another; the
// count of the lines dropped goes out as a note just before the next line that does.
class DroppingWriter
{
public:
    // How many of the bytes the file took at once; 0 or less when it took none (it would wait,
    // or it has failed).
    using Write = std::function<qint64(QByteArrayView bytes)>;
    // The note that says how many lines were dropped.
    using Note = std::function<QByteArray(qint64 dropped)>;

    explicit DroppingWriter(Write write);

    // Writes the line, after the note when lines were dropped, or drops it.
    void writeLine(QByteArray line, const Note &note);
    // What can still go in at the end: the rest of a line, then the note. True when all did.
    bool finish(const Note &note);
    // The file was opened anew: the rest of a line cut short on the old one is not sent to it
    // (the count of the lines dropped still is).
    void forgetRest() { m_rest.clear(); }

private:
    // Writes the rest of a line cut short; true when none is left.
    bool writeRest();

    Write m_write;
    QByteArray m_rest;
    qint64 m_dropped = 0;
};
