#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The panel's command line. The panel takes --remote[=NAME], and --help and --version, which
// are answered before Qt opens the display; Qt's own options (-platform, -style, ...) are
// taken by QApplication. Anything else is refused before the application object is made, so
// also where there is no display to make it on; what QApplication leaves is refused as well.
namespace CommandLine {

// Answers -h/--help and -v/--version on standard output, reading the arguments as they were
// given, so that both work without a display. Gives the exit status (0) when one was asked for,
// nothing otherwise.
std::optional<int> answerHelpOrVersion(const QStringList &arguments);

// Refuses, before QApplication is made, every argument that is none of Qt's own options (with
// its value, where it takes one) on standard error. Gives the exit status (2) when there is
// one, nothing otherwise.
std::optional<int> refuseUnknown(const QStringList &arguments);

// Refuses every argument that QApplication left (the program's name aside) on standard error.
// Gives the exit status (2) when there is one, nothing otherwise.
std::optional<int> refuseLeftOver(const QStringList &arguments);

// Qt's own options as refuseUnknown() takes them, for checking against the Qt it runs on.
struct QtOptionEntry
{
    QString name; // without its dash
    bool value; // takes the next argument as its value
    bool x11; // taken by the X11 platform only
};
QList<QtOptionEntry> qtOptions();

// The name of the remote endpoint asked for with --remote[=NAME] (the last one given), nothing
// when none was.
std::optional<QString> remoteName(const QStringList &arguments);

} // namespace CommandLine
