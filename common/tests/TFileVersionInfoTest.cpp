// The version block of a built program: this test binary carries 5.1.2.300 (common/CMakeLists.txt).
#include "common/TFileVersionInfo.h"
#include "platform/Process.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Runs TFileVersionInfo against a program that carries a version block and against files that
// yield none. Init loads the block of one file, and IsEmpty, GetFixedInfo, GetVerStr and
// GetStrValue then answer from what was loaded; the static functions return a version text in one
// call. The expected numbers are those built into this test binary, so changing its version means
// changing them here too.
TEST(TFileVersionInfo, ReadsTheBlockOfABuiltProgram)
{
    // An empty name stands for the running program, so both passes must give the same answers.
    for (const QString& name : {QString(), Platform::ExecutableFileName()}) {
        TFileVersionInfo info;
        info.Init(name);
        ASSERT_FALSE(info.IsEmpty()) << name.toStdString();
        EXPECT_GT(info.FSize, 0);
        TVSFixedFileInfo fixed;
        ASSERT_TRUE(info.GetFixedInfo(fixed));
        // Each 32-bit half packs two 16-bit numbers, the leading one in the high word: 5.1 is
        // 0x00050001 and 2.300 is 0x0002012C.
        EXPECT_EQ(fixed.FileVersionMS, (5u << 16) | 1u);
        EXPECT_EQ(fixed.FileVersionLS, (2u << 16) | 300u);
        EXPECT_EQ(info.GetVerStr(false), QStringLiteral("5.1"));
        EXPECT_EQ(info.GetVerStr(true), QStringLiteral("5.1.2.300"));
        EXPECT_EQ(info.GetStrValue(QStringLiteral("ProductName")), QStringLiteral("Проверка версии"));
        EXPECT_EQ(info.GetStrValue(QStringLiteral("CompanyName")), QStringLiteral("ZEV Soft")); // trimmed
        EXPECT_EQ(info.GetStrValue(QStringLiteral("NoSuchKey")), QString());
    }
    EXPECT_EQ(TFileVersionInfo::GetExeVerStr(true), QStringLiteral("5.1.2.300"));
    // "\" separators as the callers write them.
    QString backslashed = Platform::ExecutableFileName();
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    EXPECT_EQ(TFileVersionInfo::GetFileVerStr(backslashed, false), QStringLiteral("5.1"));
}

TEST(TFileVersionInfo, FileWithoutBlockIsEmpty)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("plain.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no version here");
    file.close();
    // A file without a block and a file that does not exist end in the same empty state, and
    // neither raises.
    for (const QString& name : {text, dir.filePath(QStringLiteral("missing.exe"))}) {
        TFileVersionInfo info;
        info.Init(name);
        EXPECT_TRUE(info.IsEmpty());
        TVSFixedFileInfo fixed;
        EXPECT_FALSE(info.GetFixedInfo(fixed));
        EXPECT_EQ(info.GetVerStr(true), QString());
        EXPECT_EQ(info.GetStrValue(QStringLiteral("ProductName")), QString());
    }
}

TEST(TFileVersionInfo, ToStr)
{
    EXPECT_EQ(TFileVersionInfo::ToStr((2u << 16) | 3u), QStringLiteral("2.3"));
    EXPECT_EQ(TFileVersionInfo::ToStr(0xFFFFFFFFu), QStringLiteral("65535.65535"));
    EXPECT_EQ(TFileVersionInfo::ToStr(0), QStringLiteral("0.0"));
}
