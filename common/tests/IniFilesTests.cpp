// TMemIniFile: what it keeps of an INI text and how values are read and replaced.
#include "common/IniFiles.h"
#include "platform/tests/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>


namespace {

// Checks how TMemIniFile parses INI text, looks values up, changes them and writes the lines back,
// and how it loads a file. Sections and keys are matched without case, while the output keeps
// their spelling.
TEST(TMemIniFile, ParsesSectionsAndKeysWithoutCase)
{
    TMemIniFile ini;
    // [Server] and [server] become one section, the later lines appended to the earlier.
    ini.SetText("orphan=1\r\n[Server]\r\n ; comment\r\n URL = http://a \r\nflag\r\n\r\n[HTTP]\nTimeout=30\n[server]\nMode=HTTP=x\n");
    EXPECT_EQ(ini.ReadSections(), QStringList({"Server", "HTTP"}));
    EXPECT_EQ(ini.ReadSectionValues("SERVER"), QStringList({"URL=http://a", "flag", "Mode=HTTP=x"}));
    EXPECT_EQ(ini.ReadSection("server"), QStringList({"URL", "Mode"}));
    EXPECT_EQ(ini.ReadString("SERVER", "url", "-"), "http://a");
    EXPECT_EQ(ini.ReadString("Server", "Mode", "-"), "HTTP=x");
    // A line without "=" stays among the section's values but is no key, so the default is
    // returned.
    EXPECT_EQ(ini.ReadString("Server", "flag", "-"), "-");
    EXPECT_EQ(ini.ReadString("None", "URL", "-"), "-");
    EXPECT_EQ(ini.ReadInteger("http", "Timeout", 0), 30);
    // Text that is not a number gives the default too.
    EXPECT_EQ(ini.ReadInteger("Server", "URL", 7), 7);
    EXPECT_FALSE(ini.ValueExists("Server", "orphan"));

    ini.WriteString("server", "URL", "http://b");
    ini.WriteString("New", "Key", "v");
    EXPECT_EQ(ini.ReadSectionValues("Server"), QStringList({"URL=http://b", "flag", "Mode=HTTP=x"}));
    // The orphan line and the comment are gone, and an empty line closes each section.
    EXPECT_EQ(ini.GetStrings(), QStringList({"[Server]", "URL=http://b", "flag", "Mode=HTTP=x", "", "[HTTP]", "Timeout=30", "", "[New]", "Key=v", ""}));
    ini.DeleteKey("Server", "url");
    ini.EraseSection("http");
    EXPECT_EQ(ini.ReadSections(), QStringList({"Server", "New"}));
    EXPECT_FALSE(ini.ValueExists("Server", "URL"));
}

TEST(TMemIniFile, LoadsAnExistingFileOnly)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("client.ini");
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF[COMMON]\r\nИмя=Значение\r\n");
    file.close();
    // The BOM must be dropped, or the first line would not read as a section header.
    EXPECT_EQ(TMemIniFile(name).ReadString("common", "имя", ""), "Значение");
    // A missing file gives an empty object that keeps its name, not an exception.
    const TMemIniFile missing(dir.filePath("none.ini"));
    EXPECT_TRUE(missing.ReadSections().isEmpty());
    EXPECT_EQ(missing.FileName(), dir.filePath("none.ini"));
}

} // namespace
