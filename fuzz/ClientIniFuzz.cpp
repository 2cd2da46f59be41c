// Harness: the client INI file as a person may have edited it: read from disk with its encoding
// guessed, looked up, and merged into the client's one view.
#include "fuzz/FuzzTarget.h"

#include "common/ClientIniParams.h"
#include "common/IniFiles.h"
#include "common/Utils.h"

#include <QFile>
#include <QTemporaryDir>

KS_FUZZ_TARGET(client_ini)
{
    static QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("Vkt2Clnt.ini"));
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    Fuzz::Expect([&] {
        TMemIniFile ini(name);
        for (const QString& section : ini.ReadSections()) {
            for (const QString& key : ini.ReadSection(section)) {
                (void)ini.ReadString(section, key, QString());
                (void)ini.ReadInteger(section, key, 0);
                (void)ini.ReadBool(section, key, false);
            }
        }
        ini.WriteString(QStringLiteral("SERVER"), QStringLiteral("URL"), QStringLiteral("x"));
        (void)ini.GetStrings();
    });
    Fuzz::Expect([&] {
        IniFileName = name;
        ResetClientIniParams();
        (void)GetClientIniParam(QStringLiteral("URL"));
        (void)ClientIniLines();
    });
    return 0;
}
