// Remembered CRC-32 values (and SHA-256 digests, where one was computed) of an installation's
// files, so that a file whose identity (size, write time, change time, inode) has not changed is
// not read again.
#pragma once

#include "platform/Files.h"

#include <QHash>
#include <QSet>
#include <QString>

class TChecksumCache {
public:
    // The cache of the folder ARootDir, read from the user's cache folder. A missing, damaged or
    // foreign cache file gives an empty cache (rebuilt silently on Save).
    explicit TChecksumCache(const QString& ARootDir);

    // The remembered CRC-32 of ARelPath when every identity field still equals the remembered
    // one; false otherwise. ASha256, when given, gets the remembered digest (empty: none).
    bool Lookup(const QString& ARelPath, const Platform::TFileIdentity& AIdentity, quint32& ACRC, QByteArray* ASha256 = nullptr) const;
    // Remembers a CRC-32 computed from the content that had AIdentity. A file changed less than
    // a few seconds before AReadStartNs (wall clock, ns since 1970) is not remembered: a second
    // write within the file system's time granularity would leave its identity unchanged.
    // ASha256 (empty: not computed) keeps a digest remembered for the same content.
    void Store(const QString& ARelPath, const Platform::TFileIdentity& AIdentity, quint32 ACRC, qint64 AReadStartNs,
               const QByteArray& ASha256 = QByteArray());
    // Keeps only the given paths (files gone from the folder are forgotten).
    void Retain(const QSet<QString>& ARelPaths);
    // Writes the cache durably when it changed. Failures are logged, never raised: the cache is
    // only a shortcut.
    void Save();

    // The cache file used for ARootDir.
    static QString CacheFileName(const QString& ARootDir);

private:
    struct TEntry {
        Platform::TFileIdentity Identity;
        quint32 CRC = 0;
        QByteArray Sha256; // empty: not computed
    };
    QString FRoot;
    QString FFileName;
    QHash<QString, TEntry> FEntries;
    bool FChanged = false;
};
