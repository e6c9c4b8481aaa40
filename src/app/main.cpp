#include "commandline.h"
#include "console.h"
#include "exitstop.h"
#include "messageoutput.h"
#include "qt740control.h"
#include "remoteaddress.h"
#include "remoteserver.h"
#include "simport.h"
#include "standarderror.h"
#include "texts.h"
#include "translations.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    Console::attachToStarter();
    // The program's lines on standard error, Qt's among them, never hold up a stop.
    MessageOutput::install();
    // Answered before the display is opened, so that they work without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<int> status = CommandLine::answerHelpOrVersion(arguments))
        return *status;
    // Refused before QApplication, which ends the program when it finds no display.
    if (const std::optional<int> status = CommandLine::refuseUnknown(arguments))
        return *status;

    QApplication app(argc, argv);
    // QApplication has taken its own options; nothing else is understood.
    if (const std::optional<int> status = CommandLine::refuseLeftOver(QApplication::arguments()))
        return *status;
    // Message boxes carry the application's name as their title. No display name is set: the
    // window system would append it to the window's own title.
    QApplication::setApplicationName(QStringLiteral("QT740Control"));
    Translations::installQtTranslations();

    // The port map value "sim" opens the virtual controller, so the panel can be tried without
    // hardware; the window connects to COM1 as it is created.
    registerSimScheme();
    // Ended from outside (a signal, the display lost), the program stops the axis first.
    ExitStop::install();

    // The remote endpoint is opened before the window connects, so that a panel that cannot
    // offer it ends before it takes the line.
    std::unique_ptr<RemoteServer> remote;
    if (const std::optional<QString> name = CommandLine::remoteName(arguments)) {
        remote = std::make_unique<RemoteServer>();
        QString error;
        if (!remote->listen(RemoteAddress::serverName(*name), &error)) {
            StandardError::writeLine(
                (QStringLiteral("qt740control: ") + Texts::remoteNotListening.arg(error)).toUtf8());
            return 1;
        }
    }

    // The window lives for the whole program: a close delivered while a handler runs beneath
    // nested event processing must never destroy it.
    QT740Control window;
    window.show();
    if (remote) {
        remote->attach(&window);
        StandardError::writeLine((
            QStringLiteral("qt740control: ") + Texts::remoteListening.arg(remote->fullServerName()))
                                     .toUtf8());
    }
    const int status = app.exec();
    remote.reset();
    MessageOutput::finish();
    return status;
}
