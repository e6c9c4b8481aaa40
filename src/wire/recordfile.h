#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The file a line record is written to: the panel's line trace, the virtual controller's
// transcript. Opening never waits: a FIFO without a reader is refused at once (lacksReader()),
// as is a file that takes no writing at all (a full device). A record that must never hold up
// its writer asks for writes that never wait either.
class RecordFile
{
public:
    enum class Writes {
        WaitForRoom, // each write takes all of its bytes
        NeverWait, // each write takes what the file takes at once (a pipe, a terminal)
    };

    RecordFile() = default;
    ~RecordFile() { close(); }
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Creates or empties the file; false with the reason in errorString().
    bool open(const QString &path, Writes writes);
    bool isOpen() const { return m_descriptor >= 0; }
    // The last open() failed because the file is a FIFO that nobody reads.
    bool lacksReader() const { return m_lacksReader; }
    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

    // How many of the bytes the file took: all of them, or with Writes::NeverWait as many as it
    // took at once (0 when it takes none now). -1 on an error, which closes the file with the
    // reason in errorString().
    qint64 write(QByteArrayView bytes);
    void close();

private:
    qintptr m_descriptor = -1;
    QString m_path;
    QString m_error;
    bool m_lacksReader = false;
};
