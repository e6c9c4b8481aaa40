#include "messageoutput.h"

#include "standarderror.h"

#include <QString>
#include <QtGlobal>

namespace MessageOutput {

namespace {

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    // A pattern whose conditions leave nothing prints nothing, as Qt's own output does.
    if (!line.isNull())
        StandardError::writeLine(line.toUtf8());
}

} // namespace

void install()
{
    StandardError::open();
    qInstallMessageHandler(writeMessage);
}

void finish()
{
    StandardError::finish();
}

} // namespace MessageOutput
