// The check of a signed release: manifest and signature, files brought in, the installation left.
#include "updater/engines/ReleaseCheck.h"

#include "common/BootLog.h"
#include "common/ClientIniParams.h"
#include "common/DelimitedText.h"
#include "common/Identity.h"
#include "common/KsFileUtils.h"
#include "common/NError.h"
#include "common/Sha256.h"
#include "platform/Files.h"
#include "platform/Names.h"
#include "updater/inventory/ClientUpdateClasses.h"
#include "updater/params/Updater_Params.h"
#include "updater/transaction/UpdaterTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QSet>

const QString TReleaseCheck::TrustedKeysParam = QStringLiteral("UpdateTrustedKeys");

namespace {

// A path in "/" form without doubled separators, for comparing names of one folder.
QString Slashed(const QString& APath)
{
    QString path = Platform::ToNativePath(APath);
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

// The many lines of a refusal, at most the first twenty, in one text.
QString Lines(const QStringList& ALines)
{
    const qsizetype shown = 20;
    QString text = ALines.mid(0, shown).join(u'\n');
    if (ALines.size() > shown)
        text += QStringLiteral("\nи еще файлов: %1").arg(ALines.size() - shown);
    return text;
}

} // namespace

std::unique_ptr<TReleaseCheck> TReleaseCheck::ForClient(const TUpdaterParams& AParams)
{
    if (IniFileName.isEmpty() || !Platform::FileExists(IniFileName))
        return nullptr;
    const QString value = GetClientIniParam(TrustedKeysParam).trimmed();
    if (value.isEmpty())
        return nullptr;
    const QString iniFolder = Platform::ToNativePath(Platform::ExtractFilePath(IniFileName));
    QList<TEd25519Key> keys;
    for (const QString& item : SplitDelimitedText(value, u';')) {
        const QString name = Platform::ToNativePath(item.trimmed());
        if (name.isEmpty())
            continue;
        keys << TEd25519Key::LoadPublic(QDir::isAbsolutePath(name) ? name : QDir(iniFolder).filePath(name));
    }
    if (keys.isEmpty())
        return nullptr;
    const TUpdaterParams* params = &AParams;
    return std::make_unique<TReleaseCheck>(std::move(keys), AParams.AcceptedRelease(),
                                           [params](qint64 ARelease) { params->SetAcceptedRelease(ARelease); });
}

TReleaseCheck::TReleaseCheck(QList<TEd25519Key> AKeys, qint64 AAcceptedRelease, std::function<void(qint64)> ARemember)
    : FKeys(std::move(AKeys)), FAccepted(AAcceptedRelease), FRemember(std::move(ARemember))
{
}

void TReleaseCheck::Accept(const QByteArray* AManifest, const QByteArray* ASignature)
{
    const QString& name = TReleaseManifest::FileName;
    if (!AManifest)
        RaiseLogged(QStringLiteral("Источник обновления не содержит подписанного манифеста выпуска ") + name);
    if (!ASignature)
        RaiseLogged(QStringLiteral("Источник обновления не содержит подписи манифеста выпуска ") + TReleaseManifest::SignatureName);
    const TEd25519Key* signer = nullptr;
    for (const TEd25519Key& key : FKeys)
        if (!signer && key.Verify(*AManifest, *ASignature))
            signer = &key;
    if (!signer)
        RaiseLogged(QStringLiteral("Подпись манифеста выпуска ") + name + QStringLiteral(" не подтверждается ни одним доверенным ключом"));
    try {
        FManifest = TReleaseManifest::Parse(*AManifest);
    } catch (const ENError& e) {
        RaiseLogged(e.Msg() + QStringLiteral(" (") + name + u')');
    }
    if (FManifest.Release < FAccepted)
        RaiseLogged(QStringLiteral("Манифест выпуска %1 устарел: выпуск %2 старше принятого ранее выпуска %3")
                        .arg(name)
                        .arg(FManifest.Release)
                        .arg(FAccepted));
    if (FManifest.Expires.isValid() && FManifest.Expires <= QDateTime::currentDateTimeUtc())
        RaiseLogged(QStringLiteral("Манифест выпуска %1 устарел: срок его действия истек %2").arg(name, FManifest.Expires.toString(Qt::ISODate)));
    FOwnManifest = TManifestEntry{name, AManifest->size(), TSha256::Of(*AManifest)};
    FOwnSignature = TManifestEntry{TReleaseManifest::SignatureName, ASignature->size(), TSha256::Of(*ASignature)};
    FAcceptedManifest = true;
    LogRecord(QStringLiteral("Release manifest: release %1, %2 files, signed by key %3")
                  .arg(FManifest.Release)
                  .arg(FManifest.Files().size())
                  .arg(signer->Id()));
}

const TManifestEntry* TReleaseCheck::EntryFor(const QString& ARelPath) const
{
    QString name = ARelPath;
    if (name.startsWith(u'\\'))
        name.remove(0, 1);
    if (name.compare(TReleaseManifest::FileName, Qt::CaseInsensitive) == 0)
        return &FOwnManifest;
    if (name.compare(TReleaseManifest::SignatureName, Qt::CaseInsensitive) == 0)
        return &FOwnSignature;
    // The CORBA client library from the server arrives under a name of its own.
    if (name.compare(Platform::SrvLinkArrivalName, Qt::CaseInsensitive) == 0)
        name = Platform::SrvLinkFileName;
    return FManifest.Find(name);
}

qint64 TReleaseCheck::ExpectedSize(const QString& AName) const
{
    const TManifestEntry* entry = EntryFor(AName);
    if (!entry)
        RaiseLogged(QStringLiteral("Файл ") + AName + QStringLiteral(" не указан в подписанном манифесте выпуска"));
    return entry->Size;
}

void TReleaseCheck::RaiseTooLong(const QString& AName, qint64 AExpected)
{
    RaiseLogged(QStringLiteral("Файл %1 не совпадает с подписанным манифестом выпуска: он длиннее %2 байт").arg(AName).arg(AExpected));
}

void TReleaseCheck::CheckSize(const QString& AName, qint64 ASize) const
{
    const qint64 expected = ExpectedSize(AName);
    if (ASize != expected)
        RaiseLogged(QStringLiteral("Файл %1 не совпадает с подписанным манифестом выпуска: размер %2 байт, а в манифесте %3")
                        .arg(AName)
                        .arg(ASize)
                        .arg(expected));
}

void TReleaseCheck::Brought(const QString& AName, const QString& ANewFile, qint64 ASize, const QByteArray& ASha256)
{
    CheckSize(AName, ASize);
    if (ASha256 != EntryFor(AName)->Sha256)
        RaiseLogged(QStringLiteral("Файл ") + AName + QStringLiteral(" не совпадает с подписанным манифестом выпуска: другая сумма SHA-256"));
    FChecked.insert(Slashed(ANewFile), true);
}

bool TReleaseCheck::MaskCovers(const QStringList& AMasks, const QString& ARelPath)
{
    const QStringList parts = QString(ARelPath).replace(u'/', u'\\').split(u'\\');
    for (const QString& mask : AMasks) {
        if (mask.isEmpty())
            continue;
        const QStringList levels = NormalizeFileName(mask).split(u'\\', Qt::KeepEmptyParts);
        if (parts.size() > levels.size())
            continue;
        bool covered = true;
        for (qsizetype i = 0; covered && i < parts.size(); ++i)
            covered = !levels[i].trimmed().isEmpty() && MatchesMask(parts[i], levels[i]);
        if (covered)
            return true;
    }
    return false;
}

void TReleaseCheck::CheckInstallation(const QString& AFolder, const QStringList& AMasks)
{
    const QString root = Slashed(AFolder).endsWith(u'/') ? Slashed(AFolder) : Slashed(AFolder) + u'/';
    // What the commit does: each ".~new" replaces (or becomes) its target, each ".~del" backup
    // goes, and with it its target unless a new file takes its place.
    QSet<QString> arriving, leaving;
    QStringList newFiles;
    for (const QString& recorded : TUpdaterTransaction::GlobalChanges()) {
        const QString path = Slashed(recorded);
        if (!path.startsWith(root))
            continue;
        const QString rel = path.mid(root.size()).chopped(5);
        if (path.endsWith(QLatin1String(".~new"))) {
            arriving.insert(rel);
            newFiles << path;
        } else {
            leaving.insert(rel);
        }
    }
    QStringList problems;
    QSet<QString> present; // case-folded manifest names the installation will hold
    const auto note = [&](const QString& ARel) {
        QString name = QString(ARel).replace(u'/', u'\\');
        if (name.compare(Platform::SrvLinkArrivalName, Qt::CaseInsensitive) == 0)
            name = Platform::SrvLinkFileName;
        present.insert(name.toCaseFolded());
    };
    // The new files: checked as their bytes passed, or (a copy an earlier run left) hashed now.
    for (const QString& path : newFiles) {
        const QString rel = path.mid(root.size()).chopped(5);
        const QString name = QString(rel).replace(u'/', u'\\');
        note(rel);
        if (FChecked.contains(path))
            continue;
        const TManifestEntry* entry = EntryFor(name);
        QByteArray sha;
        qint64 size = -1;
        if (!entry)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не указан в подписанном манифесте выпуска");
        else if (!TSha256::OfFile(path, sha, &size))
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не удалось прочитать для проверки");
        else if (size != entry->Size || sha != entry->Sha256)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" не совпадает с подписанным манифестом выпуска");
    }
    // The files that stay as they are.
    TFilesList list;
    list.BuildFileList(AMasks, AFolder, false);
    QSet<QString> seen;
    for (int i = list.Count() - 1; i >= 0; --i) {
        const QString rel = QString(list.Strings(i)).replace(u'\\', u'/');
        const bool transactionFile = rel.endsWith(QLatin1String(".~new"), Qt::CaseInsensitive)
                                     || rel.endsWith(QLatin1String(".~del"), Qt::CaseInsensitive)
                                     || rel.startsWith(TUpdaterTransaction::JournalName, Qt::CaseInsensitive);
        if (transactionFile || arriving.contains(rel) || leaving.contains(rel) || seen.contains(rel))
            list.Delete(i);
        else
            seen.insert(rel);
    }
    const bool newSrvLink = arriving.contains(Platform::SrvLinkArrivalName) || arriving.contains(Platform::SrvLinkArrivalName.toLower());
    list.Sort();
    list.ComputeCRCs(true, true);
    for (int i = 0; i < list.Count(); ++i) {
        const QString& name = list.Strings(i);
        // The library in use stays until its new copy, checked above, takes its place.
        if (newSrvLink && name.compare(Platform::SrvLinkFileName, Qt::CaseInsensitive) == 0)
            continue;
        note(name);
        const TManifestEntry* entry = EntryFor(name);
        if (!entry)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" установки не указан в подписанном манифесте выпуска");
        else if (list.Data(i)->Size() != entry->Size || list.Data(i)->Sha256() != entry->Sha256)
            problems << QStringLiteral("Файл ") + name + QStringLiteral(" установки не совпадает с подписанным манифестом выпуска");
    }
    // Nothing the release holds for these masks may be withheld.
    for (const TManifestEntry& entry : FManifest.Files())
        if (!present.contains(entry.Name.toCaseFolded()) && MaskCovers(AMasks, entry.Name))
            problems << QStringLiteral("Файл ") + entry.Name + QStringLiteral(" из подписанного манифеста выпуска отсутствует в установке");
    if (!problems.isEmpty())
        RaiseLogged(Lines(problems));
    LogRecord(QStringLiteral("Release manifest check: %1 new and %2 kept files as signed").arg(newFiles.size()).arg(list.Count()));
}

void TReleaseCheck::Remember()
{
    if (FAcceptedManifest && FRemember && FManifest.Release != FAccepted)
        FRemember(FManifest.Release);
}
