// The merged client INI view.
#include "common/ClientIniParams.h"
#include "common/Utils.h"
#include "platform/Exceptions.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes small INI texts to a temporary file, points the global IniFileName at it and checks what
// the merged client view answers. The view is built on the first read and then cached, so whatever
// changes the file or its name must call ResetClientIniParams before reading again, as Use does.
// SetUp keeps the global name; TearDown restores it and drops the cached view, so nothing leaks
// into later tests.
class ClientIni : public ::testing::Test {
protected:
    void SetUp() override { FOldIni = IniFileName; }
    void TearDown() override
    {
        IniFileName = FOldIni;
        ResetClientIniParams();
    }
    void Use(const QByteArray& AContent)
    {
        IniFileName = FDir.filePath(QStringLiteral("Vkt2Clnt.ini"));
        QFile file(IniFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(AContent);
        file.close();
        // Without the reset the view of the previous content would go on answering, and the table
        // tests call Use once per case.
        ResetClientIniParams();
    }

    QTemporaryDir FDir;
    QString FOldIni;
};

} // namespace

// ServerMode picks the section that is merged with [COMMON] and [SERVER]; of several lines for one
// key the first in sorted order wins. For "sort ignores case" the lines are URL=B and URL=a: by
// character code B would come first, without case a does, so "a" is expected. The Russian case
// works the same way, as capital Я has a lower code than small а.
TEST_F(ClientIni, MergeRules)
{
    const struct {
        const char* Name;
        const char* Ini;
        const char* Key;
        const char* Value;
    } cases[] = {
        {"no sections: bare lines", "ServerMode=HTTP\r\nURL=http://h/\r\n", "ServerMode", "HTTP"},
        {"smaller value wins", "[COMMON]\nURL=b\n[SERVER]\nServerMode=Http\n[HTTP]\nURL=a\n", "URL", "a"},
        {"sort ignores case", "[COMMON]\nURL=B\n[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=a\n", "URL", "a"},
        {"Russian collation", "[COMMON]\nPath=Яблоко\n[SERVER]\nServerMode=HTTP\n[HTTP]\nPath=арбуз\n", "Path", "арбуз"},
        {"mode keeps its case", "[SERVER]\nServerMode=Http\n[HTTP]\nURL=a\n", "ServerMode", "Http"},
        {"CORBA section without mode", "[COMMON]\nx=1\n[CORBA]\nServer=orb:1\n", "ServerMode", "CORBA"},
        {"CORBA section merged", "[COMMON]\nx=1\n[CORBA]\nServer=orb:1\n", "Server", "orb:1"},
        {"section names without case", "[server]\nServerMode=corba\n[corba]\nServer=orb:2\n", "Server", "orb:2"},
        {"key names without case", "[COMMON]\nLibPath=*.so\n", "libpath", "*.so"},
        {"blanks around = trimmed", "[COMMON]\n  LibPath  =  a.so; b.so  \n", "LibPath", "a.so; b.so"},
        {"other mode section left out", "[SERVER]\nServerMode=HTTP\n[CORBA]\nServer=orb\n", "Server", ""},
        {"lines before a section belong to none", "URL=early\n[COMMON]\nx=1\n", "URL", ""},
        {"comments skipped", "[COMMON]\n;URL=commented\nURL=real\n", "URL", "real"},
        {"line without = never found", "[COMMON]\nURL\n", "URL", ""},
        {"value after the first =", "[COMMON]\nURL=http://h/?a=b\n", "URL", "http://h/?a=b"},
        {"absent name", "[COMMON]\nURL=a\n", "Missing", ""},
    };
    for (const auto& c : cases) {
        Use(QByteArray(c.Ini));
        // An expected "" also matches a null QString, since QString compares null and empty as
        // equal.
        EXPECT_EQ(GetClientIniParam(QString::fromUtf8(c.Key)), QString::fromUtf8(c.Value)) << c.Name;
    }
}

// The three URL lines differ at most in case, so one remains, spelled as in [COMMON]. ServerMode
// comes before it because the view is sorted.
TEST_F(ClientIni, EqualLinesAreKeptOnce)
{
    Use("[COMMON]\nURL=a\n[SERVER]\nServerMode=HTTP\n[HTTP]\nurl=A\nURL=a\n");
    EXPECT_EQ(ClientIniLines(), QStringList({QStringLiteral("ServerMode=HTTP"), QStringLiteral("URL=a")}));
}

// One text in four encodings must give the same value. The windows-1251 bytes are not valid UTF-8,
// which lets them be told from the second case although neither has a BOM.
TEST_F(ClientIni, Encodings)
{
    const QString text = QStringLiteral("[COMMON]\r\nUser=Администратор\r\n");
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"UTF-8 without BOM", text.toUtf8()},
        {"UTF-16 LE with BOM", QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom).encode(text)},
        {"windows-1251", QByteArray("[COMMON]\r\nUser=\xC0\xE4\xEC\xE8\xED\xE8\xF1\xF2\xF0\xE0\xF2\xEE\xF0\r\n")},
    };
    for (const auto& c : cases) {
        Use(c.Bytes);
        EXPECT_EQ(GetClientIniParam(QStringLiteral("User")), QStringLiteral("Администратор")) << c.Name;
    }
}

TEST_F(ClientIni, ViewIsBuiltOnceAndNeverRefreshed)
{
    Use("[COMMON]\nURL=first\n");
    EXPECT_EQ(GetClientIniParam(QStringLiteral("URL")), QStringLiteral("first"));
    // Rewritten by hand and not through Use, which would reset the view and defeat the check.
    QFile file(IniFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[COMMON]\nURL=second\n");
    file.close();
    EXPECT_EQ(GetClientIniParam(QStringLiteral("URL")), QStringLiteral("first"));
}

// The failed load still counts as built: the first read throws, later ones find an empty view.
TEST_F(ClientIni, MissingFileRaisesOnceThenGivesEmpty)
{
    IniFileName = FDir.filePath(QStringLiteral("absent.ini"));
    ResetClientIniParams();
    EXPECT_THROW(GetClientIniParam(QStringLiteral("URL")), EFOpenError);
    EXPECT_EQ(GetClientIniParam(QStringLiteral("URL")), QString());
    EXPECT_TRUE(ClientIniLines().isEmpty());
}

// An empty name is no missing file: even the first read after a reset gives an empty value without
// throwing.
TEST_F(ClientIni, EmptyIniFileNameGivesEmpty)
{
    IniFileName.clear();
    ResetClientIniParams();
    EXPECT_EQ(GetClientIniParam(QStringLiteral("ServerMode")), QString());
}
