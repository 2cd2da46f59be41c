// The update from the mirrors of a signed image, with the application server as the last source.
#include "updater/engines/MirrorEngine.h"

#include "common/BootLog.h"
#include "common/ClientIniParams.h"
#include "common/KsFileUtils.h"
#include "common/MsgDlgTypes.h"
#include "common/NError.h"
#include "common/Presenter.h"
#include "common/Utils.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Names.h"
#include "server/http/HTTPFetch.h"
#include "server/http/HTTPSettings.h"
#include "updater/engines/ReleaseCheck.h"

#include <QElapsedTimer>
#include <QScopeGuard>

// The engine takes over ACheck, which judges the manifest and the finished installation, and
// AFetch, which goes into the TMirrorFetch that keeps the current mirror. That position lives as
// long as the engine, so a mirror left during HasChanges is not tried again by Update.
TUpdateFromMirror::TUpdateFromMirror(const TUpdaterParams& AParams, QStringList AMirrors, std::unique_ptr<TReleaseCheck> ACheck,
                                     std::unique_ptr<IfxHttpFetch> AFetch, const TfxHttpPlan& APlan)
    : TUpdateEngine(AParams), FCheck(std::move(ACheck)),
      FFetch(std::make_unique<TMirrorFetch>(std::move(AMirrors), std::move(AFetch), APlan))
{
}

TUpdateFromMirror::~TUpdateFromMirror() = default;

QStringList TUpdateFromMirror::ClientMirrors(bool AHasTrustedKeys)
{
    const QString value = GetClientIniParam(UpdateMirrorParam).trimmed();
    if (value.isEmpty())
        return {};
    // Parsing comes before the key check, so a malformed address raises even on a client without
    // trusted keys.
    const QStringList mirrors = ParseMirrorList(value);
    if (!AHasTrustedKeys && !mirrors.isEmpty()) {
        // Nothing a mirror serves could be checked: it is not used at all.
        const QString text = QStringLiteral("Зеркала обновления не используются: в файле параметров не указаны доверенные ключи "
                                            "издателя (%1), без которых файлы с зеркала нельзя проверить. Обновление выполняется "
                                            "с сервера приложения.")
                                 .arg(TReleaseCheck::TrustedKeysParam);
        LogRecord(text);
        ShowMessage(text, MB_OK | MB_ICONWARNING);
        return {};
    }
    return mirrors;
}

ComPtr<IUpdateEngine> TUpdateFromMirror::ForClient(const TUpdaterParams& AParams, bool AShowProgress)
{
    ComPtr<TUpdateFromServer> server(new TUpdateFromServer(AParams));
    server->SetShowProgress(AShowProgress);
    server->SetReleaseCheck(TReleaseCheck::ForClient(AParams, TUpdateEngine::GetExePath()));
    // Each engine owns its release check, so the mirrors get a second one. A null here is what
    // tells ClientMirrors that there are no trusted keys.
    std::unique_ptr<TReleaseCheck> check = TReleaseCheck::ForClient(AParams, TUpdateEngine::GetExePath());
    const QStringList mirrors = ClientMirrors(check != nullptr);
    if (mirrors.isEmpty())
        return ComPtr<IUpdateEngine>(server.Get());
    // The HTTP settings of the client (its back end, proxy and stall bound) serve the mirrors too.
    const TfxHttpConnectionSettings http = ReadHttpSettings(nullptr);
    ComPtr<TUpdateFromMirror> mirror(
        new TUpdateFromMirror(AParams, mirrors, std::move(check), CreateHttpFetch(http.HttpLib), MakeHttpPlan(http.Request, {})));
    mirror->SetShowProgress(AShowProgress);
    return ComPtr<IUpdateEngine>(new TMirrorThenServer(mirror, server));
}

void TUpdateFromMirror::BeginUpdate()
{
    LogRecord(QStringLiteral("Update from mirrors: ") + FFetch->Mirrors().join(QStringLiteral(" ")));
}

// Starts at the current mirror. A failed request and a pair that Accept refuses by raising are
// treated alike: the mirror is left and the next one asked, until Current() turns negative. After
// a success the mirror stays current, so the file downloads begin with the one that gave the
// manifest.
bool TUpdateFromMirror::AcceptMirrorManifest()
{
    while (FFetch->Current() >= 0) {
        try {
            const std::optional<QByteArray> manifest = FFetch->Small(TReleaseManifest::FileName, TReleaseManifest::MaxTextSize);
            // The signature is not requested when the mirror has no manifest; Accept then gets
            // null for both.
            const std::optional<QByteArray> signature =
                manifest ? FFetch->Small(TReleaseManifest::SignatureName, TReleaseManifest::MaxSignatureSize) : std::nullopt;
            FCheck->Accept(manifest ? &*manifest : nullptr, signature ? &*signature : nullptr);
            return true;
        } catch (const std::exception& e) {
            FFetch->Leave(GetErrorText(e));
        }
    }
    return false;
}

// Compares the files of all required resources, while Update takes only the resources named to it.
// The manifest must be accepted first, because the comparison reads it from FCheck.
bool TUpdateFromMirror::HasChanges()
{
    if (!AcceptMirrorManifest())
        throw EMirrorsFailed(QStringLiteral("No mirror gives a release manifest that passes"));
    return !CompareWithManifest(FCheck->Manifest(), FExePath, GetResourceMasks(FResNames)).isEmpty();
}

QString TUpdateFromMirror::NewFileName(const QString& AName) const
{
    // The CORBA client library in use is never replaced in place: the new one arrives beside it.
    const QString target = AName.compare(Platform::SrvLinkFileName, Qt::CaseInsensitive) == 0 ? Platform::SrvLinkArrivalName : AName;
    return CollapseBackslashes(FExePath + u'\\' + target) + QStringLiteral(".~new");
}

