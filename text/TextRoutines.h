#pragma once
// Text routines of the suite that need no widget (Qt Core only): the
// components and the self-update share them.

#include <QString>

// Takes the part of Text before the first Delimiter into Token (the whole
// Text when the delimiter is absent). With Remove, Text loses that part and
// the delimiter (everything, when the delimiter is absent).
void ExtractToken(QString& Text, const QString& Delimiter, bool Remove, QString& Token);

// Today's local date as "dd.mm.yyyy".
QString TodayText();
