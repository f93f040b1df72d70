// ZIP64 cases of the split ZIP writer, slow enough to run on their own
// (label "long"): an entry above 4 GiB, from a sparse file, in a split set;
// and more entries than the classic end record can count.

#include "platform/zip/SplitZipWriter.h"
#include "tests/platform/ZipCheck.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using kw::platform::zip::SplitZipSettings;
using kw::platform::zip::SplitZipWriter;
using kw::test::TempDir;

TEST(SplitZipWriterZip64, EntryAboveFourGiBInASplitSet) {
    TempDir dir;
    const QString big = dir.file(QStringLiteral("grande.dat"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sparse: zeros with a little text at both ends.
        ASSERT_TRUE(f.write("inicio\n") > 0);
        const qint64 size = (qint64(4) << 30) + (1 << 20);
        ASSERT_TRUE(f.seek(size - 4));
        ASSERT_TRUE(f.write("fim\n") > 0);
    }
    const QString small = dir.write(QStringLiteral("depois.txt"), "depois do grande");
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("z64.zip"));
    s.maxPartSize = 1000000;
    SplitZipWriter w;
    const QStringList parts = w.Write(s, {big, small});
    EXPECT_GT(parts.size(), 1);
    kw::test::VerifyArchive(parts, {{QStringLiteral("grande.dat"), big}, {QStringLiteral("depois.txt"), small}},
                            dir.path(), /*streamCompare=*/true);
}

TEST(SplitZipWriterZip64, MoreThan65535Entries) {
    TempDir dir;
    QStringList inputs;
    QMap<QString, QString> expected;
    for (int i = 0; i < 65540; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        inputs << dir.write(name, i % 3 ? QByteArray::number(i) : QByteArray());
        if (i % 4096 == 0) expected.insert(name, inputs.last());
    }
    SplitZipSettings s;
    s.archivePath = dir.file(QStringLiteral("muitos.zip"));
    s.maxPartSize = 1000000;
    SplitZipWriter w;
    const QStringList parts = w.Write(s, inputs);
    EXPECT_GT(parts.size(), 1);
    // All entries are listed; a sample is compared.
    kw::test::ToolResult seven = kw::test::RunTool(QStringLiteral("7z"), {QStringLiteral("t"), parts.last()});
    EXPECT_EQ(seven.code, 0) << seven.output.right(2000).toStdString();
    EXPECT_TRUE(seven.output.contains(QStringLiteral("Files: 65540"))) << seven.output.right(500).toStdString();
    const QString single = dir.file(QStringLiteral("single.zip"));
    ASSERT_EQ(kw::test::RunTool(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"), parts.last(),
                                                       QStringLiteral("--out"), single})
                  .code,
              0);
    kw::test::ToolResult test = kw::test::RunTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), single});
    EXPECT_EQ(test.code, 0) << test.output.right(2000).toStdString();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        kw::test::ToolResult p =
            kw::test::RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), single, it.key()});
        EXPECT_EQ(p.output.toUtf8(), kw::test::ReadAll(it.value())) << it.key().toStdString();
    }
}
