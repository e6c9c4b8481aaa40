#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

// The panel's record of its line, kept only when asked for: one entry a line in the format of
// the virtual controller's transcript, written and flushed as it happens.
//
//   <seconds> > LINE    a line the panel wrote (without its CR)
//   <seconds> < REPLY   a reply it read (the text it collected, without the final CR)
//   <seconds> ! EVENT   the port opened or closed, an open failed, a reply wait ran out,
//                       input dropped before a query, a line let go after a fault
class LineTrace
{
public:
    explicit LineTrace(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_file.errorString(); }

    void write(char marker, QByteArrayView text);

private:
    QFile m_file;
};
