// consolestop: the exit stop of the Windows program on its own, in a console program, where Wine
// delivers the console's Ctrl+C (it turns SIGINT into one) to the handler; it does not to a
// window program. Opens COM1 as the panel does, hands the line to the exit stop, writes the
// identity query, says "ready" and runs until the console event ends it.
#include "exitstop.h"
#include "serialport.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SerialPort port;
    port.setPortNumber(1);
    port.setLineFormat(QStringLiteral("38400,N,8,1"));
    port.setRtsCtsFlowControl();
    port.setHandleObserver(&ExitStop::setLine);
    ExitStop::install();
    if (!port.open() || !port.write("*IDN?\r")) {
        std::fputs("consolestop: COM1 did not open\n", stderr);
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
