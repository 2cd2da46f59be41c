// The boot log, the per-user data folder and the password digest.
#include "common/tests/TestHome.h"
#include "common/Utils.h"
#include "platform/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

QByteArray ReadAll(const QString& AFileName)
{
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UtilsLog : public TTestHome {};

TEST_F(UtilsLog, FileNameFollowsPrefixAndApplicationID)
{
    const struct {
        const char* AppID;
        const char* Prefix;
        const char* Path; // below the data home
    } cases[] = {
        {"VKT2", "", "VKT2/ClientLog/VktBoot.log"},
        {"ClientUpdater", "A", "ClientUpdater/ClientLog/VktBoot_A.log"},
    };
    for (const auto& c : cases) {
        ApplicationID = QString::fromUtf8(c.AppID);
        LogPrefix = QString::fromUtf8(c.Prefix);
        InitLogPath();
        EXPECT_EQ(LogPath, Home() + QStringLiteral("/data/") + ApplicationID + QStringLiteral("/ClientLog/"));
        LogRecord(QStringLiteral("x"));
        EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/data/") + QString::fromUtf8(c.Path))) << c.Path;
    }
}

TEST_F(UtilsLog, LineIsTimestampBlankTextCrlfInUtf8)
{
    LogRecord(QStringLiteral("x"));                                        // first use computes LogPath
    LogRecord(QStringLiteral("Ошибка\nвторая строка"));
    const QString fileName = LogPath + QStringLiteral("VktBoot.log");
    const QString text = QString::fromUtf8(ReadAll(fileName));
    static const QRegularExpression form(QStringLiteral(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d x\\r\\n"
        "\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Ошибка\\nвторая строка\\r\\n$"));
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();

    LogRecord(QStringLiteral("fresh"), true);
    EXPECT_TRUE(QString::fromUtf8(ReadAll(fileName)).endsWith(QStringLiteral(" fresh\r\n")));
    EXPECT_EQ(QString::fromUtf8(ReadAll(fileName)).count(QStringLiteral("\r\n")), 1);
}

TEST_F(UtilsLog, LogErrorWritesClassAndMessage)
{
    LogError(EConvertError(QStringLiteral("'abc' is not a valid integer value")));
    EXPECT_TRUE(ReadAll(LogPath + QStringLiteral("VktBoot.log")).endsWith(" EConvertError: 'abc' is not a valid integer value\r\n"));
}

// A log that cannot be written raises nothing; the lines lost are told on standard error with
// the file and the reason, once until a line is written again.
TEST_F(UtilsLog, UnwritableLogRaisesNothingAndIsToldOnce)
{
    // A folder where the log file should be.
    InitLogPath();
    const QString log = LogPath + QStringLiteral("VktBoot.log");
    ASSERT_TRUE(QDir().mkpath(log));
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(LogRecord(QStringLiteral("lost")));
    EXPECT_NO_THROW(LogRecord(QStringLiteral("lost again")));
    QString told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(told, QStringLiteral("Не удалось записать журнал загрузки: %1\n  Причина: Это каталог\n").arg(log));
    // Written again, then lost again: told again.
    ASSERT_TRUE(QDir(log).removeRecursively());
    testing::internal::CaptureStderr();
    LogRecord(QStringLiteral("written"));
    ASSERT_TRUE(QDir().mkpath(log + QStringLiteral(".~tmp")) && QFile::remove(log) && QDir().rename(log + QStringLiteral(".~tmp"), log));
    LogRecord(QStringLiteral("lost once more"));
    told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(told.count(QStringLiteral("Не удалось записать журнал загрузки")), 1) << told.toStdString();

    // A file where the data folder should be: computing the path fails, the line is lost.
    LogPath.clear();
    ApplicationID = QStringLiteral("Blocked");
    QFile blocker(Home() + QStringLiteral("/data/Blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(LogRecord(QStringLiteral("lost too")));
    told = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(told.contains(QStringLiteral("Причина: Часть пути не является каталогом"))) << told.toStdString();
}

TEST(Utils, HashPasswordMatchesWindowsClientDigest)
{
    // Digests computed with Python: "ver3:" + hashlib.md5(p.encode("cp1251")).hexdigest().upper()
    const struct {
        const char* Password;
        const char* Digest;
    } cases[] = {
        {"secret", "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69"},
        {"Пароль123", "ver3:AA710476E0054592EEFCAE6CA2D9136E"},
        {"", "ver3:D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const auto& c : cases) {
        const QString digest = HashPassword(QString::fromUtf8(c.Password));
        EXPECT_EQ(digest, QString::fromUtf8(c.Digest)) << c.Password;
        EXPECT_EQ(digest.size(), 37);
    }
}

TEST(Utils, IdentityDefaults)
{
    // The values a program sees before its start-up sets its own.
    EXPECT_EQ(ApplicationID, QStringLiteral("VKT2"));
    EXPECT_EQ(ApplicationName, QStringLiteral("Ядро"));
    EXPECT_EQ(RegRootKeyPath, QStringLiteral("\\Software\\ZEV\\VKT2\\"));
    EXPECT_EQ(IniFileName, QStringLiteral("vkt2clnt.ini"));
    EXPECT_FALSE(IsRCP);
}
