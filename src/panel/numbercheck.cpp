#include "numbercheck.h"

#include "replyvalue.h"

#include <QLineEdit>

bool checkEntry(QLineEdit *entry, qint32 low, qint32 high)
{
    const QString text = entry->text();
    if (isAdmittedEntry(text, low, high))
        return true;
    // A disabled entry cannot take the focus; the refusal stands all the same.
    entry->setFocus(Qt::OtherFocusReason);
    entry->setSelection(0, int(text.size()));
    return false;
}
