#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The number at the start of a reply or an entry: blanks, tabs and line feeds are ignored
// wherever they stand, then an optional sign, digits with at most one ".", and an optional
// exponent (E or D). Reading stops at the first character that does not fit; a text that does
// not begin with a number reads as 0.
double replyValue(QByteArrayView text);
double replyValue(const QString &text);

// Rounds to the nearest integer, halves to even, and clamps to the range of the type, so that
// an out-of-range value such as "1E999" gives the nearest bound instead of undefined behaviour.
qint16 toInt16(double value);
qint32 toInt32(double value);

// The written form that an entry must have to be taken as one whole number: apart from blanks
// before and after it, one optional sign followed by decimal digits only.
bool isWholeNumberForm(const QString &text);

// The decision of NumberCheck on an entry's text: its numeric reading lies within the inclusive
// bounds, it has no "." anywhere and it has the whole-number form.
bool isAdmittedEntry(const QString &text, qint32 lLow, qint32 lHigh);
