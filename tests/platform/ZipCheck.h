#pragma once
// Checks of written archives by tools nobody here wrote: 7-Zip tests the
// split set as it is; Info-ZIP joins it into one file, tests that and
// extracts it, and the extracted files are compared byte for byte with the
// originals.

#include "tests/support/Files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>

namespace kw::test {

struct ToolResult {
    int code = -1;
    QString output;
};

inline ToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs = 600000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Entry names are UTF-8; the tools must not escape them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolResult r;
    if (!p.waitForStarted(20000)) {
        r.output = program + QStringLiteral(" did not start");
        return r;
    }
    p.closeWriteChannel();
    p.waitForFinished(timeoutMs);
    r.output = QString::fromLocal8Bit(p.readAll());
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// 7-Zip's test of an archive (the last part of a set): its exit status,
// and its output in *output.
inline int SevenZipTest(const QString& archive, QString* output) {
    const ToolResult r = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), archive});
    *output = r.output;
    return r.code;
}

// expected: entry name -> original file. With streamCompare, files are
// compared through a pipe (`unzip -p | cmp`) instead of being extracted.
inline void VerifyArchive(const QStringList& parts, const QMap<QString, QString>& expected, const QString& workDir,
                          bool streamCompare = false) {
    ASSERT_FALSE(parts.isEmpty());
    const QString archive = parts.last();
    for (const QString& p : parts) EXPECT_TRUE(QFile::exists(p)) << p.toStdString();

    ToolResult seven = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), archive});
    EXPECT_EQ(seven.code, 0) << seven.output.toStdString();
    EXPECT_TRUE(seven.output.contains(QStringLiteral("Everything is Ok"))) << seven.output.toStdString();

    const QString single = workDir + QStringLiteral("/joined-single.zip");
    QFile::remove(single);
    ToolResult join = RunTool(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"), archive,
                                                      QStringLiteral("--out"), single});
    ASSERT_EQ(join.code, 0) << join.output.toStdString();
    ToolResult test = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), single});
    EXPECT_EQ(test.code, 0) << test.output.toStdString();

    ToolResult list = RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), single});
    EXPECT_EQ(list.code, 0) << list.output.toStdString();
    QStringList names = list.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList want = expected.keys();
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);

    if (streamCompare) {
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            ToolResult cmp = RunTool(QStringLiteral("sh"),
                                     {QStringLiteral("-c"), QStringLiteral("unzip -p \"$1\" \"$2\" | cmp - \"$3\""),
                                      QStringLiteral("sh"), single, it.key(), it.value()});
            EXPECT_EQ(cmp.code, 0) << it.key().toStdString() << ": " << cmp.output.toStdString();
        }
    } else {
        const QString out = workDir + QStringLiteral("/extracted");
        QDir(out).removeRecursively();
        ToolResult x = RunTool(QStringLiteral("unzip"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), single, QStringLiteral("-d"), out});
        EXPECT_EQ(x.code, 0) << x.output.toStdString();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString extracted = out + QLatin1Char('/') + it.key();
            EXPECT_TRUE(QFile::exists(extracted)) << it.key().toStdString() << " not extracted";
            EXPECT_TRUE(QFile::exists(it.value())) << it.value().toStdString();
            EXPECT_TRUE(ReadAll(extracted) == ReadAll(it.value())) << it.key().toStdString();
        }
        QDir(out).removeRecursively();
    }
    QFile::remove(single);
}

}  // namespace kw::test