void TUpdateFromMirror::Update(const QStringList& ANames)
{
    LogRecord(QStringLiteral("Synchronize..."));
    // A run killed part-way is finished or undone before the installation is compared.
    TUpdaterTransaction::RecoverInterrupted(FExePath);
    FFilesFromMirrors = 0;
    if (!AcceptMirrorManifest())
        throw EMirrorsFailed(QStringLiteral("No mirror gives a release manifest that passes"));
    const QStringList masks = GetResourceMasks(ANames);
    const QList<TManifestChange> changes = CompareWithManifest(FCheck->Manifest(), FExePath, masks);
    LogRecord(QStringLiteral("Changed files: ") + QString::number(changes.size()));

    FProgForm.reset();
    // Declared before the run and therefore destroyed after it: when an error ends the update, the
    // window stays until the rollback is done.
    const auto closeProgress = qScopeGuard([this] { FProgForm.reset(); });
    if (FShowProgress && !changes.isEmpty()) {
        FProgForm = Presenter().CreateProgressForm();
        FProgForm->SetCaption(QStringLiteral("Обновление файлов программы"));
        FProgForm->SetMax(int(changes.size()));
        FProgForm->SetStatusText(QStringLiteral("Процесс обновления.."));
        FProgForm->Show();
    }
    TUpdateRun run(FExePath);
    QElapsedTimer sinceShown;
    sinceShown.start();
    for (const TManifestChange& change : changes) {
        QString status;
        // A deletion fetches nothing: the file is moved aside within the transaction, which can
        // still bring it back.
        if (change.Action == actDelete) {
            ::PrepareReplace(JoinPath(FExePath, change.Name));
            status = QStringLiteral("Удаляется файл: ") + change.Name;
        } else {
            // The entry exists, because copy changes are made from this same manifest. Leaving a
            // mirror during the loop does not change the manifest, so files from the next mirror
            // are held to the one accepted at the start.
            const TManifestEntry* entry = FCheck->Manifest().Find(change.Name);
            const QString newFile = NewFileName(change.Name);
            // x.dll.~new gives x.dll. For the CORBA client library this is the arrival name and
            // not change.Name, so the library in use is not moved aside.
            const QString target = newFile.chopped(5);
            LogRecord(QStringLiteral("Копируется файл: ") + Platform::ToNativePath(JoinPath(FExePath, change.Name)));
            Platform::ForceDirectories(Platform::ExtractFilePath(newFile));
            // Has to be read before PrepareReplace moves the old file away; -1 means that there
            // was none.
            const int replacedMode = Platform::FileExists(target) ? Platform::FilePermissions(target) : -1;
            ::PrepareReplace(target);
            const auto progress = [&](qint64 ADone) {
                // Small chunks would otherwise redraw the window each time: it is refreshed after
                // 100 ms at the earliest, and once more at the last byte so that the file ends at
                // its full size.
                if (FProgForm && (sinceShown.elapsed() >= 100 || ADone == entry->Size)) {
                    FProgForm->SetTransfer(change.Name, ADone, entry->Size);
                    sinceShown.start();
                }
            };
            // None left: the run rolls back; the checked ".~new" files stay for the next source.
            if (!FFetch->Fetch(*entry, newFile, progress))
                throw EMirrorsFailed(QStringLiteral("No mirror could give ") + change.Name);
            // Every byte was checked against the manifest as it passed.
            FCheck->Brought(change.Name, newFile, entry->Size, entry->Sha256);
            Platform::SetReplacementMode(newFile, replacedMode);
            // Recorded only once the file is complete and checked, so Commit cannot put a partial
            // download into place.
            TUpdaterTransaction::GlobalAddChange(newFile, actCopy);
            ++FFilesFromMirrors;
            status = QStringLiteral("Копируется файл: ") + change.Name;
        }
        if (FProgForm)
            FProgForm->SetStatus(status);
    }
    // Has to precede Commit: an error raised here still rolls the whole run back.
    FCheck->CheckInstallation(FExePath, masks);
    run.Commit();
    // Follows the commit, so a release whose run was rolled back is not remembered.
    FCheck->Remember();
    LogRecord(QStringLiteral("Mirror update: %1 files, %2 bytes received over %3 connections")
                  .arg(FFilesFromMirrors)
                  .arg(FFetch->BytesReceived())
                  .arg(FFetch->ConnectionsOpened()));
}

TMirrorThenServer::TMirrorThenServer(ComPtr<TUpdateFromMirror> AMirror, ComPtr<TUpdateFromServer> AServer)
    : FMirror(std::move(AMirror)), FServer(std::move(AServer))
{
}

void TMirrorThenServer::BeginUpdate()
{
    // The folder is passed on at this point, so another folder must be set on the server's engine
    // before BeginUpdate to reach the mirrors too.
    FMirror->SetExePath(FServer->ExePath());
    FMirror->BeginUpdate();
    FServer->BeginUpdate();
}

bool TMirrorThenServer::HasChanges()
{
    try {
        // Only EMirrorsFailed leads to the server. Other errors go to the caller, as they do in
        // Update.
        return FMirror->HasChanges();
    } catch (const EMirrorsFailed&) {
        return FServer->HasChanges();
    }
}

void TMirrorThenServer::Update(const QStringList& ANames)
{
    FServerTookOver = false;
    try {
        FMirror->Update(ANames);
        return;
    } catch (const EMirrorsFailed& e) {
        LogRecord(e.Message() + QStringLiteral("; the application server serves the update"));
    }
    FServerTookOver = true;
    // By now the mirror's TUpdateRun has rolled back and freed its transaction, so the server's
    // engine can open its own.
    FServer->Update(ANames);
}
