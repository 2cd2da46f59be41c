// Signed test images: an image folder signed as a release, and the files of two releases mixed.
#pragma once

#include "updater/tests/TestFiles.h"

#include "common/Ed25519Key.h"
#include "common/ReleaseManifest.h"

#include <QDateTime>

namespace TestFiles {

// The scope the test images sign: the client component of the reference server's resources.
inline const QStringList ClientScope{"CLIENTHOST", "*.SO", "*.OCX", "*.BPL", "KILLCACHE.BAT", "*.DAT", "MODULES\\*.*"};

// Writes the release manifest of AFolder as it is now (release ARelease, expiring at AExpires
// when valid, the scope AScope) and its signature by AKey into the folder.
inline void SignFolder(const QString& AFolder, const TEd25519Key& AKey, qint64 ARelease, const QDateTime& AExpires = QDateTime(),
                       const QStringList& AScope = ClientScope)
{
    TReleaseManifest manifest = TReleaseManifest::OfFolder(AFolder);
    manifest.Release = ARelease;
    manifest.Expires = AExpires;
    manifest.Scope = AScope;
    const QByteArray text = manifest.Text();
    Write(AFolder, TReleaseManifest::FileName, text);
    Write(AFolder, TReleaseManifest::SignatureName, AKey.Sign(text));
}

// The file ARelPath of a later release (ALaterRelease, its bytes AContent, signed by AKey) put
// beside the manifest and signature of the release AFolder holds now: every file is the
// publisher's, but not of one release.
inline void MixReleases(const QString& AFolder, const TEd25519Key& AKey, const QString& ARelPath, const QByteArray& AContent, qint64 ALaterRelease)
{
    const QByteArray manifest = Read(AFolder + u'/' + TReleaseManifest::FileName);
    const QByteArray signature = Read(AFolder + u'/' + TReleaseManifest::SignatureName);
    Write(AFolder, ARelPath, AContent);
    SignFolder(AFolder, AKey, ALaterRelease);
    Write(AFolder, TReleaseManifest::FileName, manifest);
    Write(AFolder, TReleaseManifest::SignatureName, signature);
}

} // namespace TestFiles
