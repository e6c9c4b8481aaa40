#pragma once

#include <QtGlobal>

class QLineEdit;

// The range and form check of an entry, for the main window's NumberCheck and the preset
// dialog alike: it uses nothing but its arguments. On refusal the entry gets the focus with its
// whole text selected, ready to be typed over; the message that explains it is the caller's.
bool checkEntry(QLineEdit *entry, qint32 low, qint32 high);
