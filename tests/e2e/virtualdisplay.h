#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private X server (Xvfb, on a display number it picks itself) with its own session bus, so
// that one test executable can run the panel beside any other. Both processes die with the
// test process, even when it crashes.
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // The X server's resolution, set before start() (96 unless set): the server's own and the
    // Xft.dpi resource, which Qt scales its windows by.
    void setDotsPerInch(int dotsPerInch) { m_dotsPerInch = dotsPerInch; }

    // Starts the X server and the session bus; false with the reason otherwise.
    bool start(QString *error);
    void stop();

    QString display() const { return m_display; }
    QString sessionBusAddress() const { return m_busAddress; }

    // The environment of a program shown on this display: its X server, its session bus and
    // the accessibility bridge switched on, so that the window's texts can be read back.
    QProcessEnvironment environment() const;

private:
    bool setResolutionResource(QString *error);

    QTemporaryDir m_runtimeDir; // the sockets of the buses, private to this display
    QProcess m_server;
    QProcess m_bus;
    QString m_display;
    QString m_busAddress;
    int m_dotsPerInch = 96;
};

// Makes a child process receive SIGKILL when the test process ends.
void killWithParent(QProcess &process);
