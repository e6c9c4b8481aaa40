#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// The side of a second program that holds a device, started by a test from its own executable:
// says "held" once it holds what it was started to hold, and holds it until its standard input
// closes. Gives its exit status.
inline int holdUntilInputCloses()
{
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}

// The test's side: the test's own executable run with other arguments, as the second program.
class HoldingProcess
{
public:
    HoldingProcess() { m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~HoldingProcess() { release(); }
    HoldingProcess(const HoldingProcess &) = delete;
    HoldingProcess &operator=(const HoldingProcess &) = delete;

    // Starts it and waits until it holds; false when it never said so.
    bool start(const QStringList &arguments)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        QByteArray out;
        while (!out.contains("held\n") && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        return out == "held\n";
    }
    qint64 pid() const { return m_process.processId(); }
    // Closes its input, so that it lets go, and waits for its end; gives its exit status, -1 when
    // it did not end normally.
    int release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
};
