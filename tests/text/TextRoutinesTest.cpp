/*
 * Runs two text helpers and looks only at what they give back. ExtractToken changes its text and
 * its token in place, so a table checks both after one call, and a loop then takes a version text
 * apart piece by piece. TodayText is compared with the date read before and after the call, so a
 * midnight in between does not fail the test.
 */
#include "text/TextRoutines.h"

#include <QDate>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TEST(ExtractToken, TakesAndRemoves) {
    struct Row {
        const char* text;
        const char* delimiter;
        bool remove;
        const char* token;
        const char* rest;
    };
    const Row rows[] = {
        {"2022.1.0.5", ".", true, "2022", "1.0.5"},
        {"2022.1.0.5", ".", false, "2022", "2022.1.0.5"},
        {"5", ".", true, "5", ""},
        {"5", ".", false, "5", "5"},
        {".1", ".", true, "", "1"},
        {"1.", ".", true, "1", ""},
        {"", ".", true, "", ""},
        {"a::b::c", "::", true, "a", "b::c"},
        {"abc", "", true, "abc", ""},
    };
    for (const Row& r : rows) {
        QString text = U(r.text);
        // No row expects this value, so a call that leaves the token untouched fails, also in the
        // rows whose token is empty.
        QString token = QStringLiteral("old");
        ExtractToken(text, U(r.delimiter), r.remove, token);
        EXPECT_EQ(token, U(r.token)) << r.text << " / " << r.delimiter;
        EXPECT_EQ(text, U(r.rest)) << r.text << " / " << r.delimiter;
    }
    // Reading a version text piece by piece.
    QString s = QStringLiteral("2022.1.0.10"), t;
    QStringList pieces;
    for (int i = 0; i < 3; ++i) {
        ExtractToken(s, QStringLiteral("."), true, t);
        pieces << t;
    }
    // Three removals leave the last part in the text itself: "1.0.10", then "0.10", then "10".
    pieces << s;
    EXPECT_EQ(pieces, QStringList({"2022", "1", "0", "10"}));
}

TEST(TodayText, DayMonthYearWithPoints) {
    const QDate before = QDate::currentDate();
    const QString text = TodayText();
    const QDate after = QDate::currentDate();
    ASSERT_EQ(text.size(), 10);
    EXPECT_EQ(text.at(2), QChar('.'));
    EXPECT_EQ(text.at(5), QChar('.'));
    const QDate parsed = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    EXPECT_TRUE(parsed == before || parsed == after) << text.toStdString();
}

}  // namespace
