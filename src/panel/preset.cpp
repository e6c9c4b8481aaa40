// The position preset of the main window.

#include "qt740control.h"

#include "commands.h"
#include "dlgsetposition.h"
#include "replyvalue.h"

void QT740Control::btnSetPositionClick()
{
    // A new dialog for every click, so nothing typed in one opening carries over to the next;
    // it is discarded when the handler returns.
    dlgSetPosition dialog(this);
    dialog.exec();
    if (!dialog.OK)
        return;
    SetPosition(toInt32(replyValue(dialog.newPositionText())));
    RefreshDisplay();
}

// Sends the number, not the text; the result is not looked at, the refresh that follows shows
// what the controller has.
void QT740Control::SetPosition(qint32 value)
{
    SendCommand(Commands::positionPreset(iAxis, value));
}
