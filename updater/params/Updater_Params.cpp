// TUpdaterParams: defaults, the effective update kind, the resource description and the INI of a
// separate update server.
#include "updater/params/Updater_Params.h"

#include "common/Identity.h"
#include "common/Utils.h"
#include "common/XMLPr.h"
#include "platform/Names.h"
#include "platform/MainThread.h"

namespace {

QString Attr(const QString& AValue) { return AValue.toHtmlEscaped(); }

// The item paths are escaped one by one before they are joined, so the finished items go in as
// markup, while name, caption and flag are escaped here. The four-argument arg call substitutes in
// one pass, so a percent sign in a value is not taken for a placeholder.
QString Component(const QString& AName, const QString& ACaption, const QString& ARequired, const QStringList& APaths)
{
    QString items;
    for (const QString& path : APaths)
        items += QStringLiteral("<ITEM PATH=\"%1\"/>").arg(Attr(path));
    return QStringLiteral("<RESOURCE NAME=\"%1\" CAPTION=\"%2\" REQUIRED=\"%3\"><ITEM>%4</ITEM></RESOURCE>")
        .arg(Attr(AName), Attr(ACaption), Attr(ARequired), items);
}

} // namespace

QString TUpdaterParams::BuiltInResData(const QString& AClientHost)
{
    // The outer RESOURCE without a name is the container GetResNames looks for. With this text it
    // returns UPDATER and CLIENT; INI has REQUIRED 0 and is left out.
    return QStringLiteral("<RESOURCELIST CAPTION=\"Список ресурсов\"><RESOURCE>") +
           Component(QStringLiteral("INI"), QStringLiteral("Конфигурация подключения"), QStringLiteral("0"), {QStringLiteral("*.INI")}) +
           Component(QStringLiteral("UPDATER"), QStringLiteral("Обновление клиентской части"), QStringLiteral("1"),
                     {Platform::PlatformFileName(QStringLiteral("UPDATER.EXE"))}) +
           Component(QStringLiteral("CLIENT"), QStringLiteral("Клиентское приложение"), QStringLiteral("1"),
                     {AClientHost.toUpper(), QStringLiteral("*.OCX"), QStringLiteral("KILLCACHE.BAT"),
                      QStringLiteral("*.BPL")}) +
           QStringLiteral("</RESOURCE></RESOURCELIST>");
}

TUpdaterParams::TUpdaterParams() : FResData(BuiltInResData(ClientHost))
{
    Platform::AssertMainThread();
    SetCurrentSection(QStringLiteral("Updater"));
}

std::unique_ptr<TUpdaterParams> TUpdaterParams::Loaded()
{
    auto params = std::make_unique<TUpdaterParams>();
    // Load reaches SetDefaults, a virtual method, so it runs on the finished object and not in the
    // constructor. Until then no parameter is declared and the getters raise.
    params->Load();
    return params;
}

void TUpdaterParams::SetDefaults()
{
    // The first value fixes a parameter's type, hence the cast of the enum to int and the QString
    // for texts.
    SetValue(QStringLiteral("UpdateKind"), int(ukServerDecides));
    SetValue(QStringLiteral("ServerUpdateKind"), int(ukShare));
    SetValue(QStringLiteral("CheckUpdate"), 1);
    SetValue(QStringLiteral("Path"), QString());
    SetValue(QStringLiteral("ExPathes"), QString());
}

int TUpdaterParams::UpdateKind() const
{
    const int kind = Get_UpdateKind();
    // With a workstation kind of 3 and a server kind of 1 the result is 1 once FTakedServer is
    // set, and 3 before that. A workstation kind of 1 stays 1 in both cases.
    return FTakedServer && kind == ukServerDecides ? ServerUpdateKind() : kind;
}

namespace {

// The key the parameters live in, for a value of its own.
TKsRegistry UpdaterKey(const QString& ASection)
{
    // A separate registry object leaves the section of the parameters' own one untouched.
    TKsRegistry reg;
    reg.SetRootSection(RegRootKeyPath);
    reg.SetSection(ASection);
    return reg;
}

const QString AcceptedReleaseName = QStringLiteral("AcceptedRelease");

} // namespace

qint64 TUpdaterParams::AcceptedRelease() const
{
    TKsRegistry reg = UpdaterKey(CurrentSection());
    bool ok = false;
    // Kept as text, since SetValue refuses 64-bit integers. A missing value or one that is not a
    // number fails the conversion and gives -1.
    const qint64 release = reg.ReadString(AcceptedReleaseName, QString()).toLongLong(&ok);
    return ok ? release : -1;
}

void TUpdaterParams::SetAcceptedRelease(qint64 ARelease) const
{
    TKsRegistry reg = UpdaterKey(CurrentSection());
    reg.WriteString(AcceptedReleaseName, QString::number(ARelease));
}

void TUpdaterParams::GetResData(TXMLNode& AData) const { AData = LoadXMLRoot(FResData); }

QStringList TUpdaterParams::GetResNames(const TXMLNode& AData)
{
    QStringList names;
    TXMLNode container;
    if (!FindChildNode(AData, QStringLiteral("RESOURCE"), container))
        return names;
    for (const TXMLNode& resource : ChildElements(container)) {
        QVariant required;
        // A missing REQUIRED just makes the component optional, whereas a required one must have a
        // NAME.
        if (TryGetAttribute(resource, QStringLiteral("REQUIRED"), required) && required.toString() == QLatin1String("1"))
            names << GetAttribute(resource, QStringLiteral("NAME")).toString();
    }
    return names;
}

std::unique_ptr<TMemIniFile> TUpdaterParams::CreateConnectionIniFile() const
{
    auto ini = std::make_unique<TMemIniFile>(IniFileName);
    TMemIniFile connection;
    connection.SetText(FConnectionIni);
    // Keys found only in the client's file survive; a key present in both takes the connection's
    // value.
    for (const QString& section : connection.ReadSections())
        for (const QString& key : connection.ReadSection(section))
            ini->WriteString(section, key, connection.ReadString(section, key, QString()));
    return ini;
}

std::function<void()> UpdaterSettingsStep(std::unique_ptr<TUpdaterParams>& AParams)
{
    return [&AParams] {
        // The old set is destroyed before the new one loads, so pointers to it end here, and
        // AParams stays null if loading raises.
        AParams.reset();
        AParams = TUpdaterParams::Loaded();
    };
}
