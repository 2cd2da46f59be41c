// The version block of a program or library file: file version numbers and string values such
// as "ProductName".
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The fixed part of a version block.
struct TVSFixedFileInfo {
    quint32 Signature = 0xFEEF04BD;
    quint32 FileVersionMS = 0;    // major << 16 | minor
    quint32 FileVersionLS = 0;    // release << 16 | build
    quint32 ProductVersionMS = 0; // our build gives programs one version for both
    quint32 ProductVersionLS = 0;
};

struct TFileVersionInfo {
    qint32 FSize = 0;  // size of the raw block; 0 when the file has none
    QByteArray FInfo;  // the raw block; empty when there is none or it cannot be read

    // Reads the block of AFileName ("\" or "/" separators), or of the running program when
    // empty. A file without a block or that cannot be read leaves the record empty.
    void Init(const QString& AFileName = QString());
    bool IsEmpty() const { return FInfo.isEmpty(); }
    // False when empty or the block is malformed.
    bool GetFixedInfo(TVSFixedFileInfo& AFileInfo) const;
    // The string value of AKey, trimmed; empty when absent.
    QString GetStrValue(const QString& AKey) const;
    // "major.minor", with AMinorInfo "major.minor.release.build"; empty without fixed info.
    QString GetVerStr(bool AMinorInfo) const;

    // "%d.%d" of the high and low 16 bits.
    static QString ToStr(quint32 AVersion);
    static QString GetFileVerStr(const QString& AFileName, bool AMinorInfo);
    static QString GetExeVerStr(bool AMinorInfo);
};
