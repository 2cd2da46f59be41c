// Harness: the update settings answer (get_resource_description): its attributes, the resource
// description it carries and the update server's INI text inside client_updater_params.
#include "fuzz/FuzzTarget.h"

#include "common/IniFiles.h"
#include "common/XMLPr.h"
#include "updater/engines/ClientUpdateUtils.h"
#include "updater/params/Updater_Params.h"

#include <QFile>
#include <QTemporaryDir>

KS_FUZZ_TARGET(update_settings)
{
    // The settings as the program holds them (defaults and the registry of a private folder),
    // made once; every input starts from the same resource description and no update server.
    static QTemporaryDir config;
    static const std::unique_ptr<TUpdaterParams> params = [] {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(config.path()));
        return TUpdaterParams::Loaded();
    }();
    params->SetResData(TUpdaterParams::BuiltInResData(QStringLiteral("ClientHost")));
    params->SetConnectionIni(QString());
    Fuzz::Expect([&] { TUpdateEngine::ApplyServerParams(*params, Fuzz::Text(AData, ASize)); });
    // What the run reads next from the settings stored.
    Fuzz::Expect([&] { (void)TUpdaterParams::GetResNames(LoadXMLRoot(params->ResData())); });
    Fuzz::Expect([&] {
        const std::unique_ptr<TMemIniFile> ini = params->CreateConnectionIniFile();
        for (const QString& section : ini->ReadSections())
            (void)ini->ReadSection(section);
    });
    Fuzz::Expect([&] { (void)params->ServerUpdateKind(); });
    return 0;
}
