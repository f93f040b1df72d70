/*
 * Splits text at a delimiter, one token a call, and formats today's date.
 */
#include "text/TextRoutines.h"

#include <QDate>

void ExtractToken(QString& Text, const QString& Delimiter, bool Remove, QString& Token) {
    // An empty delimiter counts as absent.
    const qsizetype p = Delimiter.isEmpty() ? -1 : Text.indexOf(Delimiter);
    if (p >= 0) {
        Token = Text.left(p);
        // For "a;b" and ";", p is 1: two characters go and "b" stays.
        if (Remove) Text.remove(0, p + Delimiter.size());
    } else {
        Token = Text;
        if (Remove) Text.clear();
    }
}

QString TodayText() { return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")); }
